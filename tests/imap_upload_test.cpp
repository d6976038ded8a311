// --imap through the whole command, against the memory platform's
// scripted server: what goes over the connection, byte for byte, and the
// lines and status of each way a server can answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/command_line.h"
#include "extraction/message.h"
#include "imap/session.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

const std::string kFirst =
    "Message-ID: <one@Example.ORG>\nDate: Mon, 03 Mar 1997 08:14:02 +0000\n\nfirst\n";
const std::string kSecond = "Date: Tue, 04 Mar 1997 10:00:00 +0000\n\nsecond\r\nline\n";
// As they are appended: CR LF line ends.
const std::string kFirstSent =
    "Message-ID: <one@Example.ORG>\r\nDate: Mon, 03 Mar 1997 08:14:02 +0000\r\n\r\nfirst\r\n";
const std::string kSecondSent = "Date: Tue, 04 Mar 1997 10:00:00 +0000\r\n\r\nsecond\r\nline\r\n";

const std::string kCapabilities =
    "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR LITERAL+\r\n";
// "\0me\0secret" in base64.
const std::string kAuthenticate = "A2 AUTHENTICATE PLAIN AG1lAHNlY3JldA==\r\n";

std::string appendOf(int tag, const char* date, const std::string& message) {
  return "A" + std::to_string(tag) + " APPEND \"Old\" (\\Seen) \"" + date + "\" {" +
         std::to_string(message.size()) + "+}\r\n" + message + "\r\n";
}
const std::string kAppendFirst = appendOf(6, "03-Mar-1997 08:14:02 +0000", kFirstSent);
const std::string kAppendSecond = appendOf(7, "04-Mar-1997 10:00:00 +0000", kSecondSent);

// The server up to the folder selected, empty.
std::vector<ScriptedChunk> loggedIn(const std::string& selected = "* 0 EXISTS\r\nA5 OK\r\n",
                                    const std::string& capabilities = kCapabilities) {
  return {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY\r\n", capabilities + "A1 OK\r\n"},
          {kAuthenticate, "A2 OK\r\n"},
          {"A3 CAPABILITY\r\n", capabilities + "A3 OK\r\n"},
          {"A4 LIST \"\" \"\"\r\n", "* LIST (\\Noselect) \"/\" \"\"\r\nA4 OK\r\n"},
          {"A5 SELECT \"Old\"\r\n", selected}};
}

size_t bytesOf(const std::vector<ScriptedChunk>& script) {
  size_t count = 0;
  for (const ScriptedChunk& chunk : script)
    count += chunk.bytes.size();
  return count;
}

// What the client sends for the script to go on: each chunk's `after`.
size_t clientBytesOf(const std::vector<ScriptedChunk>& script) {
  size_t count = 0;
  for (const ScriptedChunk& chunk : script)
    count += chunk.after.size();
  return count;
}

