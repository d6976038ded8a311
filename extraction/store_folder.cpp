#include "extraction/store_folder.h"

#include <cstdio>
#include <cstring>

#include "extraction/report.h"

namespace msgextract {

bool storeFolder(const char* directory, const char* storePath, char* into, size_t room) {
  const char* name = storePath;
  for (const char* c = storePath; *c; ++c)
    if (*c == '/' || *c == '\\')
      name = c + 1;
  size_t length = strlen(name);
  const char* dot = strrchr(name, '.');
  if (dot && dot != name) {
    size_t stem = static_cast<size_t>(dot - name);
    bool dots = stem <= 2 && strspn(name, ".") >= stem;
    if (!dots)
      length = stem;
  }
  // A directory given with a separator at its end gets no second one.
  size_t directoryLength = strlen(directory);
  bool separator = directoryLength > 0 && directory[directoryLength - 1] != '/' &&
                   directory[directoryLength - 1] != '\\';
  int written = snprintf(into, room, "%s%s%.*s", directory, separator ? "/" : "",
                         static_cast<int>(length), name);
  return written >= 0 && static_cast<size_t>(written) < room;
}

namespace {

// storeFolder's name, with "-number" after it from 2 on.
bool numberedFolder(const char* directory, const char* store, int number, char* into,
                    size_t room) {
  if (!storeFolder(directory, store, into, room))
    return false;
  if (number < 2)
    return true;
  size_t length = strlen(into);
  int written = snprintf(into + length, room - length, "-%d", number);
  return written >= 0 && static_cast<size_t>(written) < room - length;
}

bool sameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y)
      return false;
    if (x == '\0')
      return true;
  }
}

// Whether a store before stores[index] was given the folder `name`.
bool taken(const char* directory, const char* const* stores, int index, const int* numbers,
           const char* name) {
  char other[kShownNameRoom];
  for (int j = 0; j < index; ++j)
    if (numbers[j] > 0 && numberedFolder(directory, stores[j], numbers[j], other, sizeof other) &&
        sameName(other, name))
      return true;
  return false;
}

}  // namespace

bool storeFolderInRun(const char* directory, const char* const* stores, int index,
                      int* numbers, char* into, size_t room) {
  numbers[index] = 0;
  if (!storeFolder(directory, stores[index], into, room))
    return false;
  // Stores of one name take the next number each: the first one tried is
  // free unless a store was itself named like "inbox-2".
  char other[kShownNameRoom];
  int number = 1;
  for (int j = 0; j < index; ++j)
    if (storeFolder(directory, stores[j], other, sizeof other) && sameName(other, into))
      ++number;
  // Each number that clashes is one more earlier store's folder, and the
  // earlier stores' folders differ from one another: at most index clash.
  for (int tries = 0; tries <= index; ++tries, ++number) {
    if (!numberedFolder(directory, stores[index], number, into, room))
      return false;
    if (!taken(directory, stores, index, numbers, into)) {
      numbers[index] = number;
      return true;
    }
  }
  return false;
}

}  // namespace msgextract
