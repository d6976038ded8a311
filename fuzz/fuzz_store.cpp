// Runs the whole extraction over a store given as bytes, with the store and
// the output files held in memory, and holds every outcome against a plain
// second reading of the store: the same files with the same bytes, the same
// lines on standard error, the same progress and exit status; no block held
// after the run and none larger than the store.
//
// The store's first byte, which no store reading looks at unless an entry
// record or a block lies there, also chooses now and then one output file
// whose write fails, as on a full disk.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extraction/run.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryPlatform memory;
  memory.store.assign(data, data + size);
  std::set<size_t> failing;
  if (size > 0 && (data[0] & 0xC0) == 0xC0) {
    size_t slot = data[0] & 0x1F;
    failing.insert(slot);
    memory.failingFiles[std::to_string(slot) + ".txt"] = ENOSPC;
  }
  Platform platform = memoryPlatform(memory);
  int status = runExtraction(platform, "store");

  std::vector<ReferenceSlot> slots = referenceExtraction(memory.store, failing);
  std::map<std::string, std::string> files;
  for (size_t k = 0; k < slots.size(); ++k)
    if (slots[k].hasFile)
      files[std::to_string(k) + ".txt"] = textOf(slots[k].body);
  ReferenceOutcome expected = referenceOutcome(memory.store, slots, "store", strerror(ENOSPC));

  check(status == expected.status, "exit status differs");
  check(memory.files == files, "output files differ from the plain reading");
  check(memory.output == stepsFor(static_cast<long long>(slots.size())), "progress differs");
  check(memory.errors == expected.errors, "lines on standard error differ");
  check(memory.blocksHeld == 0, "a block was not released");
  check(memory.largestAllocation <= size, "an allocation larger than the store");
  return 0;
}
