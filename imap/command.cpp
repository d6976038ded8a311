/*
 * Builds IMAP command lines in a buffer the caller owns, by appending small pieces through one
 * bounds-checked put. Running out of room or of pause slots sets `full`, which stays set, so the
 * builders can write on without checking each step and return the result at the end. Strings and
 * messages share one routine for literal headers, which decides whether the caller must stop for
 * the server's answer and records where.
 */
#include "imap/command.h"

#include <cstring>

#include "imap/base64.h"
#include "imap/date_time.h"
#include "imap/tag.h"

namespace msgextract {
namespace {

// The largest literal LITERAL- lets go without a pause.
const uint64_t kLiteralMinusMost = 4096;

void put(ImapCommand& command, const void* bytes, size_t length) {
  // `length` never exceeds `room`, so the subtraction cannot wrap. Testing `full` first keeps a
  // later, shorter piece from landing after a gap.
  if (command.full || length > command.room - command.length) {
    command.full = true;
    return;
  }
  memcpy(command.bytes + command.length, bytes, length);
  command.length += length;
}

void putText(ImapCommand& command, const char* text) { put(command, text, strlen(text)); }

void putNumber(ImapCommand& command, uint64_t value) {
  // The largest 64-bit value has 20 digits. They come out lowest first and are put in reverse; the
  // do loop makes 0 come out as "0".
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t k = 0; k < count; ++k)
    put(command, &digits[count - 1 - k], 1);
}

void putTag(ImapCommand& command, uint32_t number) {
  char tag[kImapTagRoom];
  put(command, tag, writeImapTag(number, tag));
  put(command, " ", 1);
}

// "{n}\r\n" or "{n+}\r\n", with a pause after the first.
void putLiteralHeader(ImapCommand& command, uint64_t size) {
  // With LITERAL-, 4096 bytes give "{4096+}" and no pause, while 5000 give "{5000}" and one.
  bool wait = command.literals == kImapSyncLiterals ||
              (command.literals == kImapLiteralMinus && size > kLiteralMinusMost);
  putText(command, "{");
  putNumber(command, size);
  putText(command, wait ? "}\r\n" : "+}\r\n");
  if (!wait || command.full)
    return;
  if (command.pauseCount == kImapMostPauses) {
    command.full = true;
    return;
  }
  // The offset just past the header's CR LF: everything before it may be sent, and what follows
  // must wait.
  command.pauses[command.pauseCount++] = command.length;
}

// A string argument: quoted where every byte may stand in a quoted string
// (no NUL, CR or LF; 8-bit bytes only where UTF-8 is enabled), else a
// literal.
void putString(ImapCommand& command, const char* text) {
  size_t length = strlen(text);
  bool quotable = true;
  for (size_t k = 0; k < length && quotable; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    quotable = c != '\r' && c != '\n' && (c < 0x80 || command.utf8);
  }
  if (!quotable) {
    // The literal's bytes go into the buffer right behind the header even when a pause was noted;
    // the pause offset alone tells the caller where to hold back.
    putLiteralHeader(command, length);
    put(command, text, length);
    return;
  }
  putText(command, "\"");
  for (size_t k = 0; k < length; ++k) {
    // A quote or backslash would end or alter the quoted string, so each gets a backslash before
    // it: a"b is written "a\"b".
    if (text[k] == '"' || text[k] == '\\')
      putText(command, "\\");
    put(command, &text[k], 1);
  }
  putText(command, "\"");
}

bool simpleCommand(ImapCommand& command, uint32_t tag, const char* words) {
  putTag(command, tag);
  putText(command, words);
  putText(command, "\r\n");
  return !command.full;
}

// `words` must end in a space, as nothing else separates it from the folder's name.
bool folderCommand(ImapCommand& command, uint32_t tag, const char* words, const char* name) {
  putTag(command, tag);
  putText(command, words);
  putString(command, name);
  putText(command, "\r\n");
  return !command.full;
}

}  // namespace

