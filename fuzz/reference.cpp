#include "fuzz/reference.h"

#include <algorithm>
#include <set>

namespace msgextract {
namespace {

struct Bytes {
  const std::vector<unsigned char>& data;
  bool holds(uint64_t at, uint64_t count) const { return at + count <= data.size(); }
  uint32_t word(uint64_t at) const {
    if (!holds(at, 4))
      return 0;
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
           static_cast<uint32_t>(data[at + 3]) << 24;
  }
};

std::vector<uint32_t> distinctEntries(const Bytes& b) {
  std::vector<uint32_t> slots;
  if (!b.holds(48, 4))
    return slots;
  for (uint64_t page = b.word(48);; page += 636) {
    int taken = 0;
    for (int j = 0; j < 51; ++j) {
      uint32_t entry = b.word(page + 24 + 12 * j);
      if (entry == 0)
        break;
      ++taken;
      if (std::find(slots.begin(), slots.end(), entry) == slots.end())
        slots.push_back(entry);
    }
    if (taken == 0)
      return slots;
  }
}

}  // namespace

std::vector<ReferenceSlot> referenceExtraction(const std::vector<unsigned char>& store) {
  Bytes b{store};
  std::vector<uint32_t> entries = distinctEntries(b);
  std::vector<ReferenceSlot> result(entries.size());
  std::vector<uint32_t> recorded;
  for (size_t k = 0; k < entries.size(); ++k) {
    ReferenceSlot& slot = result[k];
    uint64_t entry = entries[k];
    if (!b.holds(entry, 28)) {
      slot.damage = "entry record past end of store";
      continue;
    }
    uint32_t body = store[entry + 25] | store[entry + 26] << 8 | store[entry + 27] << 16;
    if (body == 0 || std::find(recorded.begin(), recorded.end(), body) != recorded.end())
      continue;
    recorded.push_back(body);
    if (!b.holds(body, 16)) {
      slot.damage = "block header past end of store";
      continue;
    }
    if (b.word(body + 4) == 508)
      continue;

    std::vector<uint64_t> chain;
    std::set<uint64_t> visited;
    uint64_t length = 0;
    for (uint64_t header = body;;) {
      chain.push_back(header);
      visited.insert(header);
      length += b.word(header + 8);
      if (length > store.size()) {
        slot.damage = "body longer than store";
        break;
      }
      uint32_t next = b.word(header + 12);
      if (next == 0)
        break;
      if (visited.count(next)) {
        slot.damage = "block chain loops";
        break;
      }
      if (!b.holds(next, 16)) {
        slot.damage = "block header past end of store";
        break;
      }
      header = next;
    }
    if (!slot.damage.empty())
      continue;

    slot.hasFile = true;
    for (uint64_t header : chain) {
      for (uint64_t i = 0; i < b.word(header + 8); ++i) {
        uint64_t at = header + 16 + i;
        if (at < store.size()) {
          slot.body += static_cast<char>(store[at]);
        } else {
          slot.body += '\0';
          slot.damage = "body data past end of store";
        }
      }
    }
  }
  return result;
}

}  // namespace msgextract
