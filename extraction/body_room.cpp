#include "extraction/body_room.h"

namespace msgextract {

unsigned char* roomForBody(MessageTable& table, const Platform& platform,
                           size_t length) {
  if (table.bodyRoom && table.bodyRoomSize >= length)
    return table.bodyRoom;
  releaseBodyRoom(table, platform);
  table.bodyRoom =
      static_cast<unsigned char*>(platform.allocate(platform.context, length));
  table.bodyRoomSize = table.bodyRoom ? length : 0;
  return table.bodyRoom;
}

void releaseBodyRoom(MessageTable& table, const Platform& platform) {
  if (table.bodyRoom)
    platform.release(platform.context, table.bodyRoom);
  table.bodyRoom = nullptr;
  table.bodyRoomSize = 0;
}

}  // namespace msgextract
