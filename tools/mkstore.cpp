// mkstore: writes a message store holding the given files as message
// bodies, one message each, in the order given. The text of --help below
// says what it makes and its limit.
//
// Each body is cut into blocks of at most BLOCKSIZE bytes (default: one
// block per body), laid out last block first, so that a chain runs against
// the order of the file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/store_writer.h"

using namespace msgextract;

static bool readFile(const char* path, std::string& contents) {
  FILE* file = fopen(path, "rb");
  if (!file)
    return false;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    contents.append(chunk, got);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

static const char help[] =
    "usage: mkstore [-b BLOCKSIZE] STORE FILE...\n"
    "\n"
    "Writes the message store STORE (created or truncated) holding each FILE\n"
    "as the body of one message, in the order given: msgextract STORE then\n"
    "writes FILE number N (counting from 0) back as N.txt. Bodies are stored\n"
    "byte for byte; msgextract writes every line feed back as CR LF.\n"
    "The index lists 51 messages per page. The same file named twice is\n"
    "stored twice, as two messages.\n"
    "\n"
    "  -b BLOCKSIZE  cut each body into a chain of blocks of at most\n"
    "                BLOCKSIZE bytes, laid out in the store last block first\n"
    "                (default, or 0: one block per body)\n"
    "  --help        show this text\n"
    "\n"
    "Limit: an entry record holds its body's offset in 24 bits, so every\n"
    "body must start within the store's first 16 MiB (a body starts at its\n"
    "first block, which -b lays out last): without -b the files before the\n"
    "last one, with -b all of them, can add up to about 16 MiB. A body that\n"
    "would start later stops mkstore with \"mkstore: FILE: the store's\n"
    "first 16 MiB are full\", status 1, and no store is written.\n"
    "\n"
    "Example:\n"
    "  mkstore -b 128 sample.store examples/messages/*.eml\n"
    "  mkdir out && cd out && msgextract ../sample.store\n";

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(help, stdout);
    return 0;
  }
  size_t blockSize = 0;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-b") == 0) {
    blockSize = strtoul(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc - first < 2) {
    fprintf(stderr, "usage: mkstore [-b BLOCKSIZE] STORE FILE...\n"
                    "(mkstore --help says more)\n");
    return 2;
  }
  std::vector<std::vector<std::string>> bodies;
  for (int i = first + 1; i < argc; ++i) {
    std::string body;
    if (!readFile(argv[i], body)) {
      fprintf(stderr, "mkstore: %s: %s\n", argv[i], strerror(errno));
      return 1;
    }
    std::vector<std::string> blocks;
    for (size_t at = 0; blockSize && at < body.size(); at += blockSize)
      blocks.push_back(body.substr(at, blockSize));
    if (blocks.empty())
      blocks.push_back(body);
    bodies.push_back(blocks);
  }

  StoreWriter w = newStore();
  std::vector<std::vector<uint32_t>> pages;
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::vector<int> layout;
    for (size_t b = bodies[i].size(); b-- > 0;)
      layout.push_back(static_cast<int>(b));
    if (i % 51 == 0)
      pages.emplace_back();
    uint32_t body = addBody(w, bodies[i], layout);
    if (body >= 1u << 24) {
      // A record holds 24 bits of body offset: later bodies are out of reach.
      fprintf(stderr, "mkstore: %s: the store's first 16 MiB are full\n", argv[first + 1 + i]);
      return 1;
    }
    pages.back().push_back(addRecord(w, body));
  }
  addIndex(w, pages);

  FILE* out = fopen(argv[first], "wb");
  if (!out || fwrite(w.bytes.data(), 1, w.bytes.size(), out) != w.bytes.size() ||
      fclose(out) != 0) {
    fprintf(stderr, "mkstore: %s: %s\n", argv[first], strerror(errno));
    return 1;
  }
  return 0;
}
