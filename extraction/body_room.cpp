/*
 * Lends out one reusable buffer, replaced without copying its contents when a longer body comes.
 */
#include "extraction/body_room.h"

namespace msgextract {

unsigned char* roomForBody(BodyRoom& room, const Platform& platform, size_t length) {
  if (room.bytes && room.size >= length)
    return room.bytes;
  releaseBodyRoom(room, platform);
  room.bytes = static_cast<unsigned char*>(platform.allocate(platform.context, length));
  room.size = room.bytes ? length : 0;
  return room.bytes;
}

void releaseBodyRoom(BodyRoom& room, const Platform& platform) {
  if (room.bytes)
    platform.release(platform.context, room.bytes);
  // Nulled so that a second release does nothing and the next roomForBody allocates afresh.
  room.bytes = nullptr;
  room.size = 0;
}

}  // namespace msgextract
