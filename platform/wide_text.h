// Windows names files and takes its command line in UTF-16; the command
// passes paths around as UTF-8 bytes. These two conversions carry a name
// from one to the other and back unchanged, whatever it holds: a name may
// hold a surrogate without its partner, which Windows allows, so one that
// is alone is written as its own three bytes, the form UTF-8 would give it
// if it were a character, and read back as such.
#ifndef MSGEXTRACT_PLATFORM_WIDE_TEXT_H
#define MSGEXTRACT_PLATFORM_WIDE_TEXT_H

#include <cstddef>

namespace msgextract {

// Writes the UTF-8 form of `count` UTF-16 units (one per wchar_t) to `into`
// and returns the number of bytes; with `into` null, only counts them. At
// most 3 bytes per unit.
size_t utf8FromWide(const wchar_t* units, size_t count, char* into);

// Writes the UTF-16 form of `count` bytes of UTF-8 to `into` and returns
// the number of units; with `into` null, only counts them. At most one unit
// per byte. A byte that starts no well-formed sequence becomes U+FFFD.
size_t wideFromUtf8(const char* bytes, size_t count, wchar_t* into);

}  // namespace msgextract

#endif
