#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/reader.h"

namespace msgextract {
namespace {

// What the reader made of a stream, as text: "R:" and a response (held
// literals and all, each literal noted after it as "[at,size,held]"),
// "P<k>:" and the pieces of the response's literal k, joined, "F:" and a
// fault.
std::vector<std::string> readStream(const std::string& stream, const std::vector<size_t>& cuts,
                                    size_t room, size_t lineLimit, size_t holdLimit) {
  std::vector<unsigned char> buffer(room);
  ImapReader reader;
  startImapReader(reader, buffer.data(), room, lineLimit, holdLimit);
  std::vector<std::string> events;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    size_t to = k < cuts.size() ? cuts[k] : stream.size();
    while (from < to) {
      ImapEvent event;
      size_t taken = readImap(reader, bytes + from, to - from, &event);
      EXPECT_LE(taken, to - from);
      from += taken;
      std::string said;
      if (event.kind == kImapResponseReady) {
        said = "R:";
        said.append(reinterpret_cast<char*>(event.response.bytes), event.response.length);
        for (size_t l = 0; l < event.response.literalCount; ++l) {
          const ImapLiteral& literal = event.response.literals[l];
          said += "[" + std::to_string(literal.at) + "," + std::to_string(literal.size) +
                  (literal.held ? ",held]" : "]");
        }
      } else if (event.kind == kImapLiteralPiece) {
        EXPECT_GT(event.pieceLength, 0u);
        std::string prefix = "P" + std::to_string(event.literalIndex) + ":";
        // The pieces of a literal come in order, each where the last ended.
        if (!events.empty() && events.back().rfind(prefix, 0) == 0) {
          EXPECT_EQ(event.pieceOffset, events.back().size() - prefix.size());
          events.back().append(reinterpret_cast<const char*>(event.piece), event.pieceLength);
          continue;
        }
        EXPECT_EQ(event.pieceOffset, 0u);
        said = prefix + std::string(reinterpret_cast<const char*>(event.piece), event.pieceLength);
      } else if (event.kind == kImapFault) {
        said = std::string("F:") + event.fault;
        EXPECT_EQ(taken, to - from + taken);  // a fault takes everything
      } else {
        EXPECT_EQ(from, to);
        continue;
      }
      if (events.empty() || said != events.back() || said[0] != 'F')
        events.push_back(said);
    }
  }
  return events;
}

struct Stream {
  const char* name;
  std::string bytes;
  std::vector<std::string> events;
};

class ImapReaderStreams : public testing::TestWithParam<Stream> {};

const size_t kRoom = 96, kLineLimit = 64, kHoldLimit = 8;

// The same events whether the stream comes whole, cut in two at every
// place, or one byte at a time.
TEST_P(ImapReaderStreams, GiveTheSameResponsesHoweverTheBytesArrive) {
  const Stream& c = GetParam();
  EXPECT_EQ(readStream(c.bytes, {}, kRoom, kLineLimit, kHoldLimit), c.events);
  for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_EQ(readStream(c.bytes, {cut}, kRoom, kLineLimit, kHoldLimit), c.events);
  }
  std::vector<size_t> everyByte;
  for (size_t k = 1; k < c.bytes.size(); ++k)
    everyByte.push_back(k);
  EXPECT_EQ(readStream(c.bytes, everyByte, kRoom, kLineLimit, kHoldLimit), c.events);
}

