// The names of a Maildir's files. A message is written under tmp/ and
// then takes its name in cur/: its time, then a part that no other
// message has — its slot in the store and a mark of the store (its stem
// and size) — and the machine's name; then the flags after ":2," (on
// Windows "!2,", where a name holds no colon): S, seen, as messages read
// long ago are. The same store gives the same names from run to run, so
// that a run again after one that was stopped finds the messages it
// already wrote, and never adds a second copy.
#ifndef MSGEXTRACT_OUTPUT_MAILDIR_NAME_H
#define MSGEXTRACT_OUTPUT_MAILDIR_NAME_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// The mark of a store in its messages' names.
uint32_t maildirStoreMark(const char* stem, uint64_t storeSize);

// "M<slot>S<mark>.<host>", its name in tmp/, into name (room bytes);
// false when it does not fit.
bool maildirTmpName(int32_t slot, uint32_t mark, const char* host, char* name, size_t room);

// "<time>.M<slot>S<mark>.<host>:2,S" (or "!2,S"), its name in cur/; a
// time before 1970 is written as 0.
bool maildirCurName(int64_t time, int32_t slot, uint32_t mark, const char* host, bool colon,
                    char* name, size_t room);

// The machine's name as a Maildir name holds it: "/" as "\057" and ":" as
// "\072", so that neither reads as a folder or as the flags, cut to what
// fits in room (never in the middle of an escape); "localhost" when there
// is none.
void maildirHost(const char* host, char* into, size_t room);

}  // namespace msgextract

#endif
