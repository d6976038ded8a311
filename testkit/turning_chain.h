// A store of four messages whose third one's chain turns often enough, and
// then runs on in headers 8 bytes apart, for its walk to keep one bit per
// store offset: the walk that a store growing under the run could make mark
// offsets past the store it opened. Cut at `openedSize`, the chain runs on
// past the end of the store; the rest of `whole` is what a writer appends.
#ifndef MSGEXTRACT_TESTKIT_TURNING_CHAIN_H
#define MSGEXTRACT_TESTKIT_TURNING_CHAIN_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace msgextract {

struct TurningChainStore {
  std::vector<unsigned char> whole;
  size_t openedSize;
  size_t chainStart;  // the chain's first header; every body lies before it
  // The bodies of slots 0, 1 and 3, by file name; none holds a line feed,
  // so each file is its body as it stands.
  std::map<std::string, std::string> bodies;
};

TurningChainStore makeTurningChainStore();

}  // namespace msgextract

#endif
