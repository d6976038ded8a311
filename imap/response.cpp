/*
 * Parses one whole response from the reader into an ImapResponse. parseImapResponse tells the
 * three kinds apart by the first byte, and untagged ones go on by number or word to the code for
 * status, capabilities, LIST and FETCH. All of it moves one cursor forward through the text and
 * gives up at the first thing it cannot read, returning the reason, or null when all went well.
 * Spans in the result point into the reader's buffer, so they must be used before the reader is
 * called again.
 */
#include "imap/response.h"

#include <cstring>

#include "imap/cursor.h"
#include "imap/date_time.h"

namespace msgextract {
namespace {

struct CodeName {
  const char* name;
  ImapCodeKind kind;
};

const CodeName kCodes[] = {
    {"ALERT", kImapCodeAlert},
    {"ALREADYEXISTS", kImapCodeAlreadyExists},
    {"APPENDUID", kImapCodeAppendUid},
    {"AUTHENTICATIONFAILED", kImapCodeAuthenticationFailed},
    {"AUTHORIZATIONFAILED", kImapCodeAuthorizationFailed},
    {"BADCHARSET", kImapCodeBadCharset},
    {"CANNOT", kImapCodeCannot},
    {"CAPABILITY", kImapCodeCapability},
    {"CLIENTBUG", kImapCodeClientBug},
    {"CONTACTADMIN", kImapCodeContactAdmin},
    {"COPYUID", kImapCodeCopyUid},
    {"CORRUPTION", kImapCodeCorruption},
    {"EXPIRED", kImapCodeExpired},
    {"EXPUNGEISSUED", kImapCodeExpungeIssued},
    {"INUSE", kImapCodeInUse},
    {"LIMIT", kImapCodeLimit},
    {"NONEXISTENT", kImapCodeNonExistent},
    {"NOPERM", kImapCodeNoPerm},
    {"OVERQUOTA", kImapCodeOverQuota},
    {"PARSE", kImapCodeParse},
    {"PERMANENTFLAGS", kImapCodePermanentFlags},
    {"PRIVACYREQUIRED", kImapCodePrivacyRequired},
    {"READ-ONLY", kImapCodeReadOnly},
    {"READ-WRITE", kImapCodeReadWrite},
    {"SERVERBUG", kImapCodeServerBug},
    {"TOOBIG", kImapCodeTooBig},
    {"TRYCREATE", kImapCodeTryCreate},
    {"UIDNEXT", kImapCodeUidNext},
    {"UIDNOTSTICKY", kImapCodeUidNotSticky},
    {"UIDVALIDITY", kImapCodeUidValidity},
    {"UNAVAILABLE", kImapCodeUnavailable},
};

// Capability names, one after another, to the end of `end`.
void readCapabilities(ImapCursor& c, size_t end, ImapCapabilities& capabilities) {
  // Each turn steps over a space, a name or one odd byte, so the loop ends.
  while (c.at < end) {
    if (!eatSpace(c)) {
      ImapSpan name = readAtom(c);
      if (name.length == 0)
        ++c.at;  // a byte no atom has: passed over, as the rest is of no use
      else
        noteCapability(capabilities, name.bytes, name.length);
    }
  }
}

// resp-text: an optional "[code arguments]" and the text.
bool readResponseText(ImapCursor& c, ImapResponse* response) {
  eatSpace(c);
  if (eat(c, '[')) {
    ImapCode& code = response->code;
    code.name = readAtom(c);
    // Its arguments run to the first ']' outside a quoted string.
    size_t argumentsStart = c.at;
    // A ']' inside a quoted argument does not close the code, so quoted strings are passed over
    // whole.
    while (!atEnd(c) && peek(c) != ']') {
      ImapString ignored;
      if (peek(c) == '"') {
        if (!readQuoted(c, &ignored))
          return false;
      } else {
        ++c.at;
      }
    }
    if (!eat(c, ']') || code.name.length == 0)
      return false;
    size_t argumentsEnd = c.at - 1;
    // Skips the one byte between name and arguments. In "[UIDNEXT 5]" the space is at 8 and the
    // ']' at 10, so first is 9 and the span is "5"; without arguments both ends meet and it is
    // empty.
    size_t first = argumentsStart < argumentsEnd ? argumentsStart + 1 : argumentsEnd;
    code.arguments = ImapSpan{c.text + first, argumentsEnd - first};
    code.kind = kImapCodeOther;
    for (const CodeName& known : kCodes)
      if (sameCaseless(code.name, known.name))
        code.kind = known.kind;
    // A cursor of its own that ends at the ']', so a short argument list cannot be read on into
    // the text after it.
    ImapCursor arguments{c.text, argumentsEnd, first, c.literals, 0};
    if (code.kind == kImapCodeCapability) {
      response->hasCapabilities = true;
      readCapabilities(arguments, argumentsEnd, response->capabilities);
    } else if (code.kind == kImapCodeAppendUid) {
      // Of the numbers in codes only this pair is read, UIDVALIDITY first and then the new
      // message's UID; if either is missing, the whole response is refused.
      if (!readNumber32(arguments, &code.uidValidity) || !eatSpace(arguments) ||
          !readNumber32(arguments, &code.uid))
        return false;
    }
    eatSpace(c);
  }
  response->text = ImapSpan{c.text + c.at, c.length - c.at};
  c.at = c.length;
  return true;
}

bool readList(ImapCursor& c, ImapList& list) {
  struct FlagName {
    const char* name;
    uint32_t flag;
  };
  static const FlagName kFlags[] = {
      {"\\NOSELECT", kImapListNoSelect},         {"\\NONEXISTENT", kImapListNonExistent},
      {"\\NOINFERIORS", kImapListNoInferiors},   {"\\HASCHILDREN", kImapListHasChildren},
      {"\\HASNOCHILDREN", kImapListHasNoChildren},
  };
  if (!eatSpace(c) || !eat(c, '('))
    return false;
  while (!eat(c, ')')) {
    if (eatSpace(c))
      continue;
    ImapSpan flag = readAtom(c);
    if (flag.length == 0)
      return false;
    for (const FlagName& known : kFlags)
      if (sameCaseless(flag, known.name))
        list.flags |= known.flag;
  }
  ImapString delimiter;
  // A delimiter sent as a literal that was not held has no bytes here to look at, so it is
  // refused; otherwise NIL or exactly one byte will do.
  if (!eatSpace(c) || !readNString(c, &delimiter, false) || !delimiter.held ||
      (!delimiter.nil && delimiter.length != 1))
    return false;
  list.delimiter = delimiter.nil ? 0 : static_cast<char>(delimiter.bytes[0]);
  // Extended data may follow the name; it is not needed.
  return eatSpace(c) && readNString(c, &list.name, true) && !list.name.nil;
}

bool readFetch(ImapCursor& c, ImapFetch& fetch) {
  if (!eatSpace(c) || !eat(c, '('))
    return false;
  // Items may come in any order, and those of no use are stepped over by skipValue, since the next
  // name can only be found behind their value.
  while (!eat(c, ')')) {
    if (eatSpace(c))
      continue;
    size_t start = c.at;
    // Stops at '[' so that BODY[...] is split into its name and its section, which may hold spaces
    // and parentheses.
    while (!atEnd(c) && isImapAtomByte(peek(c)) && peek(c) != '[')
      ++c.at;
    ImapSpan name{c.text + start, c.at - start};
    if (name.length == 0)
      return false;
    bool header = false;
    if (peek(c) == '[') {
      size_t sectionStart = c.at;
      if (!skipSection(c))
        return false;
      // BODY[HEADER.FIELDS (MESSAGE-ID)], in whatever case the server
      // echoes it; not HEADER.FIELDS.NOT.
      ImapSpan section{c.text + sectionStart + 1, 13};
      // sectionStart is at '[', so the 13 characters of HEADER.FIELDS fill offsets 1 to 13, and
      // offset 14 tells a space from the '.' of .NOT. "[HEADER.FIELDS]" alone is 15 bytes, so only
      // a longer section can carry a field list; the length is tested before the span is looked
      // at.
      header = sameCaseless(name, "BODY") && c.at - sectionStart > 15 &&
               sameCaseless(section, "HEADER.FIELDS") && c.text[sectionStart + 14] != '.';
      if (eat(c, '<')) {
        uint64_t origin;
        if (!readNumber(c, UINT64_MAX, &origin) || !eat(c, '>'))
          return false;
      }
    }
    if (!eatSpace(c))
      return false;
    if (header) {
      fetch.hasHeader = true;
      if (!readNString(c, &fetch.header, false))
        return false;
    } else if (sameCaseless(name, "UID")) {
      fetch.hasUid = true;
      if (!readNumber32(c, &fetch.uid))
        return false;
    } else if (sameCaseless(name, "RFC822.SIZE")) {
      fetch.hasSize = true;
      if (!readNumber(c, UINT64_MAX, &fetch.size))
        return false;
    } else if (sameCaseless(name, "INTERNALDATE")) {
      ImapString date;
      fetch.hasInternalDate = true;
      if (!readQuoted(c, &date) ||
          !parseImapDateTime(date.bytes, date.length, &fetch.internalDate))
        return false;
    } else if (!skipValue(c)) {
      return false;
    }
  }
  return true;
}

ImapState stateOf(const ImapSpan& word) {
  // The order must be that of the ImapState values from kImapOk on, as the index is added to it.
  static const char* const kStates[] = {"OK", "NO", "BAD", "BYE", "PREAUTH"};
  for (int k = 0; k < 5; ++k)
    if (sameCaseless(word, kStates[k]))
      return static_cast<ImapState>(kImapOk + k);
  return kImapNoState;
}

const char* readUntagged(ImapCursor& c, ImapResponse* response) {
  if (!eatSpace(c))
    return "an untagged response without a space after its '*'";
  // A number first, as in "* 23 EXISTS" or "* 23 FETCH (...)", is a count of messages or the
  // sequence number of one.
  if (peek(c) >= '0' && peek(c) <= '9') {
    if (!readNumber32(c, &response->number) || !eatSpace(c))
      return "an untagged response with a bad number";
    response->dataName = readAtom(c);
    if (sameCaseless(response->dataName, "EXISTS")) {
      response->data = kImapExistsData;
    } else if (sameCaseless(response->dataName, "FETCH")) {
      response->data = kImapFetchData;
      response->fetch.sequence = response->number;
      if (!readFetch(c, response->fetch))
        return "a FETCH response that cannot be read";
    } else {
      response->data = kImapOtherData;
    }
    return nullptr;
  }
  ImapSpan word = readAtom(c);
  response->dataName = word;
  response->state = stateOf(word);
  if (response->state != kImapNoState) {
    response->data = kImapStatusData;
    return readResponseText(c, response) ? nullptr : "a response code that cannot be read";
  }
  if (sameCaseless(word, "CAPABILITY") || sameCaseless(word, "ENABLED")) {
    bool enabled = sameCaseless(word, "ENABLED");
    // Read into a local first, because an ENABLED list names what was switched on and must not
    // pass for the server's capabilities; only UTF8=ACCEPT is kept of it.
    ImapCapabilities capabilities{};
    readCapabilities(c, c.length, capabilities);
    if (enabled) {
      response->data = kImapEnabledData;
      response->utf8Enabled = capabilities.utf8Accept;
    } else {
      response->data = kImapCapabilityData;
      response->hasCapabilities = true;
      response->capabilities = capabilities;
    }
    return nullptr;
  }
  if (sameCaseless(word, "LIST")) {
    response->data = kImapListData;
    return readList(c, response->list) ? nullptr : "a LIST response that cannot be read";
  }
  // Data of other kinds is let through with its name alone, so a server may send more than is used
  // here.
  response->data = kImapOtherData;
  return word.length > 0 ? nullptr : "an untagged response without a name";
}

}  // namespace

const char* parseImapResponse(const ImapResponseText& text, ImapResponse* response) {
  // What is not set below reads as zero, false or empty, and the flags that tell which parts came
  // rely on it.
  memset(response, 0, sizeof *response);
  ImapCursor c{text.bytes, text.length, 0, text.literals, text.literalCount};
  if (eat(c, '+')) {
    response->kind = kImapContinuation;
    // The space is optional: a bare "+" gives an empty text.
    eat(c, ' ');
    response->text = ImapSpan{c.text + c.at, c.length - c.at};
    return nullptr;
  }
  if (eat(c, '*')) {
    response->kind = kImapUntagged;
    return readUntagged(c, response);
  }
  response->kind = kImapTagged;
  response->tag = readAtom(c);
  if (response->tag.length == 0 || !eatSpace(c))
    return "a response that is neither tagged, untagged nor a continuation";
  response->state = stateOf(readAtom(c));
  // stateOf also knows BYE and PREAUTH, but those come only untagged, so they are refused here.
  if (response->state != kImapOk && response->state != kImapNo && response->state != kImapBad)
    return "a tagged response that is neither OK, NO nor BAD";
  response->data = kImapStatusData;
  return readResponseText(c, response) ? nullptr : "a response code that cannot be read";
}

}  // namespace msgextract
