#include "output/line_ends.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/line_feed.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <tmmintrin.h>
#define MSGEXTRACT_SHUFFLED_TEXT 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MSGEXTRACT_EXPANDED_TEXT 1
#endif

namespace msgextract {
namespace {

// Copies the runs between line feeds with memcpy: bodies are mostly text
// with long lines, so this beats a byte-by-byte loop. Canonical text leaves
// a line feed that already has its carriage return as it is; afterReturn
// says whether the byte before the body was one, and is left saying whether
// the body's last byte is.
template <bool kCanonical>
size_t translateRuns(const unsigned char* body, size_t length, bool& afterReturn,
                     unsigned char* out) {
  unsigned char* start = out;
  const unsigned char* first = body;
  const unsigned char* end = body + length;
  while (body < end) {
    const unsigned char* lineFeed = findLineFeed(body, end);
    size_t run = (lineFeed ? lineFeed : end) - body;
    memcpy(out, body, run);
    out += run;
    body += run;
    if (!lineFeed)
      break;
    bool returned = lineFeed > first ? lineFeed[-1] == 0x0D : afterReturn;
    if (!kCanonical || !returned)
      *out++ = 0x0D;
    *out++ = 0x0A;
    ++body;
  }
  if (length > 0)
    afterReturn = end[-1] == 0x0D;
  return static_cast<size_t>(out - start);
}

#if MSGEXTRACT_SHUFFLED_TEXT
// How eight body bytes become their text, for each set of line feeds among
// them (bit i: byte i is a line feed): which byte goes to each of the
// sixteen places, from the eight body bytes followed by eight carriage
// returns. Places past the text take nothing.
struct alignas(16) Expansion {
  unsigned char from[16];
};

struct ExpansionTable {
  Expansion of[256];
  unsigned char textLength[256];  // 8 + the line feeds
};

constexpr ExpansionTable makeExpansions() {
  ExpansionTable table{};
  for (int lineFeeds = 0; lineFeeds < 256; ++lineFeeds) {
    Expansion& expansion = table.of[lineFeeds];
    int place = 0;
    for (int byte = 0; byte < 8; ++byte) {
      if (lineFeeds & (1 << byte))
        expansion.from[place++] = 8;  // a carriage return
      expansion.from[place++] = static_cast<unsigned char>(byte);
    }
    table.textLength[lineFeeds] = static_cast<unsigned char>(place);
    for (; place < 16; ++place)
      expansion.from[place] = 0x80;  // a byte shuffle gives 0 there
  }
  return table;
}

constexpr ExpansionTable kExpansions = makeExpansions();

// eightAndReturns: eight body bytes, then eight carriage returns.
__attribute__((target("ssse3"))) inline __m128i expand(__m128i eightAndReturns,
                                                       unsigned lineFeeds) {
  return _mm_shuffle_epi8(
      eightAndReturns,
      _mm_load_si128(reinterpret_cast<const __m128i*>(kExpansions.of[lineFeeds].from)));
}

// Sixteen body bytes a round, with no branch on where the line feeds fall,
// which no processor could predict in text: each half is shuffled into its
// text by the table and stored whole, sixteen bytes, and the text moves on
// by its true length. A store never reaches past twice the body: at most
// sixteen bytes from the end of the text so far, with sixteen body bytes
// still to come.
// Canonical text drops from the line feeds those right after a carriage
// return, the one before the sixteen bytes included.
template <bool kCanonical>
__attribute__((target("ssse3"))) size_t translateShuffled(
    const unsigned char* body, size_t length, bool& afterReturn, unsigned char* out) {
  unsigned char* start = out;
  const unsigned char* end = body + length;
  const __m128i lineFeed = _mm_set1_epi8(0x0A);
  const __m128i carriageReturns = _mm_set1_epi8(0x0D);
  unsigned returnBefore = afterReturn ? 1 : 0;
  while (end - body >= 16) {
    __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body));
    unsigned found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(piece, lineFeed)));
    if (kCanonical) {
      unsigned returns = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(piece, carriageReturns)));
      found &= ~((returns << 1) | returnBefore);
      returnBefore = returns >> 15;
    }
    unsigned low = found & 0xFF;
    unsigned high = found >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     expand(_mm_unpacklo_epi64(piece, carriageReturns), low));
    out += kExpansions.textLength[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     expand(_mm_unpackhi_epi64(piece, carriageReturns), high));
    out += kExpansions.textLength[high];
    body += 16;
  }
  if (kCanonical)
    afterReturn = returnBefore != 0;
  out += translateRuns<kCanonical>(body, static_cast<size_t>(end - body), afterReturn, out);
  return static_cast<size_t>(out - start);
}
#endif

