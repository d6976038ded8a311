#include "platform/crc32.h"

namespace msgextract {
namespace {

// Four bytes a round: table k gives the CRC of a byte followed by k zero
// bytes, so that the four lookups of a round are independent.
struct CrcTables {
  uint32_t of[4][256];
};

constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
    tables.of[0][byte] = crc;
  }
  for (uint32_t byte = 0; byte < 256; ++byte)
    for (int k = 1; k < 4; ++k)
      tables.of[k][byte] = (tables.of[k - 1][byte] >> 8) ^
                           tables.of[0][tables.of[k - 1][byte] & 0xFF];
  return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

}  // namespace

uint32_t updateCrc32(uint32_t crc, const unsigned char* bytes, size_t count) {
  const auto& t = kCrcTables.of;
  crc = ~crc;
  for (; count >= 4; count -= 4, bytes += 4) {
    crc ^= static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^
          t[0][crc >> 24];
  }
  for (; count > 0; --count, ++bytes)
    crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace msgextract
