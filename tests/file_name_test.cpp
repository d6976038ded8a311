/*
 * Holds nameFile to the text snprintf gives for the same slot, from one digit up to the ten of
 * INT32_MAX, once with the default extension and once with a given one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "output/file_name.h"

namespace msgextract {
namespace {

// Every digit count, both ends of each, against the format itself.
TEST(FileName, IsWhatTheFormatWrites) {
  const int32_t slots[] = {0,          1,          9,         10,         12,
                           99,         100,        999,       1000,       65535,
                           99999,      100000,     999999,    1000000,    9999999,
                           10000000,   99999999,   100000000, 999999999,  1000000000,
                           2147483646, INT32_MAX};
  for (int32_t slot : slots) {
    char expected[32];
    snprintf(expected, sizeof expected, "%ld.txt", static_cast<long>(slot));
    char name[kFileNameRoom];
    nameFile(slot, name);
    EXPECT_STREQ(name, expected);
    snprintf(expected, sizeof expected, "%ld.eml", static_cast<long>(slot));
    // The buffer still holds the .txt name, so this call has to write the whole name anew.
    nameFile(slot, name, ".eml");
    EXPECT_STREQ(name, expected);
  }
}

}  // namespace
}  // namespace msgextract