ImapLiterals imapLiterals(const ImapCapabilities& capabilities) {
  // LITERAL+ is tested first because it has no size limit, so it wins when a server lists both.
  return capabilities.literalPlus    ? kImapLiteralPlus
         : capabilities.literalMinus ? kImapLiteralMinus
                                     : kImapSyncLiterals;
}

ImapCommand startImapCommand(char* bytes, size_t room, ImapLiterals literals, bool utf8) {
  ImapCommand command{};
  command.bytes = bytes;
  command.room = room;
  command.literals = literals;
  command.utf8 = utf8;
  return command;
}

bool capabilityCommand(ImapCommand& command, uint32_t tag) {
  return simpleCommand(command, tag, "CAPABILITY");
}

bool startTlsCommand(ImapCommand& command, uint32_t tag) {
  return simpleCommand(command, tag, "STARTTLS");
}

bool enableUtf8Command(ImapCommand& command, uint32_t tag) {
  return simpleCommand(command, tag, "ENABLE UTF8=ACCEPT");
}

bool logoutCommand(ImapCommand& command, uint32_t tag) {
  return simpleCommand(command, tag, "LOGOUT");
}

// User and password may each become a literal, so this one line can hold up to two pauses.
bool loginCommand(ImapCommand& command, uint32_t tag, const char* user, const char* password) {
  putTag(command, tag);
  putText(command, "LOGIN ");
  putString(command, user);
  putText(command, " ");
  putString(command, password);
  putText(command, "\r\n");
  return !command.full;
}

bool authenticateCommand(ImapCommand& command, uint32_t tag, ImapSasl mechanism,
                         const SaslCredentials& credentials, bool saslIr) {
  putTag(command, tag);
  putText(command, "AUTHENTICATE ");
  putText(command, saslName(mechanism));
  if (saslIr) {
    putText(command, " ");
  } else {
    putText(command, "\r\n");
    // Without an initial response the command line ends here, and the encoded message becomes a
    // second line, held back by a pause just as a literal would be.
    if (command.pauseCount == kImapMostPauses)
      command.full = true;
    else
      command.pauses[command.pauseCount++] = command.length;
  }
  if (command.full)
    return false;
  // The message is encoded straight into the free end of the buffer. That bypasses put, so
  // `length` is moved on by hand, and only when the whole encoding fitted.
  Base64Writer writer = startBase64(command.bytes + command.length, command.room - command.length);
  addSaslMessage(writer, mechanism, credentials);
  if (!endBase64(writer))
    command.full = true;
  else
    command.length += writer.length;
  putText(command, "\r\n");
  return !command.full;
}

bool listCommand(ImapCommand& command, uint32_t tag, const char* name) {
  return folderCommand(command, tag, "LIST \"\" ", name);
}

bool createCommand(ImapCommand& command, uint32_t tag, const char* name) {
  return folderCommand(command, tag, "CREATE ", name);
}

bool selectCommand(ImapCommand& command, uint32_t tag, const char* name, bool readOnly) {
  return folderCommand(command, tag, readOnly ? "EXAMINE " : "SELECT ", name);
}

bool fetchKnownCommand(ImapCommand& command, uint32_t tag) {
  return simpleCommand(
      command, tag,
      "UID FETCH 1:* (UID INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
}

// Leaves the line open with no trailing space, since appendMessage starts with its own; that also
// lets several messages follow one another.
bool appendCommand(ImapCommand& command, uint32_t tag, const char* name) {
  putTag(command, tag);
  putText(command, "APPEND ");
  putString(command, name);
  return !command.full;
}

bool appendMessage(ImapCommand& command, int64_t date, uint64_t size) {
  char dateTime[kImapDateTimeLength];
  formatImapDateTime(date, dateTime);
  putText(command, " (\\Seen) ");
  put(command, dateTime, sizeof dateTime);
  putText(command, " ");
  // Only the header is written here. The message's bytes never enter this buffer, so `size` must
  // be exactly the number of bytes the caller then sends.
  putLiteralHeader(command, size);
  return !command.full;
}

// Closes the whole APPEND, so it is written once, after the last message's bytes, and not between
// messages.
bool appendEnd(ImapCommand& command) {
  putText(command, "\r\n");
  return !command.full;
}

}  // namespace msgextract
