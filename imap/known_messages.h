// The messages a folder already holds, so that a message is never appended
// twice to it: a run that is started again after a break appends only what
// is missing. A message is known by its Message-ID (message_id.h) or, when
// it has none, by its date and size: the date given to APPEND and the size
// of the message as appended (with CR LF line ends), which is what the
// server's INTERNALDATE and RFC822.SIZE say of it afterwards.
//
// A hash table, grown on demand from the caller's memory; the identifiers
// are copied into blocks of the same memory. Memory that cannot be had is
// said, never a crash: the set stays as it was.
#ifndef MSGEXTRACT_IMAP_KNOWN_MESSAGES_H
#define MSGEXTRACT_IMAP_KNOWN_MESSAGES_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

struct ImapMemory {
  void* context;
  void* (*allocate)(void* context, size_t size);  // null when it cannot be had
  void (*release)(void* context, void* block);
};

// What a message is known by: `id` (messageIdOf's, not empty) when it has
// one, else date and size: for a message of the store, the date APPEND is
// given, clamped as it is written (clampImapDate); for one of the folder,
// its INTERNALDATE.
struct KnownKey {
  const char* id;
  size_t idLength;
  int64_t date;
  uint64_t size;
};

struct KnownEntry {
  uint64_t hash;
  const char* id;  // in the set's own blocks
  size_t idLength;
  int64_t date;
  uint64_t size;
  bool used;
};

struct KnownMessages {
  ImapMemory memory;
  KnownEntry* slots;
  size_t capacity;  // a power of two, or 0
  size_t count;
  void* blocks;     // the identifiers' blocks, each linked to the one before
  size_t blockUsed;
  size_t blockRoom;
};

enum KnownResult { kKnownAdded, kKnownAlready, kKnownNoMemory };

void startKnownMessages(KnownMessages& set, ImapMemory memory);
KnownResult addKnownMessage(KnownMessages& set, const KnownKey& key);
bool isKnownMessage(const KnownMessages& set, const KnownKey& key);
void releaseKnownMessages(KnownMessages& set);

}  // namespace msgextract

#endif
