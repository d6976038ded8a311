// make_seeds DIR: writes the fuzzer's first stores, made by the store
// writer: sound stores of several shapes and damaged variants of them.
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/store_writer.h"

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

  for (const std::vector<unsigned char>& store : sound) {
    save(dir, number, store);
    for (size_t cut : {store.size() / 3, store.size() / 2, store.size() - 7})
      save(dir, number, std::vector<unsigned char>(store.begin(), store.begin() + cut));
  }
  return 0;
}
