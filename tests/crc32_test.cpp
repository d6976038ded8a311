// The zip's CRC-32 against the check value everyone publishes and against
// the plain bit-by-bit definition, on texts of every length around the
// eight bytes a round, handed over whole and in two parts.
#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace msgextract {
namespace {

uint32_t crcBitByBit(const std::string& text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : text) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

uint32_t crcOf(const std::string& text) {
  return updateCrc32(0, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(Crc32, CheckValue) {
  EXPECT_EQ(crcOf(""), 0u);
  EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
}

TEST(Crc32, EveryLengthWholeAndInTwoParts) {
  std::string text;
  uint32_t state = 7;
  for (int i = 0; i < 40; ++i) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>(state >> 24);
  }
  for (size_t length = 0; length <= text.size(); ++length) {
    std::string part = text.substr(0, length);
    uint32_t want = crcBitByBit(part);
    EXPECT_EQ(crcOf(part), want) << length << " bytes";
    for (size_t cut = 0; cut <= length; ++cut) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(part.data());
      uint32_t crc = updateCrc32(updateCrc32(0, bytes, cut), bytes + cut, length - cut);
      EXPECT_EQ(crc, want) << length << " bytes cut after " << cut;
    }
  }
}

}  // namespace
}  // namespace msgextract
