#include "platform/crc32.h"

namespace msgextract {
namespace {

// Eight bytes a round: table k gives the CRC of a byte followed by k zero
// bytes, so that the eight lookups of a round are independent. Four a
// round took the page's zip about 0.4 s of its 100,000 messages.
struct CrcTables {
  uint32_t of[8][256];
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
    for (int k = 1; k < 8; ++k)
      tables.of[k][byte] = (tables.of[k - 1][byte] >> 8) ^
                           tables.of[0][tables.of[k - 1][byte] & 0xFF];
  return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

uint32_t wordOf(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t updateCrc32(uint32_t crc, const unsigned char* bytes, size_t count) {
  const auto& t = kCrcTables.of;
  crc = ~crc;
  for (; count >= 8; count -= 8, bytes += 8) {
    uint32_t low = crc ^ wordOf(bytes);
    uint32_t high = wordOf(bytes + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
          t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
          t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; count > 0; --count, ++bytes)
    crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace msgextract
