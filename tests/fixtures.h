// Small helpers shared by the unit tests.
#ifndef MSGEXTRACT_TESTS_FIXTURES_H
#define MSGEXTRACT_TESTS_FIXTURES_H

#include <string>

#include "extraction/run.h"
#include "testkit/memory_platform.h"

namespace msgextract {

// What an output file must hold for a body: each line feed preceded by a
// carriage return. Written out here byte by byte, apart from the product's
// own translation, so that a fault there cannot hide itself.
inline std::string textOf(const std::string& body) {
  std::string text;
  for (char c : body) {
    if (c == '\n')
      text += '\r';
    text += c;
  }
  return text;
}

// Runs the whole extraction over memory.store.
inline int runOn(MemoryPlatform& memory) {
  Platform platform = memoryPlatform(memory);
  return runExtraction(platform, "store");
}

// The progress text of a run over slotCount slots.
inline std::string stepsFor(int slotCount) {
  std::string steps;
  for (int k = 0; k < slotCount; ++k)
    steps += std::to_string(static_cast<long long>(k) * 100 / slotCount) + "%\r";
  return steps;
}

}  // namespace msgextract

#endif