std::vector<ScriptedChunk> plus(std::vector<ScriptedChunk> script,
                                const std::vector<ScriptedChunk>& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

struct UploadRow {
  const char* name;
  std::vector<ScriptedChunk> server;
  int status;
  std::string errors;      // after "msgextract: "
  std::string sentAfterLogin;  // what the client sent after the SELECT's answer
  size_t serverCutAfter = SIZE_MAX;
  bool secondDeleted = false;  // the second message is marked deleted; --deleted
  size_t clientCutAfter = SIZE_MAX;
};
void PrintTo(const UploadRow& row, std::ostream* out) { *out << row.name; }

class ImapUpload : public testing::TestWithParam<UploadRow> {};

TEST_P(ImapUpload, SendsAndSays) {
  const UploadRow& row = GetParam();
  MemoryPlatform memory;
  if (row.secondDeleted) {
    StoreWriter w = newStore();
    uint32_t first = addBody(w, {kFirst});
    uint32_t second = addBody(w, {kSecond}, {}, kSkippedMark);
    std::vector<uint32_t> entries = {addRecord(w, first), addRecord(w, second)};
    addIndex(w, {entries});
    memory.store = w.bytes;
  } else {
    memory.store = makeStore({{kFirst}, {kSecond}});
  }
  memory.server = row.server;
  memory.serverCutAfter = row.serverCutAfter;
  memory.clientCutAfter = row.clientCutAfter;
  memory.commandOutputs["pw"] = "secret\n";
  Platform platform = memoryPlatform(memory);
  std::vector<const char*> argv = {"msgextract", "-v", "--imap", "imaps://me@mail.example/Old",
                                   "--password-command", "pw", "in.store"};
  if (row.secondDeleted)
    argv.insert(argv.begin() + 1, "--deleted");
  int status = runCommandLine(platform, static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(status, row.status);
  std::string errors;
  for (size_t at = 0; at < memory.errors.size();) {
    size_t end = memory.errors.find('\n', at);
    std::string line = memory.errors.substr(at, end - at);
    if (line.rfind("msgextract: ", 0) == 0)
      errors += line.substr(12) + "\n";
    at = end == std::string::npos ? memory.errors.size() : end + 1;
  }
  EXPECT_EQ(errors, row.errors);
  size_t selected = memory.clientSent.find("A5 SELECT \"Old\"\r\n");
  ASSERT_NE(selected, std::string::npos) << memory.clientSent;
  EXPECT_EQ(memory.clientSent.substr(selected + 17), row.sentAfterLogin);
  EXPECT_TRUE(memory.tlsOn);
  EXPECT_EQ(memory.sentBeforeTls, 0u);
  // The password reaches the server alone, and nothing the user sees.
  EXPECT_EQ(memory.errors.find("secret"), std::string::npos);
  EXPECT_FALSE(memory.connectionOpen);
}

const std::string kSummary = "in.store: 2 appended to imaps://mail.example/Old\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ImapUpload,
    testing::Values(
        UploadRow{"BothAppendedThenLogout",
                  plus(loggedIn(), {{kAppendFirst, "A6 OK [APPENDUID 1 1] done\r\n"},
                                    {kAppendSecond, "A7 OK done\r\n"},
                                    {"A8 LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}}),
                  0, kSummary, kAppendFirst + kAppendSecond + "A8 LOGOUT\r\n"},
        // The folder holds the first by its Message-ID (the domain in
        // another case), and the second by its date and size.
        UploadRow{"AlreadyThereSkipped",
                  plus(loggedIn("* 2 EXISTS\r\nA5 OK\r\n"),
                       {{"A6 UID FETCH 1:* (UID INTERNALDATE RFC822.SIZE "
                         "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n",
                         "* 1 FETCH (UID 4 INTERNALDATE \"01-Jan-2000 00:00:00 +0000\" "
                         "RFC822.SIZE 99 BODY[HEADER.FIELDS (MESSAGE-ID)] {33}\r\n"
                         "Message-ID: <one@example.org>\r\n\r\n)\r\n"
                         "* 2 FETCH (UID 5 INTERNALDATE \"04-Mar-1997 11:00:00 +0100\" "
                         "RFC822.SIZE " + std::to_string(kSecondSent.size()) +
                         " BODY[HEADER.FIELDS (MESSAGE-ID)] {2}\r\n\r\n)\r\nA6 OK\r\n"},
                        {"A7 LOGOUT\r\n", "* BYE bye\r\nA7 OK\r\n"}}),
                  0, "in.store: 0 appended to imaps://mail.example/Old; 2 were already there\n",
                  "A6 UID FETCH 1:* (UID INTERNALDATE RFC822.SIZE "
                  "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\nA7 LOGOUT\r\n"},
        UploadRow{"TooBigSaidAndTheNextGoes",
                  plus(loggedIn(), {{kAppendFirst, "A6 NO [TOOBIG] Message too large\r\n"},
                                    {kAppendSecond, "A7 OK done\r\n"},
                                    {"A8 LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}}),
                  1,
                  "in.store: message 0 (in imaps://mail.example/Old): [TOOBIG] Message too "
                  "large\n"
                  "in.store: 1 appended to imaps://mail.example/Old; 1 not: 1 could not be "
                  "written (named above)\n",
                  kAppendFirst + kAppendSecond + "A8 LOGOUT\r\n"},
        UploadRow{"FullAccountEndsTheUpload",
                  plus(loggedIn(), {{kAppendFirst, "A6 NO [OVERQUOTA] Quota exceeded\r\n"},
                                    {"A7 LOGOUT\r\n", "* BYE bye\r\nA7 OK\r\n"}}),
                  1,
                  "in.store: upload to imaps://mail.example/Old ended ([OVERQUOTA] Quota "
                  "exceeded): 0 appended; run the same command again to go on from there\n"
                  "in.store: 0 appended to imaps://mail.example/Old; 2 not: 2 not reached\n",
                  kAppendFirst + "A7 LOGOUT\r\n"},
        // The BYE is read as soon as it comes: the second message is not
        // sent into a session that has ended.
        UploadRow{"ByeMidUploadEndsIt",
                  plus(loggedIn(), {{kAppendFirst, "A6 OK done\r\n* BYE shutting down\r\n"}}),
                  1,
                  "in.store: upload to imaps://mail.example/Old ended (the server ended the "
                  "session: shutting down): 1 appended; run the same command again to go on "
                  "from there\n"
                  "in.store: 1 appended to imaps://mail.example/Old; 1 not: 1 not reached\n",
                  kAppendFirst},
        // Pipelined: the second APPEND goes before the first is answered.
        // A client that waited for each answer would wait here for ever.
        UploadRow{"AnswersAfterBothAreSent",
                  plus(loggedIn(), {{kAppendSecond, "A6 OK done\r\nA7 OK done\r\n"},
                                    {"A8 LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}}),
                  0, kSummary, kAppendFirst + kAppendSecond + "A8 LOGOUT\r\n"},
        // A refusal that comes after the next message went is said for its
        // own message, and counted for it.
        UploadRow{"LateRefusalNamesItsMessage",
                  plus(loggedIn(), {{kAppendSecond,
                                     "A6 NO [TOOBIG] Message too large\r\nA7 OK done\r\n"},
                                    {"A8 LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}}),
                  1,
                  "in.store: message 0 (in imaps://mail.example/Old): [TOOBIG] Message too "
                  "large\n"
                  "in.store: 1 appended to imaps://mail.example/Old; 1 not: 1 could not be "
                  "written (named above)\n",
                  kAppendFirst + kAppendSecond + "A8 LOGOUT\r\n"},
        UploadRow{"LateFullAccount",
                  plus(loggedIn(), {{kAppendSecond,
                                     "A6 OK done\r\nA7 NO [OVERQUOTA] Quota exceeded\r\n"},
                                    {"A8 LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}}),
                  1,
                  "in.store: upload to imaps://mail.example/Old ended ([OVERQUOTA] Quota "
                  "exceeded): 1 appended; run the same command again to go on from there\n"
                  "in.store: 1 appended to imaps://mail.example/Old; 1 not: 1 not reached\n",
                  kAppendFirst + kAppendSecond + "A8 LOGOUT\r\n"},
        // The connection lost in the second message's last byte, the first
        // unanswered: neither counts as appended (a rerun finds out whether
        // the server took the first).
        UploadRow{"LostWithAnAnswerOwed", loggedIn(), 1,
                  "in.store: upload to imaps://mail.example/Old ended (the server closed the "
                  "connection): 0 appended; run the same command again to go on from there\n"
                  "in.store: 0 appended to imaps://mail.example/Old; 2 not: 2 not reached\n",
                  kAppendFirst + kAppendSecond.substr(0, kAppendSecond.size() - 1), SIZE_MAX,
                  false, clientBytesOf(loggedIn()) + kAppendFirst.size() + kAppendSecond.size() - 1},
        // Without LITERAL+ each message waits for the server's "+": one
        // refused there costs none of its bytes, and the next goes on.
        UploadRow{"SyncLiteralRefusedBeforeItsBytes",
                  plus(loggedIn("* 0 EXISTS\r\nA5 OK\r\n",
                                "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\n"),
                       {{"{79}\r\n", "A6 NO [LIMIT] Too large\r\n"},
                        {"{" + std::to_string(kSecondSent.size()) + "}\r\n", "+ go ahead\r\n"},
                        {kSecondSent + "\r\n", "A7 OK done\r\n"},
                        {"A8 LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}}),
                  1,
                  "in.store: message 0 (in imaps://mail.example/Old): [LIMIT] Too large\n"
                  "in.store: 1 appended to imaps://mail.example/Old; 1 not: 1 could not be "
                  "written (named above)\n",
                  "A6 APPEND \"Old\" (\\Seen) \"03-Mar-1997 08:14:02 +0000\" {79}\r\n"
                  "A7 APPEND \"Old\" (\\Seen) \"04-Mar-1997 10:00:00 +0000\" {" +
                      std::to_string(kSecondSent.size()) + "}\r\n" +
                      kSecondSent + "\r\nA8 LOGOUT\r\n"},
        // The deleted one goes to a folder of its own, made at its first
        // message when the server says it is not there.
        UploadRow{"DeletedToAFolderOfTheirOwn",
                  plus(loggedIn(),
                       {{kAppendFirst, "A6 OK done\r\n"},
                        {"A7 SELECT \"Old/Deleted\"\r\n", "A7 NO [NONEXISTENT] No such\r\n"},
                        {"A8 CREATE \"Old/Deleted\"\r\n", "A8 OK\r\n"},
                        {"A9 SELECT \"Old/Deleted\"\r\n", "* 0 EXISTS\r\nA9 OK\r\n"},
                        {"A10 APPEND", "A10 OK\r\n"},
                        {"A11 LOGOUT\r\n", "* BYE bye\r\nA11 OK\r\n"}}),
                  0,
                  "in.store: 1 appended to imaps://mail.example/Old, 1 deleted one recovered "
                  "to imaps://mail.example/Old/Deleted\n",
                  kAppendFirst +
                      "A7 SELECT \"Old/Deleted\"\r\nA8 CREATE \"Old/Deleted\"\r\n"
                      "A9 SELECT \"Old/Deleted\"\r\n"
                      "A10 APPEND \"Old/Deleted\" (\\Seen) \"04-Mar-1997 10:00:00 +0000\" {" +
                      std::to_string(kSecondSent.size()) + "+}\r\n" + kSecondSent +
                      "\r\nA11 LOGOUT\r\n",
                  SIZE_MAX, true},
        // The connection cut before the first answer.
        UploadRow{"ConnectionLostEndsIt", loggedIn(), 1,
                  "in.store: upload to imaps://mail.example/Old ended (the server closed the "
                  "connection): 0 appended; run the same command again to go on from there\n"
                  "in.store: 0 appended to imaps://mail.example/Old; 2 not: 2 not reached\n",
                  "", bytesOf(loggedIn())}),
    [](const testing::TestParamInfo<UploadRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// Before anything is appended: the connection, TLS, the login, and the
// options. Each refusal is one line naming the host, status 2, and no
// message's byte sent.
struct LoginRow {
  const char* name;
  std::vector<const char*> arguments;  // after "msgextract"
  std::vector<ScriptedChunk> server;
  std::string errors;
  std::string sent;            // everything the client sent
  size_t sentBeforeTls = 0;
  std::vector<std::string> prompts = {};
  int tlsError = 0;
  int secretError = 0;
};
void PrintTo(const LoginRow& row, std::ostream* out) { *out << row.name; }

class ImapLogin : public testing::TestWithParam<LoginRow> {};

TEST_P(ImapLogin, RefusesInOneLine) {
  const LoginRow& row = GetParam();
  MemoryPlatform memory;
  memory.store = makeStore({{kFirst}});
  memory.server = row.server;
  memory.tlsError = row.tlsError;
  memory.tlsWhy = "certificate is for another host";
  memory.secret = "typed";
  memory.secretError = row.secretError;
  memory.commandOutputs["pw"] = "secret\n";
  memory.commandOutputs["token"] = "tok\n";
  memory.commandOutputs["nothing"] = "\n";
  Platform platform = memoryPlatform(memory);
  std::vector<const char*> argv = {"msgextract"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
  EXPECT_EQ(runCommandLine(platform, static_cast<int>(argv.size()), argv.data()), 2);
  EXPECT_EQ(memory.errors, row.errors);
  EXPECT_EQ(memory.clientSent, row.sent);
  EXPECT_EQ(memory.sentBeforeTls, row.sentBeforeTls);
  EXPECT_EQ(memory.prompts, row.prompts);
  EXPECT_FALSE(memory.connectionOpen);
  EXPECT_EQ(memory.errors.find("typed"), std::string::npos);
}

const std::vector<ScriptedChunk> kNoStartTls = {
    {"", "* OK ready\r\n"}, {"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\nA1 OK\r\n"}};
const std::vector<ScriptedChunk> kStartTls = {
    {"", "* OK ready\r\n"},
    {"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\nA1 OK\r\n"},
    {"A2 STARTTLS\r\n", "A2 OK go\r\n"},
    {"A3 CAPABILITY\r\n", kCapabilities + "A3 OK\r\n"},
    {"A4 AUTHENTICATE", "A4 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}};
// Only LOGIN: the password typed on the terminal.
const std::vector<ScriptedChunk> kLoginOnly = {
    {"", "* OK ready\r\n"},
    {"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\nA1 OK\r\n"},
    {"A2 LOGIN", "A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}};
const std::vector<ScriptedChunk> kRefused = {
    {"", "* OK ready\r\n"},
    {"A1 CAPABILITY\r\n", kCapabilities + "A1 OK\r\n"},
    {kAuthenticate, "A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}};

// A token the server does not take: its reasons come as a challenge,
// which the client answers so that the server can say NO.
const std::vector<ScriptedChunk> kTokenRefused = {
    {"", "* OK ready\r\n"},
    {"A1 CAPABILITY\r\n",
     "* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=OAUTHBEARER SASL-IR\r\nA1 OK\r\n"},
    {"A2 AUTHENTICATE OAUTHBEARER", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"},
    {"AQ==\r\n", "A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}};

const char* const kImaps = "imaps://me@mail.example/Old";
const std::string kRefusedLine =
    "msgextract: mail.example: login refused: [AUTHENTICATIONFAILED] Authentication failed.\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ImapLogin,
    testing::Values(
        LoginRow{"StartTlsNotOffered",
                 {"--imap", "imap://me@mail.example/Old", "--password-command", "pw", "s"},
                 kNoStartTls,
                 "msgextract: mail.example: the server does not offer STARTTLS; nothing sent "
                 "in the clear\n",
                 "A1 CAPABILITY\r\n"},
        // The password goes only after the turn to TLS.
        LoginRow{"StartTlsThenLogin",
                 {"--imap", "imap://me@mail.example/Old", "--password-command", "pw", "s"},
                 kStartTls, kRefusedLine,
                 "A1 CAPABILITY\r\nA2 STARTTLS\r\nA3 CAPABILITY\r\n"
                 "A4 AUTHENTICATE PLAIN AG1lAHNlY3JldA==\r\n",
                 28},
        LoginRow{"CertificateRefused",
                 {"--imap", kImaps, "--password-command", "pw", "s"},
                 {{"", "* OK ready\r\n"}},
                 "msgextract: mail.example: TLS: certificate is for another host\n", "", 0, {},
                 kSecureConnectionFailed},
        LoginRow{"PasswordRefused", {"--imap", kImaps, "--password-command", "pw", "s"},
                 kRefused, kRefusedLine, "A1 CAPABILITY\r\n" + kAuthenticate},
        LoginRow{"TokenRefused", {"--imap", kImaps, "--oauth2-command", "token", "s"},
                 kTokenRefused, kRefusedLine,
                 "A1 CAPABILITY\r\nA2 AUTHENTICATE OAUTHBEARER "
                 "bixhPW1lLAFob3N0PW1haWwuZXhhbXBsZQFwb3J0PTk5MwFhdXRoPUJlYXJlciB0b2sBAQ==\r\n"
                 "AQ==\r\n"},
        // A command that gives nothing is named for what it should give.
        LoginRow{"TokenEmpty", {"--imap", kImaps, "--oauth2-command", "nothing", "s"},
                 kTokenRefused, "msgextract: mail.example: the token is empty\n",
                 "A1 CAPABILITY\r\n"},
        LoginRow{"PasswordEmpty", {"--imap", kImaps, "--password-command", "nothing", "s"},
                 kRefused, "msgextract: mail.example: the password is empty\n",
                 "A1 CAPABILITY\r\n"},
        // An answer that ends no command sent is not taken for the one sent.
        LoginRow{"TagOfNoCommand", {"--imap", kImaps, "--password-command", "pw", "s"},
                 {{"", "* OK ready\r\n"},
                  {"A1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA9 OK\r\n"}},
                 "msgextract: mail.example: the server's answer is not IMAP (a tag of no "
                 "command sent)\n",
                 "A1 CAPABILITY\r\n"},
        LoginRow{"PasswordTypedForLogin", {"--imap", kImaps, "s"}, kLoginOnly, kRefusedLine,
                 "A1 CAPABILITY\r\nA2 LOGIN \"me\" \"typed\"\r\n", 0,
                 {"Password for me@mail.example: "}},
        LoginRow{"NoTerminalToAskOn", {"--imap", kImaps, "s"}, kRefused,
                 "msgextract: mail.example: password: no terminal to ask on\n",
                 "A1 CAPABILITY\r\n", 0, {"Password for me@mail.example: "}, 0, kNoTerminal},
        // The line does not repeat the password it refuses.
        LoginRow{"PasswordInTheUrl", {"--imap", "imaps://me:typed@mail.example/Old", "s"}, {},
                 "msgextract: --imap: a password does not belong in the URL: credentials are "
                 "never taken from the command line\n",
                 ""},
        LoginRow{"NotWithAFileFormat", {"--mbox", "--imap", kImaps, "s"}, {},
                 "msgextract: --imap: --imap cannot be used with --eml, --mbox or --maildir "
                 "(see msgextract --help)\n",
                 ""},
        LoginRow{"NotWithAFolder", {"-d", "out", "--imap", kImaps, "s"}, {},
                 "msgextract: --imap: --imap writes no folder: not with -d or -f (see "
                 "msgextract --help)\n",
                 ""},
        LoginRow{"CaFileAlone", {"--ca-file", "ca.pem", "s"}, {},
                 "msgextract: --ca-file: is for --imap alone (see msgextract --help)\n", ""}),
    [](const testing::TestParamInfo<LoginRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// An interrupt at every point of the upload in turn: the run stops with
// its line, which counts exactly the messages the server took whole; the
// session ends with LOGOUT, or, within a message's bytes, with the
// connection closed so that the server drops the part it has.
TEST(ImapInterrupt, AtAnyPointStopsCleanly) {
  bool finished = false;
  bool sawLogout = false;
  bool sawCut = false;
  for (long at = 0; at < 200 && !finished; ++at) {
    SCOPED_TRACE("interrupt at look " + std::to_string(at));
    MemoryPlatform memory;
    memory.store = makeStore({{kFirst}, {kSecond}});
    memory.server = plus(loggedIn(), {{kAppendFirst, "A6 OK done\r\n"},
                                      {kAppendSecond, "A7 OK done\r\n"},
                                      {"LOGOUT\r\n", "* BYE bye\r\nA8 OK\r\n"}});
    memory.commandOutputs["pw"] = "secret\n";
    memory.interruptAt = at;
    Platform platform = memoryPlatform(memory);
    const char* argv[] = {"msgextract", "--imap", "imaps://me@mail.example/Old",
                          "--password-command", "pw", "in.store"};
    int status = runCommandLine(platform, 6, argv);
    EXPECT_FALSE(memory.connectionOpen);
    if (status == 0) {
      finished = true;
      break;
    }
    ASSERT_EQ(status, 128 + 2) << memory.errors;
    size_t whole = occurrences(memory.clientSent, kFirstSent + "\r\n") +
                   occurrences(memory.clientSent, kSecondSent + "\r\n");
    EXPECT_EQ(memory.errors, "msgextract: in.store: interrupted: " + std::to_string(whole) +
                                 " of 2 messages written to imaps://mail.example/Old; run the "
                                 "same command again to finish\n");
    bool loggedOut = memory.clientSent.size() >= 8 &&
                     memory.clientSent.compare(memory.clientSent.size() - 8, 8, "LOGOUT\r\n") == 0;
    // The last APPEND's literal, and what of it (and the CR LF that ends
    // the command) went out.
    const std::string& sent = memory.clientSent;
    size_t header = sent.rfind(" {");
    bool cutInAMessage = false;
    if (header != std::string::npos &&
        sent.find("APPEND", sent.rfind("\nA", header)) != std::string::npos) {
      size_t size = std::stoul(sent.substr(header + 2));
      size_t bytesFrom = sent.find("+}\r\n", header) + 4;
      cutInAMessage = sent.size() - bytesFrom < size + 2;
    }
    // One or the other: a LOGOUT sent while a literal is owed is a piece
    // of the message.
    EXPECT_NE(loggedOut, cutInAMessage) << memory.clientSent;
    sawLogout = sawLogout || loggedOut;
    sawCut = sawCut || cutInAMessage;
  }
  EXPECT_TRUE(finished);
  // Both ends were met on the way.
  EXPECT_TRUE(sawLogout);
  EXPECT_TRUE(sawCut);
}

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// The APPENDs are pipelined within a window: kImapMostInFlight go before
// the first is answered, the next waits for that answer, and the rest
// follow it. A server that answers as soon as it can is read between
// messages; a slow one (whose answers come only to a wait) is waited for
// when the window is full.
class ImapPipeline : public testing::TestWithParam<bool> {};

TEST_P(ImapPipeline, KeepsAWindowOfAppendsInFlight) {
  const int window = kImapMostInFlight;
  const int count = window + 6;
  std::vector<std::vector<std::string>> messages;
  for (int k = 0; k < count; ++k)
    messages.push_back({"Message-ID: <m" + std::to_string(k) + "@x>\n\nbody " +
                        std::to_string(k) + "\n"});
  MemoryPlatform memory;
  memory.slowServer = GetParam();
  memory.store = makeStore(messages);
  auto ok = [](int k) { return "A" + std::to_string(6 + k) + " OK\r\n"; };
  auto ended = [](int k) { return "body " + std::to_string(k) + "\r\n\r\n"; };
  const std::string next = "A" + std::to_string(6 + window) + " APPEND";
  std::string window_answers;
  for (int k = 1; k <= window; ++k)
    window_answers += ok(k);
  std::vector<ScriptedChunk> server =
      plus(loggedIn(), {{ended(window - 1), ok(0)}, {ended(window), window_answers}});
  for (int k = window + 1; k < count; ++k)
    server.push_back({ended(k), ok(k)});
  server.push_back({"LOGOUT\r\n", "* BYE bye\r\nA" + std::to_string(6 + count) + " OK\r\n"});
  memory.server = server;
  memory.commandOutputs["pw"] = "secret\n";
  Platform platform = memoryPlatform(memory);
  const char* argv[] = {"msgextract", "-v", "--imap", "imaps://me@mail.example/Old",
                        "--password-command", "pw", "in.store"};
  EXPECT_EQ(runCommandLine(platform, 7, argv), 0) << memory.errors;
  EXPECT_EQ(memory.errors, "msgextract: in.store: " + std::to_string(count) +
                               " appended to imaps://mail.example/Old\n");
  // What the client had sent when the first answer came: the window, and
  // not one message more.
  ASSERT_GT(memory.sentBeforeChunk.size(), loggedIn().size());
  std::string beforeFirstAnswer =
      memory.clientSent.substr(0, memory.sentBeforeChunk[loggedIn().size()]);
  EXPECT_NE(beforeFirstAnswer.find("body " + std::to_string(window - 1) + "\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(beforeFirstAnswer.find(next), std::string::npos);
  EXPECT_NE(memory.clientSent.find("body " + std::to_string(count - 1) + "\r\n\r\nA" +
                                   std::to_string(6 + count) + " LOGOUT\r\n"),
            std::string::npos);
  EXPECT_FALSE(memory.connectionOpen);
}

INSTANTIATE_TEST_SUITE_P(Servers, ImapPipeline, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "slow" : "prompt");
                         });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// A folder in another script: spelt in UTF-8 once the server has enabled
// UTF8=ACCEPT, else in modified UTF-7; and the messages go to it as spelt.
struct ScriptRow {
  const char* name;
  std::string capabilities;
  std::vector<ScriptedChunk> beforeList;  // after the second CAPABILITY
  std::string spelt;                       // the folder, as the server sees it
};
void PrintTo(const ScriptRow& row, std::ostream* out) { *out << row.name; }

class ImapFolderScript : public testing::TestWithParam<ScriptRow> {};

TEST_P(ImapFolderScript, NamesTheFolderAsTheServerTakesIt) {
  const ScriptRow& row = GetParam();
  MemoryPlatform memory;
  memory.store = makeStore({{kFirst}});
  const std::string caps = "* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR LITERAL+ " +
                           row.capabilities + "\r\n";
  int list = 4 + static_cast<int>(row.beforeList.size());
  auto tag = [](int n) { return "A" + std::to_string(n); };
  std::vector<ScriptedChunk> server = {{"", "* OK ready\r\n"},
                                       {"A1 CAPABILITY\r\n", caps + "A1 OK\r\n"},
                                       {kAuthenticate, "A2 OK\r\n"},
                                       {"A3 CAPABILITY\r\n", caps + "A3 OK\r\n"}};
  server.insert(server.end(), row.beforeList.begin(), row.beforeList.end());
  const std::string select = tag(list + 1) + " SELECT \"Alt/" + row.spelt + "\"\r\n";
  const std::string append = tag(list + 2) + " APPEND \"Alt/" + row.spelt + "\" (\\Seen)";
  server = plus(server, {{tag(list) + " LIST \"\" \"\"\r\n",
                          "* LIST (\\Noselect) \"/\" \"\"\r\n" + tag(list) + " OK\r\n"},
                         {select, "* 0 EXISTS\r\n" + tag(list + 1) + " OK\r\n"},
                         {append, tag(list + 2) + " OK\r\n"},
                         {"LOGOUT\r\n", "* BYE\r\n" + tag(list + 3) + " OK\r\n"}});
  memory.server = server;
  memory.commandOutputs["pw"] = "secret\n";
  Platform platform = memoryPlatform(memory);
  const char* argv[] = {"msgextract", "-v", "--imap",
                        "imaps://me@mail.example/Alt/\xC3\x9C" "ber \xE6\x97\xA5\xE6\x9C\xAC",
                        "--password-command", "pw", "in.store"};
  EXPECT_EQ(runCommandLine(platform, 7, argv), 0) << memory.errors;
  EXPECT_NE(memory.clientSent.find(select), std::string::npos) << memory.clientSent;
  EXPECT_NE(memory.clientSent.find(append), std::string::npos) << memory.clientSent;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ImapFolderScript,
    testing::Values(
        ScriptRow{"ModifiedUtf7", "", {}, "&ANw-ber &ZeVnLA-"},
        ScriptRow{"Utf8Enabled", "ENABLE UTF8=ACCEPT",
                  {{"A4 ENABLE UTF8=ACCEPT\r\n", "* ENABLED UTF8=ACCEPT\r\nA4 OK\r\n"}},
                  "\xC3\x9C" "ber \xE6\x97\xA5\xE6\x9C\xAC"},
        // Offered, and not enabled after all: modified UTF-7 still.
        ScriptRow{"Utf8OfferedNotEnabled", "ENABLE UTF8=ACCEPT",
                  {{"A4 ENABLE UTF8=ACCEPT\r\n", "A4 OK\r\n"}}, "&ANw-ber &ZeVnLA-"}),
    [](const testing::TestParamInfo<ScriptRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// Two messages of one Message-ID: the second is skipped only once the
// server has taken the first; refused (or never answered), the first is
// not in the folder, and the second goes. The answer may come between the
// two (a prompt server) or only when the client waits for it (a slow one).
struct DuplicateRow {
  const char* name;
  bool slow;
  std::string firstAnswer;
  bool secondSent;
  std::string errors;
};
void PrintTo(const DuplicateRow& row, std::ostream* out) { *out << row.name; }

class ImapDuplicate : public testing::TestWithParam<DuplicateRow> {};

TEST_P(ImapDuplicate, GoesOnceAndOnlyOnceTheFirstIsTaken) {
  const DuplicateRow& row = GetParam();
  const std::string head = "Message-ID: <same@x>\nDate: Mon, 03 Mar 1997 08:14:02 +0000\n\n";
  const std::string headSent =
      "Message-ID: <same@x>\r\nDate: Mon, 03 Mar 1997 08:14:02 +0000\r\n\r\n";
  const std::string first = appendOf(6, "03-Mar-1997 08:14:02 +0000", headSent + "one\r\n");
  const std::string second =
      appendOf(7, "03-Mar-1997 08:14:02 +0000", headSent + "the other\r\n");
  MemoryPlatform memory;
  memory.slowServer = row.slow;
  memory.store = makeStore({{head + "one\n"}, {head + "the other\n"}});
  std::vector<ScriptedChunk> server = plus(loggedIn(), {{first, row.firstAnswer}});
  int logout = 7;
  if (row.secondSent) {
    server.push_back({second, "A7 OK\r\n"});
    logout = 8;
  }
  server.push_back({"LOGOUT\r\n", "* BYE\r\nA" + std::to_string(logout) + " OK\r\n"});
  memory.server = server;
  memory.commandOutputs["pw"] = "secret\n";
  Platform platform = memoryPlatform(memory);
  const char* argv[] = {"msgextract", "-v", "--imap", "imaps://me@mail.example/Old",
                        "--password-command", "pw", "in.store"};
  runCommandLine(platform, 7, argv);
  EXPECT_EQ(memory.errors, row.errors);
  EXPECT_EQ(memory.clientSent.find(second) != std::string::npos, row.secondSent)
      << memory.clientSent;
}

const std::string kTooBig = "A6 NO [TOOBIG] too big\r\n";
const std::string kFirstRefused =
    "msgextract: in.store: message 0 (in imaps://mail.example/Old): [TOOBIG] too big\n"
    "msgextract: in.store: 1 appended to imaps://mail.example/Old; 1 not: 1 could not be "
    "written (named above)\n";
const std::string kSecondThere =
    "msgextract: in.store: 1 appended to imaps://mail.example/Old; 1 was already there\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, ImapDuplicate,
    testing::Values(DuplicateRow{"TakenPrompt", false, "A6 OK\r\n", false, kSecondThere},
                    DuplicateRow{"TakenSlow", true, "A6 OK\r\n", false, kSecondThere},
                    DuplicateRow{"RefusedPrompt", false, kTooBig, true, kFirstRefused},
                    DuplicateRow{"RefusedSlow", true, kTooBig, true, kFirstRefused}),
    [](const testing::TestParamInfo<DuplicateRow>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace msgextract

namespace msgextract {
namespace {

// A message cut short in the store (zeros for what it lacks) and then
// refused by the server: counted once, as not written, with both lines.
TEST(ImapLateRefusal, OfACutMessageCountsItOnceAsNotWritten) {
  StoreWriter w = newStore();
  uint32_t entry = addRecord(w, 0);
  addIndex(w, {{entry}});
  addCutBody(w, entry, "Subject: cut\n\nmore than the store holds", 10);
  MemoryPlatform memory;
  memory.store = w.bytes;
  memory.server = plus(loggedIn(), {{"A6 APPEND", "A6 NO [TOOBIG] too big\r\n"},
                                    {"A7 LOGOUT\r\n", "* BYE\r\nA7 OK\r\n"}});
  memory.commandOutputs["pw"] = "secret\n";
  Platform platform = memoryPlatform(memory);
  const char* argv[] = {"msgextract", "-v", "--imap", "imaps://me@mail.example/Old",
                        "--password-command", "pw", "in.store"};
  EXPECT_EQ(runCommandLine(platform, 7, argv), 1);
  EXPECT_EQ(memory.errors,
            "msgextract: in.store: message 0 (in imaps://mail.example/Old): body data past "
            "end of store\n"
            "msgextract: in.store: message 0 (in imaps://mail.example/Old): [TOOBIG] too big\n"
            "msgextract: in.store: 0 appended to imaps://mail.example/Old; 1 not: 1 could "
            "not be written (named above)\n");
}

}  // namespace
}  // namespace msgextract
