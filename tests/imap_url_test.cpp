#include <gtest/gtest.h>

#include <string>

#include "imap/url.h"

namespace msgextract {
namespace {

struct GoodUrl {
  const char* text;
  ImapSecurity security;
  const char* user;
  const char* host;
  bool ipv6;
  int port;
  const char* folder;
};

class ImapUrlGood : public testing::TestWithParam<GoodUrl> {};

TEST_P(ImapUrlGood, IsReadIntoItsParts) {
  const GoodUrl& c = GetParam();
  ImapUrl url;
  const char* why = parseImapUrl(c.text, &url);
  ASSERT_EQ(why, nullptr) << why;
  EXPECT_EQ(url.security, c.security);
  EXPECT_STREQ(url.user, c.user);
  EXPECT_STREQ(url.host, c.host);
  EXPECT_EQ(url.hostIsIpv6, c.ipv6);
  EXPECT_EQ(url.port, c.port);
  EXPECT_STREQ(url.folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    ImapUrls, ImapUrlGood,
    testing::Values(
        GoodUrl{"imaps://me@mail.example.org/INBOX", kImapTlsFirst, "me", "mail.example.org",
                false, 993, "INBOX"},
        GoodUrl{"imap://me@mail.example.org/INBOX", kImapStartTls, "me", "mail.example.org",
                false, 143, "INBOX"},
        GoodUrl{"IMAPS://me@host:1993/Archive", kImapTlsFirst, "me", "host", false, 1993,
                "Archive"},
        // An empty port is the default one, as RFC 3986 has it.
        GoodUrl{"imaps://me@host:/Archive", kImapTlsFirst, "me", "host", false, 993, "Archive"},
        GoodUrl{"imaps://me%40example.org@host/INBOX", kImapTlsFirst, "me@example.org", "host",
                false, 993, "INBOX"},
        // An address typed without its '@' encoded: the last '@' ends the user.
        GoodUrl{"imaps://me@example.org@host/INBOX", kImapTlsFirst, "me@example.org", "host",
                false, 993, "INBOX"},
        GoodUrl{"imaps://me@[2001:db8::1]:994/INBOX", kImapTlsFirst, "me", "2001:db8::1", true,
                994, "INBOX"},
        GoodUrl{"imap://me@[::1]/INBOX", kImapStartTls, "me", "::1", true, 143, "INBOX"},
        GoodUrl{"imaps://me@host/Archive/2024/Old", kImapTlsFirst, "me", "host", false, 993,
                "Archive/2024/Old"},
        GoodUrl{"imaps://me@host/Archive/", kImapTlsFirst, "me", "host", false, 993, "Archive"},
        GoodUrl{"imaps://me@host/Entw%C3%BCrfe%20alt", kImapTlsFirst, "me", "host", false, 993,
                "Entw\xC3\xBC" "rfe alt"},
        GoodUrl{"imaps://me@host/\xE5\x8F\xB0\xE5\x8C\x97", kImapTlsFirst, "me", "host", false,
                993, "\xE5\x8F\xB0\xE5\x8C\x97"},
        GoodUrl{"imaps://me@host/a%2Fb", kImapTlsFirst, "me", "host", false, 993, "a/b"},
        GoodUrl{"imaps://me@host/100%25%3F", kImapTlsFirst, "me", "host", false, 993,
                "100%?"}));

struct RefusedUrl {
  const char* text;
  const char* reason;  // a part of the reason given
};

class ImapUrlRefused : public testing::TestWithParam<RefusedUrl> {};

TEST_P(ImapUrlRefused, IsRefusedWithItsReason) {
  const RefusedUrl& c = GetParam();
  ImapUrl url;
  const char* why = parseImapUrl(c.text, &url);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    ImapUrls, ImapUrlRefused,
    testing::Values(
        RefusedUrl{"https://me@host/INBOX", "not an imaps:// or imap:// URL"},
        RefusedUrl{"imaps:/me@host/INBOX", "not an imaps:// or imap:// URL"},
        RefusedUrl{"", "not an imaps:// or imap:// URL"},
        RefusedUrl{"imaps://host/INBOX", "no user"},
        RefusedUrl{"imaps://@host/INBOX", "no user"},
        RefusedUrl{"imaps://me:secret@host/INBOX", "a password does not belong in the URL"},
        RefusedUrl{"imaps://me:@host/INBOX", "credentials are never taken from the command line"},
        RefusedUrl{"imaps://me;AUTH=PLAIN@host/INBOX", "';' in the user"},
        RefusedUrl{"imaps://me@host", "no folder"},
        RefusedUrl{"imaps://me@host/", "no folder"},
        RefusedUrl{"imaps://me@host:0/INBOX", "port"},
        RefusedUrl{"imaps://me@host:65536/INBOX", "port"},
        RefusedUrl{"imaps://me@host:99999999999999999999/INBOX", "port"},
        RefusedUrl{"imaps://me@host:9x3/INBOX", "the port is not a number"},
        RefusedUrl{"imaps://me@[::1]x/INBOX", "something other than a port"},
        RefusedUrl{"imaps://me@[::1/INBOX", "no closing ']'"},
        RefusedUrl{"imaps://me@[fe80::g]/INBOX", "IPv6"},
        RefusedUrl{"imaps://me@/INBOX", "no host"},
        RefusedUrl{"imaps://me@ho st/INBOX", "host name"},
        RefusedUrl{"imaps://me@host/IN%4", "two hexadecimal digits"},
        RefusedUrl{"imaps://me@host/IN%zzBOX", "two hexadecimal digits"},
        RefusedUrl{"imaps://me@host/IN%00BOX", "NUL, CR or LF"},
        RefusedUrl{"imaps://me%0A@host/INBOX", "NUL, CR or LF"},
        RefusedUrl{"imaps://me@host/a//b", "empty level"},
        RefusedUrl{"imaps://me@host//a", "empty level"},
        RefusedUrl{"imaps://me@host/%C3", "not UTF-8"},
        RefusedUrl{"imaps://me@host/%C0%AF", "not UTF-8"},
        RefusedUrl{"imaps://me@host/INBOX?x", "'?' or '#'"},
        RefusedUrl{"imaps://me@host/INBOX#x", "'?' or '#'"}));

// Whatever fits its room is taken; one byte more is refused, and nothing
// is written past the room.
TEST(ImapUrlLength, TheLongestOfEachPartFitsAndOneMoreIsRefused) {
  struct Part {
    std::string (*make)(size_t length);
    size_t room;
    const char* reason;
  };
  const Part parts[] = {
      {[](size_t n) { return "imaps://" + std::string(n, 'u') + "@h/F"; }, kImapUserRoom,
       "user is too long"},
      {[](size_t n) { return "imaps://u@" + std::string(n, 'h') + "/F"; }, kImapHostRoom,
       "host name is too long"},
      {[](size_t n) { return "imaps://u@h/" + std::string(n, 'f'); }, kImapFolderRoom,
       "folder is too long"},
  };
  for (const Part& part : parts) {
    ImapUrl url;
    EXPECT_EQ(parseImapUrl(part.make(part.room - 1).c_str(), &url), nullptr);
    const char* why = parseImapUrl(part.make(part.room).c_str(), &url);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find(part.reason), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace msgextract
