// Small helpers shared by the unit tests.
#ifndef MSGEXTRACT_TESTS_FIXTURES_H
#define MSGEXTRACT_TESTS_FIXTURES_H

#include <string>

#include "extraction/run.h"
#include "testkit/expected_output.h"
#include "testkit/memory_platform.h"

namespace msgextract {

// Runs the whole extraction over memory.store.
inline int runOn(MemoryPlatform& memory) {
  Platform platform = memoryPlatform(memory);
  return runExtraction(platform, "store");
}

}  // namespace msgextract

#endif
