/*
 * Reads a store in the plainest way and works out what an extraction of it should give: the body
 * or the damage of each slot, then the error lines and the exit status. referenceExtraction takes
 * the index's distinct entries in order, follows each one's chain of blocks and copies the data.
 * referenceOutcome turns those slots into text and reads the index again for its damage. The
 * position of a slot in the vector is its message number throughout.
 */
#include "fuzz/reference.h"

#include <algorithm>
#include <set>

#include "output/output_names.h"

namespace msgextract {
namespace {

// Keeps a reference, so the vector must outlive it.
struct Bytes {
  const std::vector<unsigned char>& data;
  bool holds(uint64_t at, uint64_t count) const { return at + count <= data.size(); }
  // Little-endian; a word that is not wholly inside the store reads as 0.
  uint32_t word(uint64_t at) const {
    if (!holds(at, 4))
      return 0;
    // The top byte is widened before its shift, since 128 or more shifted by 24 would not fit an
    // int.
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
           static_cast<uint32_t>(data[at + 3]) << 24;
  }
};

// The index's distinct entries in first-seen order, and why it had no end
// page, if it had none.
std::vector<uint32_t> distinctEntries(const Bytes& b, std::string& damage) {
  std::vector<uint32_t> slots;
  if (!b.holds(48, 4)) {
    damage = "store too short to hold an index";
    return slots;
  }
  // A page is 24 bytes and 51 entries of 12, which makes 636. A zero entry ends its page only; the
  // index ends at a page without any entry. A page cut off by the store's end keeps the entries
  // before the cut, and the next page then lies wholly outside and ends the loop.
  for (uint64_t page = b.word(48);; page += 636) {
    int taken = 0;
    for (int j = 0; j < 51; ++j) {
      uint64_t at = page + 24 + 12 * j;
      if (!b.holds(at, 4)) {
        damage = "index runs past end of store";
        break;
      }
      uint32_t entry = b.word(at);
      if (entry == 0)
        break;
      // Repeated entries count too, so a page of nothing but repeats does not end the index.
      ++taken;
      if (std::find(slots.begin(), slots.end(), entry) == slots.end())
        slots.push_back(entry);
    }
    if (taken == 0)
      return slots;
  }
}

}  // namespace

std::string referenceIndexDamage(const std::vector<unsigned char>& store) {
  std::string damage;
  distinctEntries(Bytes{store}, damage);
  return damage;
}

std::vector<ReferenceSlot> referenceExtraction(const std::vector<unsigned char>& store,
                                               const std::set<size_t>& failingFiles) {
  Bytes b{store};
  const uint64_t size = store.size();
  std::string indexDamage;
  std::vector<uint32_t> entries = distinctEntries(b, indexDamage);
  std::vector<ReferenceSlot> result(entries.size());
  std::vector<uint32_t> recorded;
  // Header bytes walked and data bytes read from the store, at most twice
  // its size; zero bytes written for data past its end, at most its size.
  uint64_t readSum = 0;
  uint64_t zeroSum = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    ReferenceSlot& slot = result[k];
    uint64_t entry = entries[k];
    if (!b.holds(entry, 28)) {
      slot.damage = "entry record past end of store";
      continue;
    }
    // The body's offset is the 24-bit little-endian number in the last three bytes of the record.
    uint32_t body = store[entry + 25] | store[entry + 26] << 8 | store[entry + 27] << 16;
    if (body == 0 || std::find(recorded.begin(), recorded.end(), body) != recorded.end())
      continue;
    // Recorded before the header is checked, so a later entry with the same bad or marked body is
    // a silent repeat and not a second damage.
    recorded.push_back(body);
    if (!b.holds(body, 16)) {
      slot.damage = "block header past end of store";
      continue;
    }
    // A marked body is not walked and adds nothing to the sums.
    if (b.word(body + 4) == 508) {
      slot.deleted = true;
      continue;
    }

    std::vector<uint64_t> chain;
    std::set<uint64_t> visited;
    uint64_t length = 0;
    // Each header is known to lie inside the store before its words are read: the first from the
    // check above, the later ones from the check on next.
    for (uint64_t header = body;;) {
      chain.push_back(header);
      visited.insert(header);
      readSum += 16;
      length += b.word(header + 8);
      if (length > size) {
        slot.damage = "body longer than store";
        break;
      }
      // The sum runs on over all messages. A store of 100 bytes allows 12 headers in all (192) and
      // refuses the 13th (208).
      if (readSum > 2 * size) {
        slot.damage = "blocks overlap other messages";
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

    std::string text;
    uint64_t inside = 0;
    for (uint64_t header : chain) {
      // In a store of 140 bytes, a block at 100 that claims 50 bytes has its data from 116 on: 24
      // bytes are copied and 26 become zeros.
      for (uint64_t i = 0; i < b.word(header + 8); ++i) {
        uint64_t at = header + 16 + i;
        if (at < size) {
          text += static_cast<char>(store[at]);
          ++inside;
        } else {
          text += '\0';
        }
      }
    }
    uint64_t zeros = length - inside;
    // A body refused here has still used up the bytes of its headers, but none for its data.
    if (readSum + inside > 2 * size || zeroSum + zeros > size) {
      slot.damage = "blocks overlap other messages";
      continue;
    }
    readSum += inside;
    zeroSum += zeros;
    // A file that fails is the message's one line, data past the end or
    // not: there is no file to hold the zeros.
    if (failingFiles.count(k)) {
      // The sums were raised before this, so a failing file does not change how later messages are
      // judged.
      slot.fileFails = true;
      continue;
    }
    if (zeros > 0)
      slot.damage = "body data past end of store";
    // Set for a body with zeros as well; only that damage goes together with a file, and
    // referenceOutcome words its line by this.
    slot.hasFile = true;
    slot.body = text;
  }
  return result;
}

ReferenceOutcome referenceOutcome(const std::vector<unsigned char>& store,
                                  const std::vector<ReferenceSlot>& slots,
                                  const std::string& name, const std::string& fileError,
                                  OutputFormat format) {
  ReferenceOutcome outcome;
  char mbox[kOutputNameRoom] = "store.mbox";
  if (format == kMbox)
    mboxNameFor(name.c_str(), mbox);
  const std::string prefix = "msgextract: " + name + ": ";
  std::string indexDamage = referenceIndexDamage(store);
  // No index at all, or none that names an entry: not a store.
  if (indexDamage == "store too short to hold an index" ||
      (!indexDamage.empty() && slots.empty())) {
    // An index that ends properly without entries does not come here; it ends with status 0.
    outcome.errors = prefix + "does not look like a message store (" + indexDamage + ")\n";
    outcome.status = 2;
    return outcome;
  }
  bool lost = !indexDamage.empty();
  if (lost)
    outcome.errors += prefix + indexDamage + "\n";
  bool damaged = false;
  bool aMessage = false;  // an entry led to a body: written, failed or marked
  for (size_t k = 0; k < slots.size(); ++k) {
    std::string file = format == kMbox ? std::string("in ") + mbox
                       : std::to_string(k) + (format == kEmlFiles ? ".eml" : ".txt");
    std::string message = prefix + "message " + std::to_string(k) + " (" + file + "): ";
    // Damage that kept the message from being written names no file.
    if (!slots[k].damage.empty() && slots[k].hasFile)
      outcome.errors += message + slots[k].damage + "\n";
    else if (!slots[k].damage.empty())
      outcome.errors += prefix + "message " + std::to_string(k) + ": " + slots[k].damage +
                        "; not written\n";
    if (slots[k].fileFails)
      outcome.errors += message + fileError + "\n";
    damaged = damaged || !slots[k].damage.empty();
    // Marked, empty and repeated entries are not losses and leave the status at 0.
    lost = lost || !slots[k].damage.empty() || slots[k].fileFails;
    aMessage = aMessage || slots[k].hasFile || slots[k].fileFails || slots[k].deleted;
  }
  // The line comes after those of the single messages. One body written with zeros, or one marked
  // as deleted, is enough to make the status 1 instead.
  if (damaged && !aMessage) {
    outcome.errors += prefix +
                      "no message could be read: each one is damaged\n";
    outcome.status = 2;
  } else {
    outcome.status = lost ? 1 : 0;
  }
  return outcome;
}

}  // namespace msgextract
