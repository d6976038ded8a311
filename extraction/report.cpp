#include "extraction/report.h"

#include <cstdio>

namespace msgextract {

void report(const Platform& platform, const char* subject, const char* reason) {
  // One write per line, so that lines from several runs sharing standard
  // error do not interleave. A subject too long for the line (a path near
  // the system's limit) is cut short rather than lost.
  char line[4608];
  int length = snprintf(line, sizeof line, "msgextract: %s: %s\n", subject,
                        reason);
  if (length < 0)
    return;
  if (static_cast<size_t>(length) >= sizeof line) {
    length = sizeof line - 1;
    line[length - 1] = '\n';
  }
  platform.writeError(platform.context, line, static_cast<size_t>(length));
}

}  // namespace msgextract
