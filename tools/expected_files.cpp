// expected_files: what msgextract must leave behind for a store, worked out
// by the plain second reading of the store that the fuzzer holds the command
// against (fuzz/reference.cpp), so that a check of a built command does not
// rest on the command's own code.
//
//   expected_files STORE ARGUMENT DIR [--eml | --mbox]
//
// Writes into DIR, a folder that exists, every N.txt the command must write
// (N.eml with --eml, or the one mbox with --mbox), its bytes as the file
// must hold them, and beside DIR the files DIR.stdout
// (the progress steps), DIR.stderr (the damage lines, in order) and
// DIR.status (the exit status). ARGUMENT is the store's name as the command
// is given it, the subject of a line about the store as a whole.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "fuzz/reference.h"
#include "output/output.h"
#include "output/output_names.h"
#include "output/separator.h"
#include "testkit/expected_output.h"

using namespace msgextract;

namespace {

struct ExpectedRun {
  std::map<std::string, std::string> files;  // name, text
  std::string output;
  std::string errors;
  int status = 0;
};

// The separator's fields are held against hand-written lines by the unit
// tests; here it is the one for the body's first part.
std::string separatorFor(const std::string& body, int64_t storeTime) {
  char line[kSeparatorRoom];
  const unsigned char* head = reinterpret_cast<const unsigned char*>(body.data());
  size_t headLength = body.size() < kHeadRoom ? body.size() : size_t(kHeadRoom);
  bool cut = body.size() > headLength;  // more of the message follows its head
  // A message without a date of its own takes the store's time, as the
  // run's output does.
  size_t length = separatorLine(head, headLength, cut,
                                messageDate(head, headLength, cut, storeTime), line);
  return std::string(line, length);
}

ExpectedRun expectedRun(const std::vector<unsigned char>& store, int64_t storeTime,
                        const std::string& argument, OutputFormat format) {
  ExpectedRun run;
  std::vector<ReferenceSlot> slots = referenceExtraction(store);
  std::string mbox;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].hasFile)
      continue;
    if (format == kTextFiles)
      run.files[std::to_string(k) + ".txt"] = textOf(slots[k].body);
    else if (format == kEmlFiles)
      run.files[std::to_string(k) + ".eml"] = emlOf(slots[k].body);
    else
      mbox += separatorFor(slots[k].body, storeTime) + mboxMessageOf(slots[k].body);
  }
  ReferenceOutcome outcome = referenceOutcome(store, slots, argument, "", format);
  run.errors = outcome.errors;
  run.status = outcome.status;
  // A store the run does not take for one leaves no mbox.
  char mboxName[kOutputNameRoom];
  if (format == kMbox && run.status != 2 && mboxNameFor(argument.c_str(), mboxName))
    run.files[mboxName] = mbox;
  run.output = stepsFor(static_cast<long long>(slots.size()));
  return run;
}

bool readWhole(const char* path, std::vector<unsigned char>& bytes) {
  FILE* in = fopen(path, "rb");
  if (!in)
    return false;
  // A store of 4 GiB would be copied over and over as the vector doubled,
  // with twice its size held at the peak: room for the whole size at once.
  if (fseeko(in, 0, SEEK_END) == 0) {
    off_t size = ftello(in);
    if (size > 0)
      bytes.reserve(static_cast<size_t>(size));
    rewind(in);
  }
  unsigned char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  bool ok = !ferror(in);
  return fclose(in) == 0 && ok;
}

bool writeWhole(const std::string& path, const std::string& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out)
    return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  OutputFormat format = kTextFiles;
  if (argc == 5 && std::string(argv[4]) == "--eml")
    format = kEmlFiles;
  else if (argc == 5 && std::string(argv[4]) == "--mbox")
    format = kMbox;
  else if (argc != 4) {
    fprintf(stderr, "usage: expected_files STORE ARGUMENT DIR [--eml | --mbox]\n");
    return 2;
  }
  std::vector<unsigned char> store;
  if (!readWhole(argv[1], store)) {
    perror(argv[1]);
    return 1;
  }
  struct stat status;
  int64_t storeTime = stat(argv[1], &status) == 0 ? static_cast<int64_t>(status.st_mtime) : 0;
  ExpectedRun run = expectedRun(store, storeTime, argv[2], format);
  std::string dir = argv[3];
  bool ok = writeWhole(dir + ".stdout", run.output) &&
            writeWhole(dir + ".stderr", run.errors) &&
            writeWhole(dir + ".status", std::to_string(run.status) + "\n");
  for (const auto& [name, text] : run.files)
    ok = ok && writeWhole(dir + "/" + name, text);
  if (!ok) {
    fprintf(stderr, "expected_files: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
