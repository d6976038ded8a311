#include "extraction/seen_bodies.h"

namespace msgextract {

bool isNewBody(MessageTable& table, int32_t slot, uint32_t bodyOffset) {
  // While the body offsets rise, as they do in a store whose bodies were
  // appended in index order, each one lies above every offset recorded so
  // far and so is new: the set is filled only from the first one that does
  // not rise, with what the earlier slots recorded. It starts empty: what
  // the index scan kept in it was cleared, so that a body at the offset of
  // an entry record is not taken for one already seen.
  if (table.bodiesRising) {
    if (bodyOffset > table.lastBody) {
      table.lastBody = bodyOffset;
      return true;
    }
    table.bodiesRising = false;
    for (int32_t j = 0; j < slot; ++j)
      if (table.slots[j].bodyOffset != 0)
        insertOffset(table.bodies, table.slots[j].bodyOffset);
  }
  return insertOffset(table.bodies, bodyOffset);
}

}  // namespace msgextract
