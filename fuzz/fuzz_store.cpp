// Runs the whole extraction over a store given as bytes, with the store and
// the output files held in memory, and holds every outcome against a plain
// second reading of the store: the same files with the same bytes, the same
// damaged slots, the same progress; no block held after the run and none
// larger than the store.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  Platform platform = memoryPlatform(memory);
  int status = runExtraction(platform, "store");

  std::vector<ReferenceSlot> slots = referenceExtraction(memory.store);
  std::map<std::string, std::string> files;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].hasFile)
      files[std::to_string(k) + ".txt"] = textOf(slots[k].body);
  }

  check(status == 0, "exit status of a run that wrote every file");
  check(memory.files == files, "output files differ from the plain reading");
  check(memory.output == stepsFor(static_cast<long long>(slots.size())), "progress differs");
  check(memory.blocksHeld == 0, "a block was not released");
  check(memory.largestAllocation <= size, "an allocation larger than the store");

  // The damage lines, slot by slot. Brent's loop search may notice a loop a
  // few blocks after the chain first comes back on itself, when the lengths
  // added meanwhile can already exceed the store: either reason is right.
  std::string errors = memory.errors;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].damage.empty())
      continue;
    std::string prefix = "msgextract: slot " + std::to_string(k) + ": ";
    std::string line = prefix + slots[k].damage + "\n";
    if (errors.compare(0, line.size(), line) != 0 &&
        slots[k].damage == "block chain loops")
      line = prefix + "body longer than store\n";
    check(errors.compare(0, line.size(), line) == 0, "damage lines differ");
    errors.erase(0, line.size());
  }
  check(errors.empty(), "a damage line for a sound slot");
  return 0;
}
