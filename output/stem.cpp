/*
 * Cuts a store's path down to the stem that its output names are built from.
 */
#include "output/stem.h"

#include <cstring>

namespace msgextract {

bool storeStem(const char* storePath, const char* separators, char* into, size_t room) {
  const char* name = storePath;
  for (const char* c = storePath; *c; ++c)
    if (strchr(separators, *c))
      name = c + 1;
  size_t length = strlen(name);
  if (strspn(name, ".") == length) {
    name = "store";
    length = 5;
  } else {
    const char* dot = strrchr(name, '.');
    size_t stem = dot ? static_cast<size_t>(dot - name) : length;
    // Cuts only when something other than dots precedes the last dot: "a.b.store" gives "a.b", but
    // "..store" stays whole.
    if (strspn(name, ".") < stem)
      length = stem;
  }
  if (length + 1 > room)
    return false;
  memcpy(into, name, length);
  into[length] = '\0';
  return true;
}

}  // namespace msgextract
