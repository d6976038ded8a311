// The names of a Maildir's files. A message is written under tmp/ and
// then takes its name in cur/: its time, the writing process and a count
// of its messages, and the machine's name, which together no other writer
// uses; then the flags after ":2," (on Windows "!2,", where a name holds
// no colon): S, seen, as messages read long ago are.
#ifndef MSGEXTRACT_OUTPUT_MAILDIR_NAME_H
#define MSGEXTRACT_OUTPUT_MAILDIR_NAME_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// "P<process>Q<counter>.<host>", its name in tmp/, into name (room bytes); false when it
// does not fit.
bool maildirTmpName(uint32_t process, uint32_t counter, const char* host, char* name,
                    size_t room);

// "<time>.P<process>Q<counter>.<host>:2,S" (or "!2,S"), its name in cur/; a time before
// 1970 is written as 0.
bool maildirCurName(int64_t time, uint32_t process, uint32_t counter, const char* host,
                    bool colon, char* name, size_t room);

// The machine's name as a Maildir name holds it: "/" as "\057" and ":" as
// "\072", so that neither reads as a folder or as the flags; "localhost"
// when there is none.
void maildirHost(const char* host, char* into, size_t room);

}  // namespace msgextract

#endif
