// Where --imap appends the messages: imaps://USER@HOST[:PORT]/FOLDER, over
// TLS from the first byte (port 993 unless given), or imap://USER@HOST[:PORT]/
// FOLDER, which starts in the clear and must turn to TLS with STARTTLS
// before anything else is said (port 143 unless given).
//
// The user and the folder are percent-decoded: a user is often a mail
// address (me%40example.org), a folder any UTF-8. A '/' in the folder, typed
// or encoded, separates its levels, and is turned into the server's own
// delimiter once the server has named it. An IPv6 address stands in
// brackets. A password is refused: whatever is on a command line can be read
// by other users of the machine and stays in shell histories.
#ifndef MSGEXTRACT_IMAP_URL_H
#define MSGEXTRACT_IMAP_URL_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

enum ImapSecurity { kImapTlsFirst, kImapStartTls };

// Each text is NUL-terminated and fits with its NUL.
enum { kImapUserRoom = 256, kImapHostRoom = 256, kImapFolderRoom = 1024 };

struct ImapUrl {
  ImapSecurity security;
  char user[kImapUserRoom];
  char host[kImapHostRoom];  // without the brackets of an IPv6 address
  bool hostIsIpv6;
  uint16_t port;
  char folder[kImapFolderRoom];  // UTF-8, its levels separated by '/'
};

// Reads `text` into *url; null when it is one, else why not (one line, to
// follow the URL in an error).
const char* parseImapUrl(const char* text, ImapUrl* url);

}  // namespace msgextract

#endif
