// Runs the whole extraction over a store given as bytes, with the store and
// the output files held in memory, once for each output format, and holds
// every outcome against a plain second reading of the store: the same files
// with the same bytes, the same lines on standard error, the same progress
// and exit status; no block held after the run and none larger than the
// store.
//
// The store's first byte, which no store reading looks at unless an entry
// record or a block lies there, also chooses now and then one output file
// whose write fails, as on a full disk; in an mbox run, the mbox.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extraction/run.h"
#include "output/output.h"
#include "output/separator.h"
#include "fuzz/reference.h"
#include "testkit/expected_output.h"
#include "testkit/memory_platform.h"

using namespace msgextract;

static void check(bool holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "fuzz_store: %s\n", what);
    abort();
  }
}

// The mbox's separator lines are held against hand-written ones by the
// unit tests; here the separator is the one for the first part of the
// body, whatever pieces the body came in, and the rest of the mbox is
// worked out plainly.
std::string separatorFor(const std::string& body) {
  char line[kSeparatorRoom];
  const unsigned char* head = reinterpret_cast<const unsigned char*>(body.data());
  size_t headLength = body.size() < kHeadRoom ? body.size() : size_t(kHeadRoom);
  bool cut = body.size() > headLength;  // more of the message follows its head
  // The store time the run's output has (startOutput's).
  size_t length = separatorLine(head, headLength, cut,
                                messageDate(head, headLength, cut, 0), line);
  return std::string(line, length);
}

void checkFormat(const uint8_t* data, size_t size, OutputFormat format) {
  MemoryPlatform memory;
  memory.store.assign(data, data + size);
  std::set<size_t> failing;
  bool mboxFails = false;
  const char* extension = format == kEmlFiles ? ".eml" : ".txt";
  // A file that fails for a reason of its own (an I/O error): a full disk
  // would be the whole folder's, said once.
  if (size > 0 && (data[0] & 0xC0) == 0xC0) {
    size_t slot = data[0] & 0x1F;
    if (format == kMbox) {
      mboxFails = true;
      memory.failingFiles["store.mbox.4242.part"] = EIO;
      memory.failingFileAfter = slot * 16;
    } else {
      failing.insert(slot);
      memory.failingFiles[std::to_string(slot) + extension] = EIO;
    }
  }
  Platform platform = memoryPlatform(memory);
  int status = runExtraction(platform, "store", format);

  std::vector<ReferenceSlot> slots = referenceExtraction(memory.store, failing);
  std::map<std::string, std::string> files;
  std::string mbox;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].hasFile && format == kTextFiles)
      files[std::to_string(k) + extension] = textOf(slots[k].body);
    if (slots[k].hasFile && format == kEmlFiles)
      files[std::to_string(k) + extension] = emlOf(slots[k].body);
    if (slots[k].hasFile && format == kMbox)
      mbox += separatorFor(slots[k].body) + mboxMessageOf(slots[k].body);
  }
  ReferenceOutcome expected =
      referenceOutcome(memory.store, slots, "store", strerror(EIO), format);
  // One mbox for every store, an empty one for a store with no messages.
  if (format == kMbox && expected.status != 2)
    files["store.mbox"] = mbox;

  // A file that is no store has no mbox to fail: it ends as the plain
  // reading says, below.
  if (mboxFails && expected.status != 2) {
    // A failing file fails at its close if not before. The run ends where
    // the mbox failed, with one line for it: the message being written, or
    // the mbox itself at its end. What it said before that is what the
    // plain reading says up to there.
    std::string reason = std::string(": ") + strerror(EIO) + "\n";
    const std::string& errors = memory.errors;
    size_t start = errors.size() < 2 ? 0 : errors.rfind('\n', errors.size() - 2);
    start = start == std::string::npos || errors.size() < 2 ? 0 : start + 1;
    std::string last = errors.substr(start);
    std::string inMbox = "(in store.mbox)" + reason;
    bool named = last == "msgextract: store: cannot write store.mbox" + reason ||
                 (last.compare(0, 27, "msgextract: store: message ") == 0 &&
                  last.size() > inMbox.size() &&
                  last.compare(last.size() - inMbox.size(), inMbox.size(), inMbox) == 0);
    check(status == 1, "a failed mbox does not fail the run");
    check(memory.files.empty(), "a failed mbox leaves a file behind");
    check(named, "a failed mbox is not named last");
    std::string before = errors.substr(0, start);
    check(expected.errors.compare(0, before.size(), before) == 0,
          "lines before the mbox failed differ");
    check(memory.blocksHeld == 0, "a block was not released");
    return;
  }
  check(status == expected.status, "exit status differs");
  check(memory.files == files, "output files differ from the plain reading");
  check(memory.output == stepsFor(static_cast<long long>(slots.size())), "progress differs");
  check(memory.errors == expected.errors, "lines on standard error differ");
  check(memory.blocksHeld == 0, "a block was not released");
  // But for the output's room, of a fixed size, nothing the run takes grows
  // beyond the store, whatever its bytes claim.
  for (size_t allocation : memory.allocationSizes)
    check(allocation <= size || allocation == kOutputRoom + kHeadRoom ||
              allocation == kLargeOutputRoom,
          "an allocation larger than the store");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkFormat(data, size, kTextFiles);
  checkFormat(data, size, kEmlFiles);
  checkFormat(data, size, kMbox);
  return 0;
}
