// Whole files read and written by the tests that run the built command on
// the real file system.
#ifndef MSGEXTRACT_TESTS_FILES_H
#define MSGEXTRACT_TESTS_FILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace msgextract {

// The bytes of the file at path; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Makes (or truncates) the file at path with these bytes.
inline void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace msgextract

#endif
