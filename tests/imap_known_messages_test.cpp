#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "imap/known_messages.h"
#include "imap/message_id.h"

namespace msgextract {
namespace {

struct IdCase {
  std::string head;
  bool cut;
  std::string id;  // "" for none
};

class ImapMessageIds : public testing::TestWithParam<IdCase> {};

TEST_P(ImapMessageIds, AreReadAndNormalised) {
  const IdCase& c = GetParam();
  char id[kMessageIdRoom];
  size_t length = messageIdOf(reinterpret_cast<const unsigned char*>(c.head.data()),
                              c.head.size(), c.cut, id);
  EXPECT_EQ(std::string(id, length), c.id);
}

INSTANTIATE_TEST_SUITE_P(
    ImapIds, ImapMessageIds,
    testing::Values(
        IdCase{"Message-ID: <abc@Example.COM>\r\n\r\nbody", false, "abc@example.com"},
        IdCase{"From: a\r\nmessage-id: <ABC.def@x>\r\nTo: b\r\n\r\n", false, "ABC.def@x"},
        IdCase{"Message-Id:\r\n <folded@x>\r\n\r\n", false, "folded@x"},
        IdCase{"Message-ID: <split\r\n @x>\n\n", false, "split@x"},
        IdCase{"Message-ID : (a comment (nested)) <c@x> (after)\n\n", false, "c@x"},
        IdCase{"Message-ID: bare@HOST \r\n\r\n", false, "bare@host"},
        IdCase{"Message-ID: <a@B@C>\r\n\r\n", false, "a@B@c"},
        IdCase{"Message-ID: <no-at-all>\r\n\r\n", false, "no-at-all"},
        // Heads with CR line ends alone, as some stores keep them.
        IdCase{"Subject: a\rMessage-ID:\r <cr@X>\r\rbody", false, "cr@x"},
        IdCase{"Message-ID: <>\r\n\r\n", false, ""},
        IdCase{"Message-ID:   \r\n\r\n", false, ""},
        IdCase{"Subject: x\r\n\r\nMessage-ID: <in@body>\r\n", false, ""},
        IdCase{"Subject: x\r\n", false, ""},
        // A field that may go on past the head's end is no field.
        IdCase{"Message-ID: <cut@x>\r\n", true, ""},
        IdCase{"Message-ID: <cut@x>\r\nTo: y\r\n", true, "cut@x"},
        // The longest taken, and one byte more.
        IdCase{std::string("Message-ID: <") + std::string(kMessageIdRoom - 2, 'a') + "@b>\r\n\r\n",
               false, std::string(kMessageIdRoom - 2, 'a') + "@b"},
        IdCase{std::string("Message-ID: <") + std::string(kMessageIdRoom - 1, 'a') + "@b>\r\n\r\n",
               false, ""}));

// Memory that counts what is held, and fails from a given allocation on.
struct CountingMemory {
  std::set<void*> held;
  size_t allocations = 0;
  size_t failFrom = SIZE_MAX;
};

ImapMemory memoryOf(CountingMemory& counting) {
  return ImapMemory{
      &counting,
      [](void* context, size_t size) -> void* {
        CountingMemory& m = *static_cast<CountingMemory*>(context);
        if (m.allocations++ >= m.failFrom)
          return nullptr;
        void* block = malloc(size);
        m.held.insert(block);
        return block;
      },
      [](void* context, void* block) {
        CountingMemory& m = *static_cast<CountingMemory*>(context);
        EXPECT_EQ(m.held.erase(block), 1u);
        free(block);
      }};
}

KnownKey idKey(const std::string& id) { return KnownKey{id.data(), id.size(), 0, 0}; }
KnownKey dateKey(int64_t date, uint64_t size) { return KnownKey{nullptr, 0, date, size}; }

TEST(ImapKnownMessages, AMessageIsKnownByItsIdOrByItsDateAndSize) {
  CountingMemory counting;
  KnownMessages set;
  startKnownMessages(set, memoryOf(counting));
  EXPECT_FALSE(isKnownMessage(set, idKey("a@b")));
  EXPECT_EQ(addKnownMessage(set, idKey("a@b")), kKnownAdded);
  EXPECT_EQ(addKnownMessage(set, idKey("a@b")), kKnownAlready);
  std::string copy = "a@b";  // compared by its bytes, not where they are
  EXPECT_TRUE(isKnownMessage(set, idKey(copy)));
  EXPECT_FALSE(isKnownMessage(set, idKey("a@c")));
  EXPECT_FALSE(isKnownMessage(set, idKey("a@")));
  EXPECT_EQ(addKnownMessage(set, dateKey(-86400, 310)), kKnownAdded);
  EXPECT_EQ(addKnownMessage(set, dateKey(-86400, 310)), kKnownAlready);
  EXPECT_FALSE(isKnownMessage(set, dateKey(-86400, 311)));
  EXPECT_FALSE(isKnownMessage(set, dateKey(-86399, 310)));
  // An id is never taken for a date and size, whatever their values.
  EXPECT_FALSE(isKnownMessage(set, dateKey(0, 0)));
  EXPECT_FALSE(isKnownMessage(set, KnownKey{"x", 1, -86400, 310}));
  EXPECT_EQ(set.count, 2u);
  releaseKnownMessages(set);
  EXPECT_TRUE(counting.held.empty());
}

// Through many growths of the table and blocks of identifiers, each one
// added is known, and none that was not.
TEST(ImapKnownMessages, GrowsAndKnowsEveryMessageAdded) {
  CountingMemory counting;
  KnownMessages set;
  startKnownMessages(set, memoryOf(counting));
  const int kCount = 20000;
  for (int k = 0; k < kCount; ++k) {
    std::string id = std::string("<") + std::to_string(k) + std::string(k % 50, 'x') + "@example.org>";
    ASSERT_EQ(addKnownMessage(set, idKey(id)), kKnownAdded) << k;
    ASSERT_EQ(addKnownMessage(set, dateKey(k, 1000 + k)), kKnownAdded) << k;
  }
  EXPECT_EQ(set.count, 2u * kCount);
  EXPECT_LE(set.count * 2, set.capacity);
  for (int k = 0; k < kCount; ++k) {
    std::string id = std::string("<") + std::to_string(k) + std::string(k % 50, 'x') + "@example.org>";
    ASSERT_TRUE(isKnownMessage(set, idKey(id))) << k;
    ASSERT_TRUE(isKnownMessage(set, dateKey(k, 1000 + k))) << k;
    ASSERT_FALSE(isKnownMessage(set, dateKey(k, 1001 + k))) << k;
    ASSERT_FALSE(isKnownMessage(set, idKey(id + "y"))) << k;
  }
  releaseKnownMessages(set);
  EXPECT_TRUE(counting.held.empty());
}

// Whichever allocation fails (the table's first, a growth, a block of
// identifiers), the add says so, the set keeps what it had and takes more
// once memory can be had again, and nothing is left held after release.
TEST(ImapKnownMessages, AnAllocationThatFailsIsSaidAndCostsNothingElse) {
  for (size_t failAt = 0; failAt < 8; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    CountingMemory counting;
    counting.failFrom = failAt;
    KnownMessages set;
    startKnownMessages(set, memoryOf(counting));
    int added = 0;
    bool failed = false;
    for (int k = 0; k < 5000 && !failed; ++k) {
      std::string id = std::to_string(k) + std::string(100, 'i') + "@x";
      KnownResult result = addKnownMessage(set, k % 2 ? idKey(id) : dateKey(k, k));
      if (result == kKnownNoMemory) {
        failed = true;
      } else {
        ASSERT_EQ(result, kKnownAdded);
        ++added;
      }
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(set.count, static_cast<size_t>(added));
    for (int k = 0; k < added; ++k) {
      std::string id = std::to_string(k) + std::string(100, 'i') + "@x";
      EXPECT_TRUE(isKnownMessage(set, k % 2 ? idKey(id) : dateKey(k, k))) << k;
    }
    counting.failFrom = SIZE_MAX;
    for (int k = added; k < 5000; ++k) {
      std::string id = std::to_string(k) + std::string(100, 'i') + "@x";
      ASSERT_EQ(addKnownMessage(set, k % 2 ? idKey(id) : dateKey(k, k)), kKnownAdded) << k;
    }
    EXPECT_EQ(set.count, 5000u);
    releaseKnownMessages(set);
    EXPECT_TRUE(counting.held.empty());
  }
}

}  // namespace
}  // namespace msgextract
