/*
 * Turns raw server lines into parsed IMAP responses and checks the fields field by field. Each
 * test goes through parse(), which lets the stream reader assemble one complete response, literals
 * included, and then gives it to parseImapResponse, whose null result means accepted. Three
 * parameterised suites share that path: well-formed responses that each bring their own check,
 * bracketed status codes compared through one table, and malformed responses that the reader lets
 * through and the parser has to refuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imap/response.h"
#include "imap/tag.h"

namespace msgextract {
namespace {

// Goes by the stored length and not by a terminating zero, so a span that ends in the middle of a
// line is copied exactly.
std::string textOf(const ImapSpan& span) {
  return std::string(reinterpret_cast<const char*>(span.bytes), span.length);
}

// A string whose bytes were not kept becomes a note with its announced size, so comparing it with
// expected text fails with a readable message instead of reading bytes that are not there.
std::string textOf(const ImapString& string) {
  return string.held ? std::string(reinterpret_cast<const char*>(string.bytes), string.length)
                     : "(not held: " + std::to_string(string.size) + ")";
}

// The first response of `stream` through the reader (a small hold limit,
// so a literal of more than 40 bytes is not held), and parseImapResponse's
// verdict on it.
struct Parsed {
  // The reader assembles the response in this memory, so it lives beside the parsed fields, which
  // the tests still read after parse() has returned and its reader is gone.
  std::vector<unsigned char> buffer;
  ImapResponse response;
  // Null when the response was accepted, otherwise the parser's message.
  const char* fault;
};

// Fills an out-parameter and returns nothing because the fatal ASSERT macros can only be used in
// functions that return void.
void parse(const std::string& stream, Parsed& parsed) {
  parsed.buffer.assign(kImapReaderRoom, 0);
  ImapReader reader;
  // The reader gets the real room and line limit; just the hold limit is lowered to 40, so short
  // test lines can reach both sides of it: the 21-byte header in "fetch" is held, the 41-byte one
  // in "fetchHeaderNotHeld" is not.
  startImapReader(reader, parsed.buffer.data(), parsed.buffer.size(), kImapLineLimit, 40);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  size_t at = 0;
  ImapEvent event;
  // One call gives at most one event and may take just part of the bytes, so the rest is offered
  // again from `at`. Pieces of a literal that is not held are passed over here, and reading goes
  // on to the response itself. The test comes after the call because `event` has no value before
  // it; the check on `at` ends the loop when the stream runs out before a response is whole.
  do {
    at += readImap(reader, bytes + at, stream.size() - at, &event);
    // A fault from the reader fails the test at once, so a fault recorded in `parsed` is the
    // parser's own. The malformed cases must therefore still be streams the reader accepts.
    ASSERT_NE(event.kind, kImapFault);
  } while (event.kind != kImapResponseReady && at < stream.size());
  ASSERT_EQ(event.kind, kImapResponseReady) << stream;
  parsed.fault = parseImapResponse(event.response, &parsed.response);
}

// One response and what must be true of it. The name becomes part of the test's name, so it has to
// be unique in the suite and made of letters, digits or underscores.
struct Case {
  const char* name;
  std::string stream;
  std::function<void(const ImapResponse&)> check;
};

class ImapResponses : public testing::TestWithParam<Case> {};

TEST_P(ImapResponses, AreReadAsTheyStand) {
  Parsed parsed;
  parse(GetParam().stream, parsed);
  // Checked before the case's own expectations, which are written for an accepted response. The
  // message is streamed only when the assertion fails, and the pointer is not null then.
  ASSERT_EQ(parsed.fault, nullptr) << parsed.fault;
  GetParam().check(parsed.response);
}

// Each stream must end its line with CR LF, and a literal's number counts bytes, not characters:
// {9} in "listLiteralNameInUtf8" is 4 for "Entw", 2 for the encoded letter and 3 for "rfe". Too
// small or too large a number moves the point where the reader goes back to reading line text.
INSTANTIATE_TEST_SUITE_P(
    ImapParsed, ImapResponses,
    testing::Values(
        Case{"taggedWithAppendUid", "A12 OK [APPENDUID 38505 3955] APPEND completed\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.kind, kImapTagged);
               EXPECT_TRUE(isImapTag(r.tag.bytes, r.tag.length, 12));
               // The whole tag has to match: "A1" is a prefix of "A12" but belongs to another
               // command.
               EXPECT_FALSE(isImapTag(r.tag.bytes, r.tag.length, 1));
               EXPECT_EQ(r.state, kImapOk);
               EXPECT_EQ(r.code.kind, kImapCodeAppendUid);
               EXPECT_EQ(r.code.uidValidity, 38505u);
               EXPECT_EQ(r.code.uid, 3955u);
               EXPECT_EQ(textOf(r.text), "APPEND completed");
             }},
        Case{"multiAppendUids", "A3 OK [APPENDUID 7 20:22] done\r\n",
             [](const ImapResponse& r) {
               // For a range the first identifier is taken, here 20 of 20:22; the arguments keep
               // the whole text for a caller that needs the others.
               EXPECT_EQ(r.code.uid, 20u);
               EXPECT_EQ(textOf(r.code.arguments), "7 20:22");
             }},
        Case{"taggedNoWithoutCode", "a7 no go away\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.kind, kImapTagged);
               // The tag is kept in the case it was sent in, while the state "no" is recognised in
               // lower case too.
               EXPECT_EQ(textOf(r.tag), "a7");
               EXPECT_EQ(r.state, kImapNo);
               EXPECT_EQ(r.code.kind, kImapCodeNone);
               EXPECT_EQ(textOf(r.text), "go away");
             }},
        Case{"greetingWithCapabilities",
             "* OK [CAPABILITY IMAP4rev1 LITERAL+ SASL-IR AUTH=PLAIN auth=xoauth2] ready\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.kind, kImapUntagged);
               EXPECT_EQ(r.data, kImapStatusData);
               EXPECT_EQ(r.state, kImapOk);
               EXPECT_EQ(r.code.kind, kImapCodeCapability);
               // Capabilities inside a status code fill the same fields as a CAPABILITY response
               // does. This assertion is fatal, so the flags are not looked at when none were
               // read.
               ASSERT_TRUE(r.hasCapabilities);
               EXPECT_TRUE(r.capabilities.imap4rev1);
               EXPECT_TRUE(r.capabilities.literalPlus);
               EXPECT_TRUE(r.capabilities.saslIr);
               EXPECT_TRUE(r.capabilities.authPlain);
               EXPECT_TRUE(r.capabilities.authXoauth2);
               EXPECT_FALSE(r.capabilities.authOauthBearer);
               EXPECT_FALSE(r.capabilities.startTls);
               EXPECT_EQ(textOf(r.text), "ready");
             }},
        Case{"capabilityData",
             "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED AUTH=OAUTHBEARER LITERAL- "
             "UTF8=ACCEPT ENABLE MULTIAPPEND UIDPLUS APPENDLIMIT=35651584 X-UNKNOWN\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapCapabilityData);
               const ImapCapabilities& c = r.capabilities;
               EXPECT_TRUE(c.startTls && c.loginDisabled && c.authOauthBearer && c.literalMinus &&
                           c.utf8Accept && c.enable && c.multiAppend && c.uidPlus);
               // LITERAL- must not count as LITERAL+, and the unknown X-UNKNOWN is passed over
               // without a fault.
               EXPECT_FALSE(c.literalPlus || c.saslIr || c.authPlain);
               EXPECT_TRUE(c.hasAppendLimit);
               EXPECT_EQ(c.appendLimit, 35651584u);
             }},
        Case{"imap4rev2TakesItsExtensionsIn", "* CAPABILITY IMAP4rev2 APPENDLIMIT\r\n",
             [](const ImapResponse& r) {
               // None of these four is named in the line; IMAP4rev2 alone switches them on.
               EXPECT_TRUE(r.capabilities.saslIr && r.capabilities.literalMinus &&
                           r.capabilities.enable && r.capabilities.uidPlus);
               // APPENDLIMIT without "=number" gives no figure, so it must not look like a limit
               // of some value.
               EXPECT_FALSE(r.capabilities.hasAppendLimit);
             }},
        Case{"enabled", "* ENABLED UTF8=ACCEPT\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapEnabledData);
               EXPECT_TRUE(r.utf8Enabled);
             }},
        Case{"enabledNothing", "* ENABLED\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapEnabledData);
               EXPECT_FALSE(r.utf8Enabled);
             }},
        Case{"bye", "* BYE [UNAVAILABLE] shutting down\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.state, kImapBye);
               EXPECT_EQ(r.code.kind, kImapCodeUnavailable);
             }},
        Case{"preauth", "* PREAUTH hello\r\n",
             [](const ImapResponse& r) { EXPECT_EQ(r.state, kImapPreauth); }},
        Case{"continuation", "+ dXNlcg==\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.kind, kImapContinuation);
               EXPECT_EQ(textOf(r.text), "dXNlcg==");
             }},
        Case{"bareContinuation", "+\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.kind, kImapContinuation);
               // A "+" with no space or text after it is accepted and gives an empty text, not a
               // fault.
               EXPECT_EQ(r.text.length, 0u);
             }},
        Case{"list", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapListData);
               EXPECT_EQ(r.list.flags, uint32_t(kImapListHasNoChildren));
               EXPECT_EQ(r.list.delimiter, '/');
               EXPECT_EQ(textOf(r.list.name), "INBOX");
             }},
        Case{"listFlagsAnyCaseAndAnAtom", "* LIST (\\noselect \\HasChildren \\X) \".\" Archive\r\n",
             [](const ImapResponse& r) {
               // Flags match in either case, and the unknown \X adds no bit.
               EXPECT_EQ(r.list.flags, uint32_t(kImapListNoSelect | kImapListHasChildren));
               EXPECT_EQ(r.list.delimiter, '.');
               EXPECT_EQ(textOf(r.list.name), "Archive");
             }},
        Case{"listWithoutDelimiter", "* LIST () NIL \"Entw&APw-rfe\"\r\n",
             [](const ImapResponse& r) {
               // A NIL delimiter is stored as 0. The name stays in the encoded form the server
               // sent; "&APw-" is not decoded at this level.
               EXPECT_EQ(r.list.delimiter, 0);
               EXPECT_EQ(textOf(r.list.name), "Entw&APw-rfe");
             }},
        Case{"listEscapes", "* LIST () \"\\\\\" \"a\\\"b\\\\c\"\r\n",
             [](const ImapResponse& r) {
               // Once the C++ escapes are taken away, the server sends "\\" and "a\"b\\c";
               // removing the quoting backslashes leaves one backslash as delimiter and the five
               // characters a"b\c as the name.
               EXPECT_EQ(r.list.delimiter, '\\');
               EXPECT_EQ(textOf(r.list.name), "a\"b\\c");
             }},
        Case{"listLiteralNameInUtf8", "* LIST () \"/\" {9}\r\nEntw\xC3\xBCrfe\r\n",
             [](const ImapResponse& r) { EXPECT_EQ(textOf(r.list.name), "Entw\xC3\xBCrfe"); }},
        Case{"listExtended", "* LIST (\\Subscribed) \"/\" x (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
             [](const ImapResponse& r) { EXPECT_EQ(textOf(r.list.name), "x"); }},
        Case{"exists", "* 23 EXISTS\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapExistsData);
               EXPECT_EQ(r.number, 23u);
             }},
        Case{"otherData", "* 3 RECENT\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapOtherData);
               // A response that is not singled out is still accepted, and its name is kept so
               // that it can be told apart.
               EXPECT_EQ(textOf(r.dataName), "RECENT");
             }},
        Case{"flagsData", "* FLAGS (\\Answered \\Seen)\r\n",
             [](const ImapResponse& r) { EXPECT_EQ(r.data, kImapOtherData); }},
        Case{"fetch",
             "* 12 FETCH (UID 42 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 "
             "BODY[HEADER.FIELDS (MESSAGE-ID)] {21}\r\nMessage-ID: <a@b>\r\n\r\n)\r\n",
             [](const ImapResponse& r) {
               EXPECT_EQ(r.data, kImapFetchData);
               const ImapFetch& f = r.fetch;
               EXPECT_EQ(f.sequence, 12u);
               EXPECT_TRUE(f.hasUid && f.hasInternalDate && f.hasSize && f.hasHeader);
               EXPECT_EQ(f.uid, 42u);
               // Seconds since 1970 in UTC. The offset is taken away from the local time: 02:44:25
               // at -0700 is 09:44:25 UTC, which is 9694 days and 35065 seconds, or 837596665.
               EXPECT_EQ(f.internalDate, 837596665);
               EXPECT_EQ(f.size, 4286u);
               EXPECT_EQ(textOf(f.header), "Message-ID: <a@b>\r\n\r\n");
             }},
        // In another order, among items not asked for, the section echoed
        // in the server's own way.
        Case{"fetchOtherwise",
             "* 1 FETCH (FLAGS (\\Seen $X) MODSEQ (9) body[header.fields (\"Message-ID\")] "
             "\"\" RFC822.SIZE 5000000000 UID 4294967295 BODY[TEXT]<0> NIL "
             "INTERNALDATE \" 1-Jan-1970 00:00:00 +0000\")\r\n",
             [](const ImapResponse& r) {
               const ImapFetch& f = r.fetch;
               // The largest 32-bit value is still a valid UID, whereas the size below needs more
               // than 32 bits.
               EXPECT_EQ(f.uid, 4294967295u);
               EXPECT_EQ(f.size, 5000000000u);
               // The day is padded with a space instead of a zero, and the epoch itself is a
               // proper date, which is why presence has a flag of its own and is not read from a
               // zero.
               EXPECT_EQ(f.internalDate, 0);
               EXPECT_TRUE(f.hasHeader);
               // An empty quoted header is held with length 0, unlike NIL in the next case. The
               // NIL of BODY[TEXT] later in the line must not replace it.
               EXPECT_TRUE(f.header.held);
               EXPECT_EQ(f.header.length, 0u);
             }},
        Case{"fetchHeaderNil", "* 1 FETCH (UID 1 BODY[HEADER.FIELDS (MESSAGE-ID)] NIL)\r\n",
             [](const ImapResponse& r) {
               EXPECT_TRUE(r.fetch.hasHeader);
               EXPECT_TRUE(r.fetch.header.nil);
             }},
        Case{"fetchHeaderNot", "* 1 FETCH (BODY[HEADER.FIELDS.NOT (MESSAGE-ID)] \"x\")\r\n",
             [](const ImapResponse& r) { EXPECT_FALSE(r.fetch.hasHeader); }},
        Case{"fetchHeaderNotHeld",
             "* 1 FETCH (BODY[HEADER.FIELDS (MESSAGE-ID)] {41}\r\n"
             "Message-ID: <012345678901234567801@x>\r\n\r\n UID 9)\r\n",
             [](const ImapResponse& r) {
               // At 41 bytes the literal is one over the limit given in parse(), so just its size
               // remains. The UID after it shows that the parser finds its way past a literal
               // whose bytes are absent.
               EXPECT_FALSE(r.fetch.header.held);
               EXPECT_EQ(r.fetch.header.size, 41u);
               EXPECT_EQ(r.fetch.uid, 9u);
             }}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The line is written without its line end, which the test adds. `name` is expected as the server
// spelled it, and `arguments` is "" when the code has none.
struct CodeCase {
  const char* line;
  ImapCodeKind kind;
  const char* name;
  const char* arguments;
};

class ImapResponseCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(ImapResponseCodes, AreKnownByNameOrKeptByName) {
  Parsed parsed;
  parse(std::string(GetParam().line) + "\r\n", parsed);
  ASSERT_EQ(parsed.fault, nullptr) << parsed.fault;
  EXPECT_EQ(parsed.response.code.kind, GetParam().kind);
  EXPECT_EQ(textOf(parsed.response.code.name), GetParam().name);
  EXPECT_EQ(textOf(parsed.response.code.arguments), GetParam().arguments);
  // Every line ends in "text", so this shows where the code was taken to end. With [X-WEIRD 1
  // "a]b" 2] the bracket inside the quotes must not close it, or the rest would turn up here.
  EXPECT_EQ(textOf(parsed.response.text), "text");
}

INSTANTIATE_TEST_SUITE_P(
    ImapCodes, ImapResponseCodes,
    testing::Values(
        CodeCase{"A1 NO [TRYCREATE] text", kImapCodeTryCreate, "TRYCREATE", ""},
        CodeCase{"A1 NO [trycreate] text", kImapCodeTryCreate, "trycreate", ""},
        CodeCase{"A1 NO [TOOBIG] text", kImapCodeTooBig, "TOOBIG", ""},
        CodeCase{"A1 NO [LIMIT] text", kImapCodeLimit, "LIMIT", ""},
        CodeCase{"A1 NO [OVERQUOTA] text", kImapCodeOverQuota, "OVERQUOTA", ""},
        CodeCase{"A1 NO [AUTHENTICATIONFAILED] text", kImapCodeAuthenticationFailed,
                 "AUTHENTICATIONFAILED", ""},
        CodeCase{"A1 NO [ALREADYEXISTS] text", kImapCodeAlreadyExists, "ALREADYEXISTS", ""},
        CodeCase{"A1 NO [NONEXISTENT] text", kImapCodeNonExistent, "NONEXISTENT", ""},
        CodeCase{"A1 NO [PRIVACYREQUIRED] text", kImapCodePrivacyRequired, "PRIVACYREQUIRED", ""},
        CodeCase{"A1 OK [READ-WRITE] text", kImapCodeReadWrite, "READ-WRITE", ""},
        CodeCase{"* OK [ALERT] text", kImapCodeAlert, "ALERT", ""},
        CodeCase{"* OK [UIDVALIDITY 3857529045] text", kImapCodeUidValidity, "UIDVALIDITY",
                 "3857529045"},
        CodeCase{"* OK [PERMANENTFLAGS (\\Seen \\*)] text", kImapCodePermanentFlags,
                 "PERMANENTFLAGS", "(\\Seen \\*)"},
        CodeCase{"* OK [X-WEIRD 1 \"a]b\" 2] text", kImapCodeOther, "X-WEIRD", "1 \"a]b\" 2"},
        CodeCase{"* NO [WEBALERT https://x.example/] text", kImapCodeOther, "WEBALERT",
                 "https://x.example/"}));

class ImapResponseFaults : public testing::TestWithParam<std::string> {};

TEST_P(ImapResponseFaults, AreSaid) {
  Parsed parsed;
  parse(GetParam(), parsed);
  // Any fault will do; the wording is left open, so messages can change without touching these
  // cases.
  EXPECT_NE(parsed.fault, nullptr);
}

// Several of these sit next to an accepted form: NIL is allowed as delimiter but not as name, a
// delimiter is one character and not "ab", and 99999999999 does not fit in 32 bits. "{3} x" is not
// at the end of its line, so the reader leaves it as plain text and the parser meets it there.
INSTANTIATE_TEST_SUITE_P(
    ImapFaults, ImapResponseFaults,
    testing::Values("\r\n", "A1\r\n", "A1 MAYBE so\r\n", "A1 BYE\r\n", "*\r\n", "* \r\n",
                    "* OK [ALERT text\r\n", "* OK [] text\r\n", "A1 OK [APPENDUID x 1] t\r\n",
                    "* 99999999999 EXISTS\r\n", "* 1 FETCH UID 1\r\n",
                    "* 1 FETCH (UID x)\r\n", "* 1 FETCH (UID 1\r\n",
                    "* 1 FETCH (UID 99999999999)\r\n",
                    "* 1 FETCH (INTERNALDATE \"31-Feb-2000 00:00:00 +0000\")\r\n",
                    "* 1 FETCH (BODY[HEADER.FIELDS (A) \"x\")\r\n",
                    "* 1 FETCH (BODY[HEADER.FIELDS (A)] {3} x)\r\n",
                    "* 1 FETCH (FLAGS (\\Seen)\r\n", "* 1 FETCH (X \"open)\r\n",
                    "* LIST (\\X) \"ab\" x\r\n", "* LIST () \"/\" NIL\r\n",
                    "* LIST (\\X \"/\" x\r\n", "* LIST () \"/\"\r\n"));

}  // namespace
}  // namespace msgextract
