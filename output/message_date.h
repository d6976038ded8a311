// A message's date, worked out once from the first part of it that the
// output holds back, for the mbox's separator and for whatever else gives
// a message its time. The topmost Received: field was added by the machine
// that took the message in last, the store's own side, and its date is the
// likeliest to be right (the text after the field's last ';'); the
// sender's Date: comes from the sender's clock, and is the next best.
// Where neither can be read, the caller's time stands in: the store's
// modification time. A date that cannot be read counts as none.
//
// Dates are seconds since 1970 UTC, in 64 bits: the years before 1970 and
// after 2038 are mail's too.
#ifndef MSGEXTRACT_OUTPUT_MESSAGE_DATE_H
#define MSGEXTRACT_OUTPUT_MESSAGE_DATE_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// The years a date may have: four digits. A date read outside them is no
// date, and one given outside them is shown as the nearest of these.
constexpr int64_t kFirstDate = -62135596800;  // 1 January 1, 00:00:00 UTC
constexpr int64_t kLastDate = 253402300799;   // 31 December 9999, 23:59:59 UTC

// The date of the message whose head is [head, head + length): `cut` when
// the head is only its first part and more of it follows.
int64_t messageDate(const unsigned char* head, size_t length, bool cut, int64_t fallback);

}  // namespace msgextract

#endif
