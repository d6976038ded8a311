/*
 * Takes the URL apart from left to right: scheme, user, host, port, folder. Each step gives null
 * or a constant sentence saying why not, and the first such sentence ends the reading, with *url
 * perhaps partly filled. Delimiters are looked for in the text as typed and only the user and
 * folder are decoded afterwards, so an encoded '@' or ':' splits nothing. The folder's levels are
 * checked after decoding, where an encoded '/' counts like a typed one.
 */
#include "imap/url.h"

#include <cstring>

#include "imap/folder_name.h"

namespace msgextract {
namespace {

// `prefix` must be in lower case. Setting bit 0x20 lowers a letter and leaves ':' and '/' alone,
// which have it already. A text that ends early stops the loop, as its NUL becomes a space and the
// prefixes hold none.
bool startsWithCaseless(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if ((*text | 0x20) != *prefix)
      return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// Percent-decodes [from, to) into `into` (room with its NUL); null, or why
// not. A decoded NUL would cut the text short, and a CR or LF would end a
// command line: neither is taken.
const char* percentDecode(const char* from, const char* to, char* into, size_t room,
                          const char* tooLong) {
  size_t length = 0;
  for (const char* at = from; at < to; ++at) {
    char c = *at;
    if (c == '%') {
      // Both digits must lie before `to`, since the text goes on past it: for "%4" at the end, to
      // - at is 2 and the escape is refused. "%40" gives 4 * 16 + 0 = 64, an '@'.
      int high = to - at > 2 ? hexValue(at[1]) : -1;
      int low = high >= 0 ? hexValue(at[2]) : -1;
      if (low < 0)
        return "a '%' is not followed by two hexadecimal digits";
      c = static_cast<char>(high * 16 + low);
      at += 2;
      if (c == 0 || c == '\r' || c == '\n')
        return "an encoded NUL, CR or LF is not taken";
    }
    // One byte stays free for the NUL, so a room of 256 takes 255 decoded bytes.
    if (length + 1 >= room)
      return tooLong;
    into[length++] = c;
  }
  into[length] = 0;
  return nullptr;
}

bool isHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

bool isIpv6Byte(char c) { return hexValue(c) >= 0 || c == ':' || c == '.'; }

const char* readHost(const char* from, const char* to, ImapUrl* url, const char** portAt) {
  const char* end;
  if (from < to && *from == '[') {
    end = static_cast<const char*>(memchr(from, ']', static_cast<size_t>(to - from)));
    if (!end)
      return "an IPv6 address has no closing ']'";
    for (const char* at = from + 1; at < end; ++at)
      if (!isIpv6Byte(*at))
        return "the IPv6 address in brackets is not one";
    if (end == from + 1)
      return "no host";
    // `from` moves past the '[', so that the copy below takes what stands between the brackets:
    // "[::1]:993" gives the host "::1" and leaves *portAt at ":993".
    url->hostIsIpv6 = true;
    ++from;
    *portAt = end + 1;
  } else {
    end = from;
    while (end < to && *end != ':')
      ++end;
    for (const char* at = from; at < end; ++at)
      if (!isHostByte(*at))
        return "the host name holds a character no host name has";
    if (end == from)
      return "no host";
    *portAt = end;
  }
  if (static_cast<size_t>(end - from) >= kImapHostRoom)
    return "the host name is too long";
  memcpy(url->host, from, static_cast<size_t>(end - from));
  url->host[end - from] = 0;
  return nullptr;
}

const char* readPort(const char* from, const char* to, ImapUrl* url) {
  // With nothing after the host, the scheme's default port, set before this call, stays.
  if (from == to)
    return nullptr;
  if (*from != ':')
    return "something other than a port follows the host";
  ++from;
  // "host:" is the default port, as RFC 3986 reads an empty one.
  uint32_t port = 0;
  for (const char* at = from; at < to; ++at) {
    if (*at < '0' || *at > '9')
      return "the port is not a number";
    port = port * 10 + static_cast<uint32_t>(*at - '0');
    // Tested at each digit, so `port` is at most 65535 before it is multiplied and no run of
    // digits can overflow it.
    if (port > 65535)
      return "the port is not one from 1 to 65535";
  }
  if (from == to)
    return nullptr;
  // Zero is known only once all digits are read, because leading zeros are taken: "0993" is 993.
  if (port == 0)
    return "the port is not one from 1 to 65535";
  url->port = static_cast<uint16_t>(port);
  return nullptr;
}

const char* checkFolder(const char* folder) {
  if (!isValidUtf8(reinterpret_cast<const unsigned char*>(folder), strlen(folder)))
    return "the folder is not UTF-8";
  // The caller has dropped one typed '/' from the end, so "INBOX/" passes, while "INBOX//" or
  // "INBOX%2F" still ends in one and is refused.
  for (const char* at = folder; *at; ++at)
    if (*at == '/' && (at == folder || at[1] == '/' || at[1] == 0))
      return "the folder has an empty level ('//' or a '/' at its start)";
  return nullptr;
}

}  // namespace

const char* parseImapUrl(const char* text, ImapUrl* url) {
  memset(url, 0, sizeof *url);
  const char* at;
  if (startsWithCaseless(text, "imaps://")) {
    url->security = kImapTlsFirst;
    url->port = 993;
    at = text + 8;
  } else if (startsWithCaseless(text, "imap://")) {
    url->security = kImapStartTls;
    url->port = 143;
    at = text + 7;
  } else {
    return "not an imaps:// or imap:// URL";
  }
  const char* end = at + strlen(at);
  if (strpbrk(at, "?#"))
    return "a '?' or '#' has no meaning here (write them in the folder as %3F and %23)";
  // The first '/' ends the authority, so an '@' or ':' in the folder is never taken for the user's
  // or the port's.
  const char* slash = strchr(at, '/');
  const char* authorityEnd = slash ? slash : end;
  // The last '@' ends the user, so that an address typed as it is
  // (me@example.org@host) is still read.
  const char* atSign = nullptr;
  for (const char* p = at; p < authorityEnd; ++p)
    if (*p == '@')
      atSign = p;
  if (!atSign || atSign == at)
    return "no user (write it as imaps://USER@HOST/FOLDER)";
  // Looked for before decoding: a user name that really holds a colon can be written with %3A.
  if (memchr(at, ':', static_cast<size_t>(atSign - at)))
    return "a password does not belong in the URL: credentials are never taken from the "
           "command line";
  if (memchr(at, ';', static_cast<size_t>(atSign - at)))
    return "a ';' in the user is not taken (write it as %3B)";
  const char* why = percentDecode(at, atSign, url->user, kImapUserRoom, "the user is too long");
  if (why)
    return why;
  const char* portAt = nullptr;
  // The order matters: readPort starts from the `portAt` that readHost sets, and runs only when
  // readHost found no fault.
  if ((why = readHost(atSign + 1, authorityEnd, url, &portAt)) ||
      (why = readPort(portAt, authorityEnd, url)))
    return why;
  // One '/' after the folder's last level is taken as typed by habit.
  const char* folderEnd = end;
  if (slash && folderEnd - slash > 1 && folderEnd[-1] == '/')
    --folderEnd;
  if (!slash || folderEnd == slash + 1)
    return "no folder (write it as imaps://USER@HOST/FOLDER, INBOX for the inbox)";
  if ((why = percentDecode(slash + 1, folderEnd, url->folder, kImapFolderRoom,
                           "the folder is too long")))
    return why;
  return checkFolder(url->folder);
}

}  // namespace msgextract
