// Our commands, each written whole into the caller's buffer: the tag, the
// words, the arguments (a quoted string where one will do, else a literal)
// and the CR LF. A synchronising literal {n} may only be sent once the
// server has answered its header with "+": the command then notes a pause
// after the header, and the caller sends bytes [0, pauses[0]), waits for
// the "+", sends on to the next pause or the end. With LITERAL+ (any size)
// or LITERAL- (up to 4096 bytes) a literal {n+} needs no pause.
//
// A command holding a secret (LOGIN, AUTHENTICATE) leaves it in the buffer:
// the caller sends it and then wipes the buffer (wipeSecret).
#ifndef MSGEXTRACT_IMAP_COMMAND_H
#define MSGEXTRACT_IMAP_COMMAND_H

#include <cstddef>
#include <cstdint>

#include "imap/capabilities.h"
#include "imap/sasl.h"

namespace msgextract {

enum ImapLiterals { kImapSyncLiterals, kImapLiteralMinus, kImapLiteralPlus };

ImapLiterals imapLiterals(const ImapCapabilities& capabilities);

enum { kImapMostPauses = 4 };

struct ImapCommand {
  char* bytes;
  size_t room;
  size_t length;
  bool full;  // the command did not fit (or had too many pauses): do not send it
  size_t pauses[kImapMostPauses];
  size_t pauseCount;
  ImapLiterals literals;
  bool utf8;  // UTF8=ACCEPT is enabled: strings may carry UTF-8 quoted
};

// An empty command in [bytes, bytes + room).
ImapCommand startImapCommand(char* bytes, size_t room, ImapLiterals literals, bool utf8);

// Each writes one command line after what the buffer holds and returns
// whether it fitted.
bool capabilityCommand(ImapCommand& command, uint32_t tag);
bool startTlsCommand(ImapCommand& command, uint32_t tag);
bool enableUtf8Command(ImapCommand& command, uint32_t tag);
bool logoutCommand(ImapCommand& command, uint32_t tag);
bool loginCommand(ImapCommand& command, uint32_t tag, const char* user, const char* password);
// AUTHENTICATE with the mechanism's message on the line itself where the
// server has SASL-IR, else after a pause for the server's "+".
bool authenticateCommand(ImapCommand& command, uint32_t tag, ImapSasl mechanism,
                         const SaslCredentials& credentials, bool saslIr);
// LIST "" name: the folder named, with its flags and the server's delimiter.
// `name` is as the server spells it (serverFolderName).
bool listCommand(ImapCommand& command, uint32_t tag, const char* name);
bool createCommand(ImapCommand& command, uint32_t tag, const char* name);
bool selectCommand(ImapCommand& command, uint32_t tag, const char* name, bool readOnly);
// The UID, date, size and Message-ID field of every message in the folder
// selected.
bool fetchKnownCommand(ImapCommand& command, uint32_t tag);

// APPEND, one message or several (MULTIAPPEND): appendCommand writes the
// tag, the word and the folder; appendMessage each message's flags (\Seen),
// date and literal header, after which the caller sends the message's
// `size` bytes (after the "+" when the command has a pause at its end);
// appendEnd the CR LF after the last message. A date outside the years 1 to
// 9999 is given as the nearest date inside them.
bool appendCommand(ImapCommand& command, uint32_t tag, const char* name);
bool appendMessage(ImapCommand& command, int64_t date, uint64_t size);
bool appendEnd(ImapCommand& command);

}  // namespace msgextract

#endif
