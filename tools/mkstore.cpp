// mkstore: writes a message store holding the given files as message
// bodies, one message each, in the order given.
//
//   mkstore [-b BLOCKSIZE] STORE FILE...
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

int main(int argc, char** argv) {
  size_t blockSize = 0;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-b") == 0) {
    blockSize = strtoul(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc - first < 2) {
    fprintf(stderr, "usage: mkstore [-b BLOCKSIZE] STORE FILE...\n");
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
