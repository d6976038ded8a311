#include "imap/cursor.h"

#include <cstring>

namespace msgextract {

bool eat(ImapCursor& c, unsigned char byte) {
  if (peek(c) != byte)
    return false;
  ++c.at;
  return true;
}

bool eatSpace(ImapCursor& c) {
  if (!eat(c, ' '))
    return false;
  while (eat(c, ' ')) {
  }
  return true;
}

namespace {

unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

bool sameCaseless(const ImapSpan& span, const char* word) {
  size_t length = strlen(word);
  if (span.length != length)
    return false;
  for (size_t k = 0; k < length; ++k)
    if (upper(span.bytes[k]) != static_cast<unsigned char>(word[k]))
      return false;
  return true;
}

// An atom: what ends one is a space, a bracket, a parenthesis, a quote, a
// brace or a control character. A flag's leading backslash is part of it.
bool isImapAtomByte(unsigned char c) {
  return c > 0x20 && c < 0x7F && !strchr("(){%*\"\\]", c);
}

ImapSpan readAtom(ImapCursor& c) {
  size_t start = c.at;
  if (peek(c) == '\\')
    ++c.at;
  while (!atEnd(c) && isImapAtomByte(c.text[c.at]))
    ++c.at;
  return ImapSpan{c.text + start, c.at - start};
}

bool readNumber(ImapCursor& c, uint64_t most, uint64_t* value) {
  size_t start = c.at;
  uint64_t number = 0;
  while (peek(c) >= '0' && peek(c) <= '9') {
    unsigned digit = c.text[c.at++] - '0';
    if (number > (most - digit) / 10)
      return false;
    number = number * 10 + digit;
  }
  *value = number;
  return c.at > start;
}

bool readNumber32(ImapCursor& c, uint32_t* value) {
  uint64_t wide;
  if (!readNumber(c, UINT32_MAX, &wide))
    return false;
  *value = static_cast<uint32_t>(wide);
  return true;
}

// A quoted string, its escapes undone in place.
bool readQuoted(ImapCursor& c, ImapString* string) {
  if (!eat(c, '"'))
    return false;
  size_t start = c.at;
  size_t out = c.at;
  while (!atEnd(c)) {
    unsigned char byte = c.text[c.at++];
    if (byte == '"') {
      *string = ImapString{c.text + start, out - start, out - start, false, true};
      return true;
    }
    if (byte == '\\') {
      if (atEnd(c))
        return false;
      byte = c.text[c.at++];
    }
    c.text[out++] = byte;
  }
  return false;
}

namespace {

// A literal: its header ends the line, and the reader noted where its
// bytes are (or would have been).
bool readLiteral(ImapCursor& c, ImapString* string) {
  eat(c, '~');
  uint64_t size;
  if (!eat(c, '{') || !readNumber(c, UINT64_MAX, &size))
    return false;
  eat(c, '+');
  if (!eat(c, '}'))
    return false;
  eat(c, '\r');
  if (!eat(c, '\n'))
    return false;
  for (size_t k = 0; k < c.literalCount; ++k) {
    const ImapLiteral& literal = c.literals[k];
    if (literal.at != c.at || literal.size != size)
      continue;
    if (literal.held) {
      *string = ImapString{c.text + c.at, static_cast<size_t>(size), size, false, true};
      c.at += static_cast<size_t>(size);
    } else {
      *string = ImapString{nullptr, 0, size, false, false};
    }
    return true;
  }
  return false;
}

}  // namespace

bool readString(ImapCursor& c, ImapString* string) {
  if (peek(c) == '"')
    return readQuoted(c, string);
  return readLiteral(c, string);
}

bool readNString(ImapCursor& c, ImapString* string, bool atomToo) {
  unsigned char next = peek(c);
  if (next == '"' || next == '{' || next == '~')
    return readString(c, string);
  ImapSpan atom = readAtom(c);
  if (atom.length == 0)
    return false;
  bool nil = sameCaseless(atom, "NIL");
  if (!atomToo && !nil)
    return false;
  *string = ImapString{atom.bytes, nil ? 0 : atom.length, nil ? 0 : atom.length, nil, true};
  return true;
}

// A section "[...]" right after a FETCH item's name: to its matching ']',
// passing over what parentheses and quoted strings hold.
bool skipSection(ImapCursor& c) {
  if (!eat(c, '['))
    return false;
  while (!atEnd(c)) {
    unsigned char next = peek(c);
    if (next == ']') {
      ++c.at;
      return true;
    }
    ImapString ignored;
    if (next == '"' ? !readQuoted(c, &ignored) : (++c.at, false))
      return false;
  }
  return false;
}

// Any value of a response passed over whole: an atom, a number, a string,
// NIL or a parenthesised list of them, nested as deep as it goes without
// recursion (a server could nest as deep as its line is long).
bool skipValue(ImapCursor& c) {
  size_t depth = 0;
  do {
    unsigned char next = peek(c);
    if (next == '(') {
      ++c.at;
      ++depth;
    } else if (next == ')' && depth > 0) {
      ++c.at;
      --depth;
    } else if (next == ' ' && depth > 0) {
      eatSpace(c);
    } else if (next == '"' || next == '{' || next == '~') {
      ImapString ignored;
      if (!readString(c, &ignored))
        return false;
    } else {
      size_t start = c.at;
      while (!atEnd(c) && peek(c) != ' ' && peek(c) != '(' && peek(c) != ')' &&
             peek(c) != '"' && peek(c) != '{' && peek(c) != '[')
        ++c.at;
      if (peek(c) == '[' && !skipSection(c))
        return false;
      if (c.at == start)
        return false;
    }
  } while (depth > 0);
  return true;
}

}  // namespace msgextract
