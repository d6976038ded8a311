/*
 * Derives a store's output folder from its stem, and keeps a hash table of folder names so that no
 * two stores of a run get the same one. startFolderNames sizes the table once from the store
 * count, storeFolderInRun is then called once per store, and releaseFolderNames frees the names
 * and the slots. Names are compared and hashed with ASCII case folded, while the path handed back
 * keeps the case it was given.
 */
#include "extraction/store_folder.h"

#include <cstdio>
#include <cstring>

#include "output/path.h"
#include "output/stem.h"

namespace msgextract {

bool storeFolder(const char* directory, const char* storePath, const char* separators,
                 char* into, size_t room) {
  char stem[4096];
  if (!storeStem(storePath, separators, stem, sizeof stem))
    return false;
  return joinPath(directory, stem, separators, into, room);
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds case just as sameName does: names that compare equal must hash alike, or a lookup would
// miss them.
uint64_t hashOf(const char* name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char* c = name; *c; ++c)
    hash = (hash ^ static_cast<unsigned char>(lower(*c))) * 1099511628211ull;
  return hash;
}

bool sameName(const char* folded, const char* name) {
  for (;; ++folded, ++name) {
    if (*folded != lower(*name))
      return false;
    if (*name == '\0')
      return true;
  }
}

// The slot of `name`, made when missing; null without memory for it.
FolderName* slotOf(FolderNames& names, const char* name) {
  uint64_t hash = hashOf(name);
  // The mask works as a remainder because capacity is a power of two. Probing ends at an empty
  // slot, so the table must never fill up.
  size_t at = static_cast<size_t>(hash) & (names.capacity - 1);
  while (names.slots[at].name) {
    FolderName& slot = names.slots[at];
    if (slot.hash == hash && sameName(slot.name, name))
      return &slot;
    at = (at + 1) & (names.capacity - 1);
  }
  size_t length = strlen(name);
  const Platform& platform = *names.platform;
  char* copy = static_cast<char*>(platform.allocate(platform.context, length + 1));
  if (!copy)
    return nullptr;
  for (size_t i = 0; i <= length; ++i)
    copy[i] = lower(name[i]);
  FolderName& slot = names.slots[at];
  slot.name = copy;
  slot.hash = hash;
  slot.next = 1;
  slot.taken = false;
  ++names.used;
  return &slot;
}

}  // namespace

bool startFolderNames(FolderNames& names, const Platform& platform, int stores) {
  names.platform = &platform;
  names.used = 0;
  // Each store fills at most two slots: its stem's and its folder's.
  names.capacity = 8;
  // Three stores ask for 12 slots and get 16, of which they fill at most 6.
  while (names.capacity < 4 * static_cast<size_t>(stores > 0 ? stores : 1))
    names.capacity *= 2;
  names.slots = static_cast<FolderName*>(
      platform.allocateZeroed(platform.context, names.capacity * sizeof(FolderName)));
  return names.slots != nullptr;
}

void releaseFolderNames(FolderNames& names) {
  if (!names.slots)
    return;
  const Platform& platform = *names.platform;
  for (size_t i = 0; i < names.capacity; ++i)
    platform.release(platform.context, names.slots[i].name);
  platform.release(platform.context, names.slots);
  names.slots = nullptr;
}

bool storeFolderInRun(FolderNames& names, const char* directory, const char* storePath,
                      char* into, size_t room) {
  if (!storeFolder(directory, storePath, names.platform->separators, into, room))
    return false;
  FolderName* stem = slotOf(names, into);
  if (!stem)
    return false;
  size_t length = strlen(into);
  // Stores of one stem take the next number each; a number that a store
  // named like "inbox-2" took already is passed over.
  for (int number = stem->next;; ++number) {
    if (number >= 2) {
      int written = snprintf(into + length, room - length, "-%d", number);
      if (written < 0 || static_cast<size_t>(written) >= room - length) {
        into[length] = '\0';
        return false;
      }
    }
    // The table never grows, so `stem` stays valid while slotOf adds names.
    FolderName* folder = number >= 2 ? slotOf(names, into) : stem;
    if (!folder)
      return false;
    if (!folder->taken) {
      folder->taken = true;
      // After inbox and inbox-2, a second inbox starts at 2, finds inbox-2 taken, gets inbox-3 and
      // leaves 4 here.
      stem->next = number + 1;
      return true;
    }
  }
}

}  // namespace msgextract