#if MSGEXTRACT_EXPANDED_TEXT
// Where the processor can spread bytes over chosen places of a vector (a
// byte expansion), thirty-two body bytes a round, in a few instructions
// and with no table. Each body byte has two places, an even one that a
// carriage return takes only before a line feed, and an odd one for the
// byte itself; dropping the even places that go unused leaves, bit by bit,
// where the text's bytes go (1) and where its carriage returns go (0). One
// expansion puts the body bytes on the ones, carriage returns on the rest.
// Like the shuffle, a store never reaches past twice the body: at most 64
// bytes from the end of the text so far, with 32 body bytes still to come.
template <bool kCanonical>
__attribute__((target("avx2,bmi2,popcnt,avx512f,avx512bw,avx512vbmi2"))) size_t
translateExpanded(const unsigned char* body, size_t length, bool& afterReturn,
                  unsigned char* out) {
  unsigned char* start = out;
  const unsigned char* end = body + length;
  const __m256i lineFeed = _mm256_set1_epi8(0x0A);
  const __m512i carriageReturns = _mm512_set1_epi8(0x0D);
  const uint64_t bytePlaces = 0xAAAAAAAAAAAAAAAAull;   // the odd places
  const uint64_t returnPlaces = 0x5555555555555555ull; // the even places
  const __m256i carriageReturn = _mm256_set1_epi8(0x0D);
  uint32_t returnBefore = afterReturn ? 1 : 0;
  while (end - body >= 32) {
    __m256i piece = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(body));
    uint32_t lineFeeds = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(piece, lineFeed)));
    if (kCanonical) {
      uint32_t returns = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(piece, carriageReturn)));
      lineFeeds &= ~((returns << 1) | returnBefore);
      returnBefore = returns >> 31;
    }
    uint64_t used = bytePlaces | _pdep_u64(lineFeeds, returnPlaces);
    __mmask64 bytesGo = _pext_u64(bytePlaces, used);
    _mm512_storeu_si512(out, _mm512_mask_expand_epi8(carriageReturns, bytesGo,
                                                     _mm512_castsi256_si512(piece)));
    out += 32 + _mm_popcnt_u32(lineFeeds);
    body += 32;
  }
  if (kCanonical)
    afterReturn = returnBefore != 0;
  out += translateShuffled<kCanonical>(body, static_cast<size_t>(end - body), afterReturn,
                                       out);
  return static_cast<size_t>(out - start);
}
#endif

}  // namespace

bool canTranslateBy(TextWay way) {
  switch (way) {
    case kTextByRuns:
      return true;
    case kTextByShuffle:
#if MSGEXTRACT_SHUFFLED_TEXT
      return __builtin_cpu_supports("ssse3");
#else
      return false;
#endif
    case kTextByExpansion:
#if MSGEXTRACT_EXPANDED_TEXT
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#else
      return false;
#endif
  }
  return false;
}

namespace {

template <bool kCanonical>
size_t translateBy(TextWay way, const unsigned char* body, size_t length,
                   bool& afterReturn, unsigned char* out) {
  switch (way) {
#if MSGEXTRACT_EXPANDED_TEXT
    case kTextByExpansion:
      return translateExpanded<kCanonical>(body, length, afterReturn, out);
#endif
#if MSGEXTRACT_SHUFFLED_TEXT
    case kTextByShuffle:
      return translateShuffled<kCanonical>(body, length, afterReturn, out);
#endif
    default:
      return translateRuns<kCanonical>(body, length, afterReturn, out);
  }
}

// Asked each time: the answers are kept by the compiler's runtime, and
// nothing here keeps state of its own for them.
TextWay fastestWay() {
  static_assert(kTextByExpansion > kTextByShuffle && kTextByShuffle > kTextByRuns,
                "the ways go from the plainest to the fastest");
  for (int way = kTextByExpansion; way > kTextByRuns; --way)
    if (canTranslateBy(static_cast<TextWay>(way)))
      return static_cast<TextWay>(way);
  return kTextByRuns;
}

}  // namespace

size_t translateLineEndsBy(TextWay way, const unsigned char* body, size_t length,
                           unsigned char* out) {
  bool unused = false;
  return translateBy<false>(way, body, length, unused, out);
}

size_t translateLineEnds(const unsigned char* body, size_t length,
                         unsigned char* out) {
  return translateLineEndsBy(fastestWay(), body, length, out);
}

size_t canonicalLineEndsBy(TextWay way, const unsigned char* body, size_t length,
                           bool& afterReturn, unsigned char* out) {
  return translateBy<true>(way, body, length, afterReturn, out);
}

size_t canonicalLineEnds(const unsigned char* body, size_t length, bool& afterReturn,
                         unsigned char* out) {
  return canonicalLineEndsBy(fastestWay(), body, length, afterReturn, out);
}

size_t unixLineEnds(const unsigned char* body, size_t length, bool& returnHeld,
                    unsigned char* out) {
  unsigned char* at = out;
  const unsigned char* end = body + length;
  if (returnHeld && length > 0) {
    returnHeld = false;
    if (*body != 0x0A)
      *at++ = 0x0D;
  }
  while (body < end) {
    const unsigned char* cr =
        static_cast<const unsigned char*>(memchr(body, 0x0D, static_cast<size_t>(end - body)));
    const unsigned char* stop = cr ? cr : end;
    memcpy(at, body, static_cast<size_t>(stop - body));
    at += stop - body;
    if (!cr)
      break;
    if (cr + 1 == end) {
      returnHeld = true;
      break;
    }
    if (cr[1] != 0x0A)
      *at++ = 0x0D;
    body = cr + 1;
  }
  return static_cast<size_t>(at - out);
}

size_t endUnixLineEnds(bool& returnHeld, unsigned char* out) {
  if (!returnHeld)
    return 0;
  returnHeld = false;
  *out = 0x0D;
  return 1;
}

}  // namespace msgextract
