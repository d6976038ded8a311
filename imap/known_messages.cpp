/*
 * Keeps a set of messages in an open-addressed hash table, with the identifiers' bytes in a chain
 * of blocks beside it. Adding looks the key up, makes room, copies the identifier and only then
 * fills a slot, so a failed allocation leaves the entries as they were. Entries are not taken out
 * singly, and therefore a search may stop at the first empty slot. startKnownMessages has to come
 * before the other calls.
 */
#include "imap/known_messages.h"

#include <cstring>

namespace msgextract {
namespace {

const size_t kFirstCapacity = 64;
const size_t kBlockSize = 64 * 1024;

// Slots are chosen by the low bits alone, so the shifts fold the high bits down into them.
uint64_t mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  return value ^ (value >> 33);
}

uint64_t hashOf(const KnownKey& key) {
  if (!key.id)
    return mix(mix(static_cast<uint64_t>(key.date)) ^ key.size);
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (size_t k = 0; k < key.idLength; ++k)
    hash = (hash ^ static_cast<unsigned char>(key.id[k])) * 0x100000001b3ULL;
  return mix(hash);
}

// Keys with and without an identifier never match each other, even when their hashes agree.
bool sameKey(const KnownEntry& entry, uint64_t hash, const KnownKey& key) {
  if (entry.hash != hash || (entry.id == nullptr) != (key.id == nullptr))
    return false;
  if (key.id)
    return entry.idLength == key.idLength && memcmp(entry.id, key.id, key.idLength) == 0;
  return entry.date == key.date && entry.size == key.size;
}

// The slot that holds the key, or the empty one where it would go.
size_t slotOf(const KnownEntry* slots, size_t capacity, uint64_t hash, const KnownKey& key) {
  size_t at = static_cast<size_t>(hash) & (capacity - 1);
  while (slots[at].used && !sameKey(slots[at], hash, key))
    at = (at + 1) & (capacity - 1);
  return at;
}

// Half full at most, so that a search ends soon.
bool grow(KnownMessages& set) {
  // 64 slots take 32 entries; the 33rd doubles the table. The empty half is also what ends
  // slotOf's loop.
  if ((set.count + 1) * 2 <= set.capacity)
    return true;
  size_t capacity = set.capacity ? set.capacity * 2 : kFirstCapacity;
  if (capacity > SIZE_MAX / sizeof(KnownEntry))
    return false;
  KnownEntry* slots =
      static_cast<KnownEntry*>(set.memory.allocate(set.memory.context, capacity * sizeof *slots));
  if (!slots)
    return false;
  memset(slots, 0, capacity * sizeof *slots);
  for (size_t k = 0; k < set.capacity; ++k) {
    if (!set.slots[k].used)
      continue;
    KnownKey key{set.slots[k].id, set.slots[k].idLength, set.slots[k].date, set.slots[k].size};
    // A slot depends on the capacity, so entries are placed anew; the stored hash and the
    // identifiers' addresses stay good, as blocks do not move.
    slots[slotOf(slots, capacity, set.slots[k].hash, key)] = set.slots[k];
  }
  if (set.slots)
    set.memory.release(set.memory.context, set.slots);
  set.slots = slots;
  set.capacity = capacity;
  return true;
}

// A copy of the identifier in the set's blocks; each block starts with the
// address of the one before it.
const char* keepId(KnownMessages& set, const char* id, size_t length) {
  // What is left of the current block is given up when the identifier does not fit; one longer
  // than kBlockSize gets a block of its own length.
  if (!set.blocks || length > set.blockRoom - set.blockUsed) {
    size_t room = length > kBlockSize ? length : kBlockSize;
    void* block = set.memory.allocate(set.memory.context, sizeof(void*) + room);
    if (!block)
      return nullptr;
    memcpy(block, &set.blocks, sizeof(void*));
    set.blocks = block;
    set.blockUsed = 0;
    set.blockRoom = room;
  }
  char* copy = static_cast<char*>(set.blocks) + sizeof(void*) + set.blockUsed;
  memcpy(copy, id, length);
  set.blockUsed += length;
  return copy;
}

}  // namespace

void startKnownMessages(KnownMessages& set, ImapMemory memory) {
  memset(&set, 0, sizeof set);
  set.memory = memory;
}

KnownResult addKnownMessage(KnownMessages& set, const KnownKey& key) {
  if (isKnownMessage(set, key))
    return kKnownAlready;
  // This comes before slotOf, because growing replaces the table and would make a slot found
  // earlier meaningless.
  if (!grow(set))
    return kKnownNoMemory;
  uint64_t hash = hashOf(key);
  const char* id = nullptr;
  if (key.id && !(id = keepId(set, key.id, key.idLength)))
    return kKnownNoMemory;
  size_t at = slotOf(set.slots, set.capacity, hash, key);
  set.slots[at] = KnownEntry{hash, id, key.idLength, key.date, key.size, true};
  ++set.count;
  return kKnownAdded;
}

bool isKnownMessage(const KnownMessages& set, const KnownKey& key) {
  // No table exists before the first addition, and the mask capacity - 1 needs at least one slot.
  if (set.capacity == 0)
    return false;
  uint64_t hash = hashOf(key);
  return set.slots[slotOf(set.slots, set.capacity, hash, key)].used;
}

void releaseKnownMessages(KnownMessages& set) {
  while (set.blocks) {
    void* before;
    memcpy(&before, set.blocks, sizeof(void*));
    set.memory.release(set.memory.context, set.blocks);
    set.blocks = before;
  }
  if (set.slots)
    set.memory.release(set.memory.context, set.slots);
  ImapMemory memory = set.memory;
  startKnownMessages(set, memory);
}

}  // namespace msgextract
