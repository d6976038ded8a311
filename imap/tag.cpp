/*
 * Spells a command's number as an 'A' and its decimal digits, and recognises a tag by spelling the
 * expected number again and comparing the bytes.
 */
#include "imap/tag.h"

#include <cstring>

namespace msgextract {

size_t writeImapTag(uint32_t number, char (&into)[kImapTagRoom]) {
  char digits[10];
  size_t count = 0;
  // The lowest digit comes first, so 27 is held as '7', '2' and copied out backwards; 0 still
  // gives one digit.
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  into[0] = 'A';
  for (size_t k = 0; k < count; ++k)
    into[1 + k] = digits[count - 1 - k];
  return count + 1;
}

bool isImapTag(const unsigned char* tag, size_t length, uint32_t number) {
  char expected[kImapTagRoom];
  size_t expectedLength = writeImapTag(number, expected);
  return length == expectedLength && memcmp(tag, expected, length) == 0;
}

}  // namespace msgextract
