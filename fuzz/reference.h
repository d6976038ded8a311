// A second, deliberately plain reading of a store, for the fuzzer to hold
// the command against: every search is linear, every chain is followed with
// a set of the headers it visited, every bound is checked in 64 bits at the
// place it matters. Slow, short and obviously right on small inputs.
#ifndef MSGEXTRACT_FUZZ_REFERENCE_H
#define MSGEXTRACT_FUZZ_REFERENCE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "output/output.h"

namespace msgextract {

struct ReferenceSlot {
  std::string damage;   // empty, or why the slot is damaged
  bool hasFile = false;
  bool fileFails = false;  // its file was to be written, and the write failed
  bool deleted = false;    // its first block carries the mark
  std::string body;     // the body, before translation
};

// One entry per slot of the table, in slot order. The files of the slots in
// failingFiles cannot be written.
std::vector<ReferenceSlot> referenceExtraction(const std::vector<unsigned char>& store,
                                               const std::set<size_t>& failingFiles = {});

// Why the store has no usable index ("store too short to hold an index",
// "index runs past end of store"), or empty.
std::string referenceIndexDamage(const std::vector<unsigned char>& store);

// What a run into the current folder must say and end with, from the
// slots above: the lines on standard error, `store` naming the store in
// them, and the exit status. A file that fails gives `fileError`. Lines
// name a message's file as the run writes it in `format`: N.txt, N.eml, or
// "in STEM.mbox".
struct ReferenceOutcome {
  std::string errors;
  int status = 0;
};
ReferenceOutcome referenceOutcome(const std::vector<unsigned char>& store,
                                  const std::vector<ReferenceSlot>& slots,
                                  const std::string& name, const std::string& fileError,
                                  OutputFormat format);

}  // namespace msgextract

#endif
