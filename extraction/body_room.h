// The buffer a body is gathered in, kept from one message to the next:
// allocating and releasing one for each of 100,000 messages of 4 KiB took
// one to two percent of the run.
#ifndef MSGEXTRACT_EXTRACTION_BODY_ROOM_H
#define MSGEXTRACT_EXTRACTION_BODY_ROOM_H

#include <cstddef>

#include "platform/platform.h"

namespace msgextract {

struct BodyRoom {
  unsigned char* bytes;  // null until the first body
  size_t size;
};

// Room for a body of `length` bytes: the room kept, grown to exactly
// `length` when it is smaller. It grows by releasing before allocating, so
// that it is never more than one buffer of the largest body so far. Null
// when the memory cannot be had; the next call tries again.
unsigned char* roomForBody(BodyRoom& room, const Platform& platform, size_t length);

void releaseBodyRoom(BodyRoom& room, const Platform& platform);

}  // namespace msgextract

#endif
