// make_seeds DIR: writes the fuzzer's first stores, made by the store
// writer: sound stores of several shapes and damaged variants of them,
// stores larger than the store's first read-ahead (4 KiB), whose reads go
// through several windows, and copies whose first byte makes an output
// file fail to be written (see fuzz_store.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/store_writer.h"
#include "testkit/turning_chain.h"

using namespace msgextract;

static void save(const std::string& dir, int& number,
                 const std::vector<unsigned char>& bytes) {
  std::string path = dir + "/seed" + std::to_string(number++);
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  int number = 0;
  std::vector<std::vector<unsigned char>> sound;
  sound.push_back(makeStore({{"Subject: a\n\nhello\n"}, {"x\r\n", "y\n"}, {""}}));
  sound.push_back(makeStore({{"one"}, {"two", "three", "four"}}));

  StoreWriter w = newStore();
  uint32_t shared = addBody(w, {"shared\n", "body\n"}, {1, 0});
  uint32_t marked = addBody(w, {"marked\n"}, {}, 508);
  uint32_t a = addRecord(w, shared), b = addRecord(w, shared, 1);
  uint32_t c = addRecord(w, marked), d = addRecord(w, 0);
  addIndex(w, {{a, b}, {c, a, d}});
  sound.push_back(w.bytes);

  w = newStore();
  uint32_t loop = addBody(w, {"", "ab", ""});
  putWord(w, loop + 16 + 18 + 12, loop);  // the last block leads back to the first
  addIndex(w, {{addRecord(w, loop)}});
  sound.push_back(w.bytes);

  // Larger than the first read-ahead: many messages over several index
  // pages; one long body in blocks laid out against their order; bodies
  // whose blocks lie far apart; a chain that turns and then runs on in
  // overlapping headers; slots whose bodies all go on into one long chain.
  std::vector<std::vector<std::string>> many;
  for (int k = 0; k < 160; ++k)
    many.push_back({"Subject: " + std::to_string(k) + "\n\nbody\r\n"});
  sound.push_back(makeStore(many));

  w = newStore();
  std::string line = "a line of a long body, and its line feed\n";
  std::vector<std::string> blocks;
  for (int b = 0; b < 3; ++b) {
    std::string block;
    while (block.size() < 2500)
      block += line;
    blocks.push_back(block);
  }
  uint32_t longBody = addBody(w, blocks, {2, 0, 1});
  uint32_t shortBody = addBody(w, {"short\n"});
  addIndex(w, {{addRecord(w, longBody), addRecord(w, shortBody)}});
  sound.push_back(w.bytes);

  w = newStore();
  uint32_t far = addBlock(w, "far end\n", 0);
  appendJunk(w, 5000);
  uint32_t near = addBlock(w, "near start\n", far);
  appendJunk(w, 5000);
  uint32_t other = addBlock(w, "other\n", 0);
  addIndex(w, {{addRecord(w, near), addRecord(w, other)}});
  sound.push_back(w.bytes);

  sound.push_back(makeTurningChainStore().whole);

  w = newStore();
  uint32_t sharedChain = addBody(w, std::vector<std::string>(40, ""));
  std::vector<uint32_t> joining;
  for (int k = 0; k < 60; ++k)
    joining.push_back(addRecord(w, addBlock(w, "m\n", sharedChain)));
  addIndex(w, {joining});
  sound.push_back(w.bytes);

  for (const std::vector<unsigned char>& store : sound) {
    save(dir, number, store);
    for (size_t cut : {store.size() / 3, store.size() / 2, store.size() - 7})
      save(dir, number, std::vector<unsigned char>(store.begin(), store.begin() + cut));
    // The first byte, junk to the store, makes the file of slot 0, 1 or 2
    // fail to be written.
    for (unsigned char slot = 0; slot < 3; ++slot) {
      std::vector<unsigned char> failing = store;
      failing[0] = static_cast<unsigned char>(0xC0 | slot);
      save(dir, number, failing);
    }
  }
  return 0;
}
