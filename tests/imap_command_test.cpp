/*
 * Checks the exact bytes of each IMAP command the writers build, and that a command too big for
 * its buffer is refused. A command is started over a caller's buffer with the literal style and
 * UTF-8 setting of the session, then writer functions append to it and return whether it all
 * fitted. Where a literal or a SASL response must wait for the server, the command notes a pause,
 * an offset up to which the bytes may be sent. The table tests turn those offsets into '|' marks,
 * so that one string shows both bytes and pauses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imap/command.h"
#include "imap/wipe.h"

namespace msgextract {
namespace {

// The command as sent, a '|' where the caller waits for the server's "+".
std::string shown(const ImapCommand& command) {
  // Pauses are offsets into bytes in rising order, so each turn copies the stretch since the last
  // one. For "A3 LOGIN "me" {6}\r\n" followed by a password, the pause is at 19, just after the
  // line end.
  std::string text;
  size_t from = 0;
  for (size_t k = 0; k < command.pauseCount; ++k) {
    text.append(command.bytes + from, command.pauses[k] - from);
    text += '|';
    from = command.pauses[k];
  }
  // What follows the last pause; empty when the command ends on one, as an APPEND header with a
  // synchronising literal does.
  return text.append(command.bytes + from, command.length - from);
}

struct Case {
  const char* name;
  // Decides whether a literal is announced as {6}, with a pause after it, or as {6+}, with none.
  ImapLiterals literals;
  // True where UTF-8 may stand in quoted strings; otherwise 8-bit text has to go in a literal.
  bool utf8;
  std::function<bool(ImapCommand&)> write;
  std::string expected;
};

class ImapCommands : public testing::TestWithParam<Case> {};

TEST_P(ImapCommands, AreWrittenExactly) {
  const Case& c = GetParam();
  char buffer[512];
  ImapCommand command = startImapCommand(buffer, sizeof buffer, c.literals, c.utf8);
  ASSERT_TRUE(c.write(command));
  EXPECT_EQ(shown(command), c.expected);
  // The buffer has held passwords and tokens, so it is cleared before the stack space is reused.
  wipeSecret(buffer, sizeof buffer);
}

// PLAIN encodes a NUL, the name, a NUL and the password: 1 + 3 + 1 + 16 = 21 bytes, hence 28
// base64 characters. The host and port do not appear in it.
const SaslCredentials kTim{"tim", "tanstaaftanstaaf", "imap.example.org", 993};

// A literal's number counts bytes, not characters: "Entw\xC3\xBCrfe" is 8 characters but goes out
// as {9}. The case names become test names, for which GoogleTest takes only letters, digits and
// underscores, and they must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    ImapWritten, ImapCommands,
    testing::Values(
        Case{"capability", kImapSyncLiterals, false,
             [](ImapCommand& c) { return capabilityCommand(c, 1); }, "A1 CAPABILITY\r\n"},
        Case{"startTls", kImapSyncLiterals, false,
             [](ImapCommand& c) { return startTlsCommand(c, 2); }, "A2 STARTTLS\r\n"},
        Case{"enable", kImapSyncLiterals, false,
             [](ImapCommand& c) { return enableUtf8Command(c, 30); }, "A30 ENABLE UTF8=ACCEPT\r\n"},
        Case{"logout", kImapSyncLiterals, false,
             [](ImapCommand& c) { return logoutCommand(c, 4294967295u); },
             "A4294967295 LOGOUT\r\n"},
        Case{"loginQuoted", kImapSyncLiterals, false,
             [](ImapCommand& c) { return loginCommand(c, 3, "me@example.org", "p\"w\\d"); },
             "A3 LOGIN \"me@example.org\" \"p\\\"w\\\\d\"\r\n"},
        Case{"loginEmptyPassword", kImapSyncLiterals, false,
             [](ImapCommand& c) { return loginCommand(c, 3, "me", ""); },
             "A3 LOGIN \"me\" \"\"\r\n"},
        // 8-bit bytes, a CR or an LF go in a literal: synchronising, or not.
        Case{"loginLiteral", kImapSyncLiterals, false,
             [](ImapCommand& c) { return loginCommand(c, 3, "me", "p\xC3\xA4ssw"); },
             "A3 LOGIN \"me\" {6}\r\n|p\xC3\xA4ssw\r\n"},
        Case{"loginTwoLiterals", kImapSyncLiterals, false,
             [](ImapCommand& c) { return loginCommand(c, 3, "m\xC3\xA9", "a\rb"); },
             "A3 LOGIN {3}\r\n|m\xC3\xA9 {3}\r\n|a\rb\r\n"},
        Case{"loginLiteralPlus", kImapLiteralPlus, false,
             [](ImapCommand& c) { return loginCommand(c, 3, "me", "p\xC3\xA4ssw"); },
             "A3 LOGIN \"me\" {6+}\r\np\xC3\xA4ssw\r\n"},
        Case{"loginLiteralMinus", kImapLiteralMinus, false,
             [](ImapCommand& c) { return loginCommand(c, 3, "me", "a\nb"); },
             "A3 LOGIN \"me\" {3+}\r\na\nb\r\n"},
        // RFC 4616's example, on the line and after the "+".
        Case{"plainInitialResponse", kImapSyncLiterals, false,
             [](ImapCommand& c) { return authenticateCommand(c, 5, kSaslPlain, kTim, true); },
             "A5 AUTHENTICATE PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"},
        Case{"plainAfterContinuation", kImapSyncLiterals, false,
             [](ImapCommand& c) { return authenticateCommand(c, 5, kSaslPlain, kTim, false); },
             "A5 AUTHENTICATE PLAIN\r\n|AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"},
        Case{"plainUtf8", kImapSyncLiterals, false,
             [](ImapCommand& c) {
               // The 8-bit password needs no literal here, since base64 turns its bytes into
               // ASCII. The 10 bytes of the PLAIN message become 16 characters.
               return authenticateCommand(c, 5, kSaslPlain, {"me", "p\xC3\xA4ssw", "h", 1}, true);
             },
             "A5 AUTHENTICATE PLAIN AG1lAHDDpHNzdw==\r\n"},
        Case{"xoauth2", kImapSyncLiterals, false,
             [](ImapCommand& c) {
               // XOAUTH2 carries just the user name and the token, so the host and port given here
               // leave no trace in the expected text.
               return authenticateCommand(
                   c, 6, kSaslXoauth2,
                   {"someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", "h", 993},
                   true);
             },
             "A6 AUTHENTICATE XOAUTH2 dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZG"
             "OWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==\r\n"},
        // RFC 7628's example.
        Case{"oauthBearer", kImapSyncLiterals, false,
             [](ImapCommand& c) {
               // Unlike XOAUTH2, this mechanism also sends the host and port, so both have to
               // match the server being logged in to.
               return authenticateCommand(
                   c, 7, kSaslOauthBearer,
                   {"user@example.com", "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==",
                    "server.example.com", 143},
                   true);
             },
             "A7 AUTHENTICATE OAUTHBEARER bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUu"
             "Y29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMj"
             "l0Q2c9PQEB\r\n"},
        Case{"oauthBearerNameEscapes", kImapSyncLiterals, false,
             [](ImapCommand& c) {
               // Commas and equals signs have a meaning in the header that carries the name, so
               // "a=b,c" is sent as "a=3Db=2Cc" before the base64 step.
               return authenticateCommand(c, 7, kSaslOauthBearer, {"a=b,c", "t", "h", 993}, true);
             },
             "A7 AUTHENTICATE OAUTHBEARER bixhPWE9M0RiPTJDYywBaG9zdD1oAXBvcnQ9OTkzAWF1dGg9QmVhcmVy"
             "IHQBAQ==\r\n"},
        Case{"list", kImapSyncLiterals, false,
             [](ImapCommand& c) { return listCommand(c, 8, "Archive/Entw&APw-rfe"); },
             "A8 LIST \"\" \"Archive/Entw&APw-rfe\"\r\n"},
        // UTF-8 stands quoted only where it has been enabled.
        Case{"listUtf8", kImapSyncLiterals, true,
             [](ImapCommand& c) { return listCommand(c, 8, "Entw\xC3\xBCrfe"); },
             "A8 LIST \"\" \"Entw\xC3\xBCrfe\"\r\n"},
        Case{"createUtf8NotEnabled", kImapSyncLiterals, false,
             [](ImapCommand& c) { return createCommand(c, 9, "Entw\xC3\xBCrfe"); },
             "A9 CREATE {9}\r\n|Entw\xC3\xBCrfe\r\n"},
        Case{"select", kImapSyncLiterals, false,
             [](ImapCommand& c) { return selectCommand(c, 10, "INBOX", false); },
             "A10 SELECT \"INBOX\"\r\n"},
        Case{"examine", kImapSyncLiterals, false,
             [](ImapCommand& c) { return selectCommand(c, 10, "a\"b", true); },
             "A10 EXAMINE \"a\\\"b\"\r\n"},
        Case{"fetchKnown", kImapSyncLiterals, false,
             [](ImapCommand& c) { return fetchKnownCommand(c, 11); },
             "A11 UID FETCH 1:* (UID INTERNALDATE RFC822.SIZE "
             "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n"},
        // The message's bytes go where the caller sends them: after the
        // header, after the "+" where there is a pause.
        Case{"append", kImapSyncLiterals, false,
             [](ImapCommand& c) {
               // An APPEND is built in order: appendCommand once for the tag and folder, then
               // appendMessage for the flags, date and size of a message. The size is only
               // announced; the 310 bytes themselves never enter this buffer.
               return appendCommand(c, 12, "INBOX") && appendMessage(c, 837596665, 310);
             },
             "A12 APPEND \"INBOX\" (\\Seen) \"17-Jul-1996 09:44:25 +0000\" {310}\r\n|"},
        Case{"appendBefore1970", kImapLiteralPlus, false,
             [](ImapCommand& c) {
               // The date is negative, being seconds before 1970. An empty message still gets its
               // literal, {0+}, and no pause.
               return appendCommand(c, 12, "INBOX") && appendMessage(c, -2208988800, 0);
             },
             "A12 APPEND \"INBOX\" (\\Seen) \"01-Jan-1900 00:00:00 +0000\" {0+}\r\n"},
        Case{"appendLiteralMinusUpTo4096", kImapLiteralMinus, false,
             [](ImapCommand& c) {
               // 4096 bytes is the most that LITERAL- allows without waiting for the server.
               return appendCommand(c, 12, "INBOX") && appendMessage(c, 0, 4096);
             },
             "A12 APPEND \"INBOX\" (\\Seen) \"01-Jan-1970 00:00:00 +0000\" {4096+}\r\n"},
        Case{"appendLiteralMinusBeyond", kImapLiteralMinus, false,
             [](ImapCommand& c) {
               // One byte more falls back to the synchronising form, so the '+' goes and a pause
               // comes back.
               return appendCommand(c, 12, "INBOX") && appendMessage(c, 0, 4097);
             },
             "A12 APPEND \"INBOX\" (\\Seen) \"01-Jan-1970 00:00:00 +0000\" {4097}\r\n|"},
        Case{"appendEnd", kImapLiteralPlus, false,
             [](ImapCommand& c) { return appendEnd(c); }, "\r\n"},
        Case{"multiAppendSecondMessage", kImapLiteralPlus, false,
             [](ImapCommand& c) {
               // A further message in the same APPEND starts with a space, with no new tag or
               // folder, and appendEnd closes the command with the line end. The date is one
               // second past the year 9999 and is written as that year's last second; the size
               // does not fit in 32 bits and must not be cut short.
               return appendMessage(c, 253402300800, 12345678901) && appendEnd(c);
             },
             " (\\Seen) \"31-Dec-9999 23:59:59 +0000\" {12345678901+}\r\n\r\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A command that does not fit says so and writes nothing past the room,
// at every size short of its own.
TEST(ImapCommandRoom, ACommandThatDoesNotFitIsRefusedWithinItsRoom) {
  // Between them these take the paths where room can run out: a literal after a pause, a response
  // on the line, a response after a pause, and an APPEND header.
  const std::function<bool(ImapCommand&)> writers[] = {
      [](ImapCommand& c) { return loginCommand(c, 3, "me", "p\xC3\xA4ssw"); },
      [](ImapCommand& c) { return authenticateCommand(c, 5, kSaslPlain, kTim, true); },
      [](ImapCommand& c) { return authenticateCommand(c, 5, kSaslPlain, kTim, false); },
      [](ImapCommand& c) { return appendCommand(c, 1, "INBOX") && appendMessage(c, 0, 99); },
  };
  for (const auto& write : writers) {
    char whole[256];
    // Written once with ample room, to learn the full length that the loop below stays short of.
    ImapCommand command = startImapCommand(whole, sizeof whole, kImapSyncLiterals, false);
    ASSERT_TRUE(write(command));
    for (size_t room = 0; room < command.length; ++room) {
      char buffer[256];
      memset(buffer, '#', sizeof buffer);
      ImapCommand small = startImapCommand(buffer, room, kImapSyncLiterals, false);
      EXPECT_FALSE(write(small)) << "room " << room;
      EXPECT_TRUE(small.full);
      // The byte at index room is the first one outside the space given, so any overrun by a
      // sequential write changes it.
      EXPECT_EQ(buffer[room], '#') << "room " << room;
    }
  }
}

TEST(ImapCommandRoom, MorePausesThanNotedMakeTheCommandVoid) {
  char buffer[1024];
  ImapCommand command = startImapCommand(buffer, sizeof buffer, kImapSyncLiterals, false);
  ASSERT_TRUE(appendCommand(command, 1, "INBOX"));
  // INBOX goes quoted and adds no pause, while each message's synchronising literal adds one.
  // After this loop the pause list is exactly full, and the next message has to be refused.
  for (int k = 0; k < kImapMostPauses; ++k)
    ASSERT_TRUE(appendMessage(command, 0, 1));
  EXPECT_FALSE(appendMessage(command, 0, 1));
}

TEST(ImapCommandLiterals, FollowTheServersCapabilities) {
  ImapCapabilities capabilities{};
  EXPECT_EQ(imapLiterals(capabilities), kImapSyncLiterals);
  capabilities.literalMinus = true;
  EXPECT_EQ(imapLiterals(capabilities), kImapLiteralMinus);
  // literalMinus is still set here, so this also shows that literalPlus wins when a server offers
  // both.
  capabilities.literalPlus = true;
  EXPECT_EQ(imapLiterals(capabilities), kImapLiteralPlus);
}

}  // namespace
}  // namespace msgextract
