// The name of a message's file: its slot number in decimal, with no sign and
// no leading zeros, followed by its extension (".txt" or ".eml"), as the
// format "%ld.txt" writes it.
// Formed by hand: snprintf's general machinery, once per message, took about
// a twentieth of the command's own instructions.
#ifndef MSGEXTRACT_OUTPUT_FILE_NAME_H
#define MSGEXTRACT_OUTPUT_FILE_NAME_H

#include <cstdint>

namespace msgextract {

// Ten digits, a four-byte extension and the terminating zero.
enum { kFileNameRoom = 16 };

// Writes the name of slot `slot` (0 or more) into name; extension is
// ".txt" or ".eml".
inline void nameFile(int32_t slot, char (&name)[kFileNameRoom],
                     const char (&extension)[5] = ".txt") {
  char digits[10];
  int count = 0;
  uint32_t value = static_cast<uint32_t>(slot);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int at = 0;
  while (count > 0)
    name[at++] = digits[--count];
  for (char c : extension)
    name[at++] = c;  // the terminating zero too
}

}  // namespace msgextract

#endif
