#include "extraction/store_folder.h"

#include <cstdio>
#include <cstring>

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

}  // namespace msgextract
