/*
 * Checks the piecewise base64 writer, the decoder and the wiping of secrets against known bytes. A
 * writer is started over the caller's buffer, fed its pieces and then ended, and the text counts
 * only if ending it succeeds. Encodings too long for their room and malformed text must be
 * refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "imap/base64.h"
#include "imap/wipe.h"

namespace msgextract {
namespace {

struct Vector {
  std::string plain;
  std::string encoded;
};

class ImapBase64 : public testing::TestWithParam<Vector> {};

// RFC 4648's vectors, given whole and cut in two at every place.
TEST_P(ImapBase64, EncodesInAnyPiecesAndDecodes) {
  const Vector& c = GetParam();
  // Cuts at 0 and at the full size make one piece empty. Cutting "foob" after 1 byte splits a
  // group of three, so bytes must carry over between the calls.
  for (size_t cut = 0; cut <= c.plain.size(); ++cut) {
    char out[32];
    Base64Writer writer = startBase64(out, sizeof out);
    addBase64(writer, c.plain.data(), cut);
    addBase64(writer, c.plain.data() + cut, c.plain.size() - cut);
    ASSERT_TRUE(endBase64(writer));
    EXPECT_EQ(std::string(out, writer.length), c.encoded) << "cut at " << cut;
    EXPECT_EQ(writer.length, base64Length(c.plain.size()));
    EXPECT_EQ(writer.pending, 0u);
  }
  unsigned char back[32];
  size_t decoded = 99;
  ASSERT_TRUE(decodeBase64(c.encoded.data(), c.encoded.size(), back, &decoded));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), decoded), c.plain);
}

INSTANTIATE_TEST_SUITE_P(ImapVectors, ImapBase64,
                         testing::Values(Vector{"", ""}, Vector{"f", "Zg=="},
                                         Vector{"fo", "Zm8="}, Vector{"foo", "Zm9v"},
                                         Vector{"foob", "Zm9vYg=="},
                                         Vector{"fooba", "Zm9vYmE="},
                                         Vector{"foobar", "Zm9vYmFy"},
                                         Vector{std::string("\0\xff\xfe", 3), "AP/+"}));

TEST(ImapBase64Room, AnEncodingThatDoesNotFitIsVoidAndStaysInItsRoom) {
  // "foob" needs 8 characters. The room of 4 holds just "Zm9v", which makes out[4] the first byte
  // that must stay untouched.
  char out[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  Base64Writer writer = startBase64(out, 4);
  addBase64(writer, "foob", 4);
  EXPECT_FALSE(endBase64(writer));
  EXPECT_EQ(out[4], '#');
}

TEST(ImapBase64Decode, WhatIsNotBase64IsRefused) {
  // "Zm 9" has a valid length of 4, so the space alone must get it refused; "Zg==Zg==" fails
  // because padding may only end the text.
  const char* bad[] = {"Zg=", "Zg=a", "Z===", "=Zm8", "Zm9v!A==", "Zg==Zg==", "Zm 9"};
  for (const char* text : bad) {
    unsigned char out[16];
    size_t decoded;
    EXPECT_FALSE(decodeBase64(text, strlen(text), out, &decoded)) << text;
  }
}

TEST(ImapWipe, LeavesOnlyZeros) {
  char secret[] = "hunter2";
  wipeSecret(secret, sizeof secret);
  for (char c : secret)
    EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace msgextract
