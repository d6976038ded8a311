// The command's lines on standard error, each "msgextract: SUBJECT: REASON".
#ifndef MSGEXTRACT_EXTRACTION_REPORT_H
#define MSGEXTRACT_EXTRACTION_REPORT_H

#include "platform/platform.h"

namespace msgextract {

void report(const Platform& platform, const char* subject, const char* reason);

}  // namespace msgextract

#endif
