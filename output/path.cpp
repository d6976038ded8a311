/*
 * Joins a folder and a name by bounded copying, so that a path too long is cut but still
 * terminated.
 */
#include "output/path.h"

#include <cstring>

namespace msgextract {

bool joinPath(const char* folder, const char* name, const char* separators, char* into,
              size_t room) {
  if (room == 0)
    return false;
  size_t folderLength = strlen(folder);
  size_t nameLength = strlen(name);
  bool separator = folderLength > 0 && !strchr(separators, folder[folderLength - 1]);
  size_t length = folderLength + (separator ? 1 : 0) + nameLength;
  // Strictly less, to leave a byte for the terminator: "out" and "1.txt" make 9 characters and
  // need room for 10.
  bool fits = length < room;
  size_t at = 0;
  for (size_t i = 0; i < folderLength && at + 1 < room; ++i)
    into[at++] = folder[i];
  if (separator && at + 1 < room)
    into[at++] = '/';
  for (size_t i = 0; i < nameLength && at + 1 < room; ++i)
    into[at++] = name[i];
  into[at] = '\0';
  return fits;
}

}  // namespace msgextract