std::string longLine(size_t length) {  // CR LF included
  return "* OK " + std::string(length - 7, 'x') + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    ImapStreams, ImapReaderStreams,
    testing::Values(
        Stream{"lines", "* OK ready\r\nA1 OK done\r\n+ go on\r\n",
               {"R:* OK ready", "R:A1 OK done", "R:+ go on"}},
        Stream{"bareLineFeed", "* OK lax\nA1 OK\r\n", {"R:* OK lax", "R:A1 OK"}},
        Stream{"emptyLine", "\r\n* OK\r\n", {"R:", "R:* OK"}},
        Stream{"heldLiteral", "* LIST () \"/\" {5}\r\nIN\r\nX\r\n",
               {"R:* LIST () \"/\" {5}\r\nIN\r\nX[19,5,held]"}},
        // A literal's bytes are never read as line ends or literal headers.
        Stream{"literalLooksLikeAHeader", "* 1 FETCH (B {5}\r\n{3}\r\n)\r\n* OK\r\n",
               {"R:* 1 FETCH (B {5}\r\n{3}\r\n)[18,5,held]", "R:* OK"}},
        // Nor do they make a header with the line text after them.
        Stream{"literalEndsLikeAHeader", "* X {2}\r\n{1}\r\n* OK\r\n",
               {"R:* X {2}\r\n{1}[9,2,held]", "R:* OK"}},
        Stream{"emptyLiteral", "* 1 FETCH (B {0}\r\n)\r\n",
               {"R:* 1 FETCH (B {0}\r\n)[18,0,held]"}},
        Stream{"twoLiterals", "* X {1}\r\na {2}\r\nbc\r\n",
               {"R:* X {1}\r\na {2}\r\nbc[9,1,held][16,2,held]"}},
        Stream{"literalPlusAndLiteral8", "* X {2+}\r\nab ~{1}\r\nc\r\n",
               {"R:* X {2+}\r\nab ~{1}\r\nc[10,2,held][19,1,held]"}},
        // Larger than the hold limit: handed over, the response without it.
        Stream{"literalInPieces", "* 1 FETCH (BODY[] {12}\r\nHello\r\nWorld)\r\n* OK\r\n",
               {"P0:Hello\r\nWorld", "R:* 1 FETCH (BODY[] {12}\r\n)[24,12]", "R:* OK"}},
        Stream{"heldThenInPieces", "* X {2}\r\nab {9}\r\n123456789\r\n",
               {"P1:123456789", "R:* X {2}\r\nab {9}\r\n[9,2,held][17,9]"}},
        // Up to the limit a line is taken, one byte more is a fault, and
        // nothing is read after a fault.
        Stream{"lineAtTheLimit", longLine(64), {"R:" + longLine(64).substr(0, 62)}},
        Stream{"lineOverTheLimit", longLine(65) + "* OK\r\n",
               {"F:a response from the server is too long"}},
        // The limit is on the response's lines together, not each line.
        Stream{"linesOverTheLimit", "* X {1}\r\na" + longLine(56),
               {"F:a response from the server is too long"}},
        Stream{"hugeLiteral", "* X {281474976710657}\r\n",
               {"F:the server announced a literal too large to be one"}}),
    [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

// Each literal is noted, up to a number: a response made of empty literals
// is at fault as one with too long a line is.
TEST(ImapReaderLimits, ALiteralMoreThanTheMostIsAFault) {
  std::string stream = "*";
  for (int k = 0; k < kImapMostLiterals; ++k)
    stream += " {0}\r\n";
  std::vector<std::string> events = readStream(stream + "\r\n", {}, 256, 200, 8);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, 2), "R:");
  EXPECT_EQ(readStream(stream + " {0}\r\n\r\n", {}, 256, 200, 8),
            std::vector<std::string>{"F:a response from the server has too many literals"});
}

// A literal within the hold limit is still handed over when holding it
// would leave too little room for the rest of the line text allowed.
TEST(ImapReaderRoom, ALiteralIsHeldOnlyWhereTheLineStillFits) {
  // Room 72, line limit 64: 8 bytes for literals, the first takes 6.
  std::string stream = "* X {6}\r\nabcdef {6}\r\nghijkl\r\n";
  std::vector<std::string> expected = {"P1:ghijkl", "R:* X {6}\r\nabcdef {6}\r\n[9,6,held][21,6]"};
  EXPECT_EQ(readStream(stream, {}, 72, 64, 8), expected);
}

// A response is whole in the buffer until the next call, however many came
// in one piece; the buffer never holds more than its room.
TEST(ImapReaderRoom, ManyResponsesInOneReadComeOneAtATime) {
  std::string stream;
  std::vector<std::string> expected;
  for (int k = 0; k < 200; ++k) {
    stream += "* " + std::to_string(k) + " EXISTS\r\n";
    expected.push_back("R:* " + std::to_string(k) + " EXISTS");
  }
  EXPECT_EQ(readStream(stream, {}, 16, 16, 0), expected);
}

}  // namespace
}  // namespace msgextract
