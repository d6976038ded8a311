/*
 * Checks the conversion of folder names between UTF-8 and IMAP's modified UTF-7, and the building
 * of the name a server is given for a folder path. The converters take bytes with a length, write
 * a NUL-terminated result into the caller's room and report its length without the NUL. On refusal
 * they return false with a length of 0. serverFolderName instead returns null on success and a
 * reason otherwise, after swapping '/' for the server's delimiter and encoding the name unless
 * UTF-8 is in use.
 */
#include <gtest/gtest.h>

#include <string>

#include "imap/folder_name.h"

namespace msgextract {
namespace {

const unsigned char* bytesOf(const std::string& text) {
  // The pointer is into the string's own storage, so the string must outlive its use.
  return reinterpret_cast<const unsigned char*>(text.data());
}

struct NamePair {
  std::string utf8;
  std::string utf7;  // RFC 3501's example, the rest worked out apart
};

class ImapFolderNames : public testing::TestWithParam<NamePair> {};

TEST_P(ImapFolderNames, GoBothWays) {
  const NamePair& c = GetParam();
  char out[256];
  size_t written = 99;
  ASSERT_TRUE(utf8ToModifiedUtf7(bytesOf(c.utf8), c.utf8.size(), out, sizeof out, &written));
  EXPECT_EQ(std::string(out, written), c.utf7);
  // The terminator sits just past the reported length, so it takes one byte of the room without
  // being counted.
  EXPECT_EQ(out[written], 0);
  ASSERT_TRUE(modifiedUtf7ToUtf8(bytesOf(c.utf7), c.utf7.size(), out, sizeof out, &written));
  EXPECT_EQ(std::string(out, written), c.utf8);
  EXPECT_EQ(out[written], 0);
}

// The bits come from 16-bit units, 6 to a character. One unit needs 3 characters with 2 zero bits
// over, two need 6 with 4 over, and three fill 8 exactly. A plain '&' is written "&-" because it
// otherwise opens an encoded run.
INSTANTIATE_TEST_SUITE_P(
    ImapNames, ImapFolderNames,
    testing::Values(
        NamePair{"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                 "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        NamePair{"INBOX", "INBOX"}, NamePair{"", ""},
        NamePair{"Entw\xC3\xBCrfe", "Entw&APw-rfe"}, NamePair{"a&b", "a&-b"},
        NamePair{"&&", "&-&-"},
        // One, two and three characters: each way the bits can end.
        NamePair{"\xC3\x84", "&AMQ-"}, NamePair{"\xC3\x84\xC3\x96", "&AMQA1g-"},
        NamePair{"\xC3\x84\xC3\x96\xC3\x9C", "&AMQA1gDc-"},
        NamePair{"Bo\xC3\xAEte d'envoi", "Bo&AO4-te d'envoi"},
        NamePair{"\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB7\xD0\xB8\xD0\xBD\xD0\xB0",
                 "&BBoEPgRABDcEOAQ9BDA-"},
        NamePair{"\xF0\x9F\x98\x80", "&2D3eAA-"},  // beyond U+FFFF: a surrogate pair
        NamePair{"\t", "&AAk-"}));                   // a control character is encoded

TEST(ImapFolderNameRefused, UTF8ThatIsNotIsRefused) {
  // In order: a sequence cut short, an overlong form of '/', an encoded surrogate, a value past
  // U+10FFFF, a byte UTF-8 never uses, and a continuation byte with nothing before it.
  const std::string bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                             "a\x80"};
  for (const std::string& name : bad) {
    char out[64];
    size_t written = 99;
    EXPECT_FALSE(utf8ToModifiedUtf7(bytesOf(name), name.size(), out, sizeof out, &written))
        << testing::PrintToString(name);
    EXPECT_EQ(written, 0u);
  }
}

TEST(ImapFolderNameRefused, ModifiedUtf7ThatIsNotIsRefused) {
  // In "&AMR-" the 18 bits hold one 16-bit unit and end in 01, where "&AMQ-" ends in 00.
  const std::string bad[] = {
      "&AMQ",       // no '-'
      "&-&",        // an '&' at the end
      "&AM-",       // too few bits for a character
      "&AMR-",      // bits left over that are not zero
      "&2D0-",      // a high surrogate alone
      "&3gA-",      // a low surrogate alone
      "&2D3YPQ-",   // two high surrogates
      "&AM?-",      // not in the alphabet
      "&AM/-",      // '/' is ',' here
      "Entw\xC3\xBCrfe",  // 8-bit bytes
      "a\tb",
  };
  for (const std::string& name : bad) {
    char out[64];
    size_t written = 99;
    EXPECT_FALSE(modifiedUtf7ToUtf8(bytesOf(name), name.size(), out, sizeof out, &written))
        << name;
    EXPECT_EQ(written, 0u);
  }
}

TEST(ImapFolderNameRoom, AResultThatDoesNotFitIsRefusedWithinTheRoom) {
  std::string name = "\xE5\x8F\xB0\xE5\x8C\x97";  // "&U,BTFw-", 8 bytes
  char out[16];
  size_t written;
  // 8 characters and the NUL fit in 9 exactly; with 8 below, only the NUL is left without a place.
  EXPECT_TRUE(utf8ToModifiedUtf7(bytesOf(name), name.size(), out, 9, &written));
  // The successful call put its NUL at out[8], so the marks are laid again before that byte is
  // checked.
  memset(out, '#', sizeof out);
  EXPECT_FALSE(utf8ToModifiedUtf7(bytesOf(name), name.size(), out, 8, &written));
  EXPECT_EQ(out[8], '#');
  std::string utf7 = "&U,BTFw-";
  // The way back gives 6 bytes of UTF-8, so 7 is the least room that works.
  EXPECT_TRUE(modifiedUtf7ToUtf8(bytesOf(utf7), utf7.size(), out, 7, &written));
  memset(out, '#', sizeof out);
  EXPECT_FALSE(modifiedUtf7ToUtf8(bytesOf(utf7), utf7.size(), out, 6, &written));
  EXPECT_EQ(out[6], '#');
}

struct ServerName {
  const char* folder;
  // 0 stands for a server without folder levels, where a single-level name such as INBOX still
  // works.
  char delimiter;
  bool utf8;
  const char* name;    // or null when refused
  const char* reason;  // a part of the reason
};

class ImapServerFolderName : public testing::TestWithParam<ServerName> {};

TEST_P(ImapServerFolderName, LevelsTakeTheServersDelimiterAndEncoding) {
  const ServerName& c = GetParam();
  char out[64];
  size_t written = 0;
  const char* why = serverFolderName(c.folder, c.delimiter, c.utf8, out, sizeof out, &written);
  if (c.name) {
    ASSERT_EQ(why, nullptr) << why;
    EXPECT_EQ(std::string(out, written), c.name);
  } else {
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
  }
}

// With '.' as delimiter, "2024.01" would turn into two levels on the server, so it is refused
// rather than sent. The 64-character name fails because the room of 64 must also hold the NUL.
INSTANTIATE_TEST_SUITE_P(
    ImapNames, ImapServerFolderName,
    testing::Values(
        ServerName{"Archive/2024", '/', false, "Archive/2024", nullptr},
        ServerName{"Archive/2024", '.', false, "Archive.2024", nullptr},
        ServerName{"Archiv/Entw\xC3\xBCrfe", '.', false, "Archiv.Entw&APw-rfe", nullptr},
        ServerName{"Archiv/Entw\xC3\xBCrfe", '.', true, "Archiv.Entw\xC3\xBCrfe", nullptr},
        ServerName{"INBOX", 0, false, "INBOX", nullptr},
        ServerName{"Archive/2024.01", '.', false, nullptr, "separates levels"},
        ServerName{"Archive/2024", 0, false, nullptr, "no folders within folders"},
        ServerName{"\xC3", '/', true, nullptr, "not UTF-8"},
        ServerName{"\xC3", '/', false, nullptr, "not UTF-8"},
        ServerName{"0123456789012345678901234567890123456789012345678901234567890123", '/', true,
                   nullptr, "too long"}));

}  // namespace
}  // namespace msgextract
