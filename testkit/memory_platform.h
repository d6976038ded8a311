// A platform held in memory, for unit tests and the fuzzer: the store is a
// byte vector, output files and standard output are captured, and any
// allocation, file write or close can be made to fail on purpose.
#ifndef MSGEXTRACT_TESTKIT_MEMORY_PLATFORM_H
#define MSGEXTRACT_TESTKIT_MEMORY_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace msgextract {

// What a scripted server sends: `bytes`, once the client has sent `after`
// (looked for in what it sent since the previous chunk's `after` was
// found; "" for at once).
struct ScriptedChunk {
  std::string after;
  std::string bytes;
};

struct MemoryPlatform {
  // What the run finds.
  std::vector<unsigned char> store;
  int openError = 0;          // non-zero: the store cannot be opened
  // Runs over several stores: a path named in openErrors cannot be opened,
  // one named in storesByPath opens those bytes (they stand in `store`
  // while it is open), and any other opens `store`.
  std::map<std::string, int> openErrors;
  std::map<std::string, std::vector<unsigned char>> storesByPath;
  std::string openByPath;  // the entry of storesByPath open, if any
  int closeResult = 0;        // what closing the store returns
  bool charDevice = false;    // standard output is a character device
  bool outputTerminal = false;  // standard output is a terminal
  bool errorTerminal = false;   // standard error is a terminal
  std::set<std::string> folders;  // folders there are, made or given
  std::map<std::string, std::string> links;  // path -> where a link there leads
  // A folder swapped for a link while the run writes it: when the file
  // swapFolderAt is made, its folder moves to swapFolderTo (the run's
  // folders held there go with it) and a link to swapLinkTo takes its name.
  std::string swapFolderAt;
  std::string swapFolderTo;
  std::string swapLinkTo;
  std::map<std::string, int> failingFolders;  // path -> error on making it
  long failAllocation = -1;   // the number (from 0) of the allocation to fail
  std::map<std::string, int> failingFiles;  // name -> error on writing it
  size_t failingFileAfter = 0;  // bytes a failing file takes first
  std::map<std::string, int> refusedFiles;  // name -> error on creating it
                                            // (or on renaming a file to it)
  std::string storeIsAt;      // the path at which the store is a file
  std::map<std::string, int> inTheWay;  // path -> checkReplace's answer there
                                        // (the name is taken)
  std::map<std::string, int> failingLists;  // folder -> error on listing it
  std::map<std::string, int> failingLocks;  // folder -> error on locking it
  std::set<std::string> locked;  // folders whose lock is held ("." current)
  uint32_t processNumber = 4242;
  // An interrupt: from the look numbered interruptAt (from 0) on, the run
  // finds the signal interruptSignal come (2, SIGINT, unless set).
  long interruptAt = -1;
  int interruptSignal = 2;
  long interruptLooks = 0;   // the looks so far
  bool watchingInterrupts = false;
  int64_t storeTime = 0;         // the store's modification time
  const char* separators = "/";  // "/\\" to be Windows
  bool colonInNames = true;      // false to be Windows
  // A store being written while the run reads it: from the read numbered
  // changeAtRead (from 0) on, reads find changedStore instead.
  long changeAtRead = -1;
  std::vector<unsigned char> changedStore;
  // A store that grows or shrinks while the run reads it, keeping the bytes
  // it has: before the read numbered resizeAtRead (from 0), it is cut to
  // cutTo bytes (when longer) and then `appended` goes on its end.
  long resizeAtRead = -1;
  size_t cutTo = SIZE_MAX;
  std::vector<unsigned char> appended;

  // What the run did.
  std::vector<std::string> heldFolders;  // by handle (from 100): each folder
                                         // opened, at its path now
  long foldersHeld = 0;      // opened and not yet closed
  std::map<std::string, std::string> files;  // path -> bytes as written
  std::string openFile;      // the output file begun last, while it is open
  std::map<intptr_t, std::pair<std::string, size_t>> openFiles;  // handle -> path,
                                                                 // bytes taken
  long filesBegun = 0;
  long creates = 0;          // attempts to create a file, failed ones too
  long replaceChecks = 0;    // names in the way looked at
  long removals = 0;         // names removed
  std::map<std::string, int64_t> fileTimes;  // path -> time set on it
  std::vector<std::string> outputAtBegin;  // standard output as each file began
  long appends = 0;          // writes to output files
  size_t largestAppend = 0;
  std::string output;                        // standard output
  std::vector<size_t> outputWrites;          // size of each write to it
  std::string errors;                        // standard error
  long allocations = 0;
  long blocksHeld = 0;       // allocated and not yet released
  // Each block held, by its address: its size. A few guard bytes of a
  // known value follow every block; a write past its end changes them,
  // and is counted in `overruns` when the block is released (or, for one
  // never released, by checkHeldBlocks).
  std::map<const void*, size_t> heldBlocks;
  long overruns = 0;
  size_t largestAllocation = 0;
  std::vector<size_t> allocationSizes;  // of each allocation made, in turn
  uint64_t bytesRead = 0;
  long reads = 0;            // calls that read the store
  uint64_t sizeAtOpen = 0;   // the store's size when it was opened
  uint64_t furthestRead = 0; // the end of the furthest bytes delivered
  bool storeOpen = false;

  // A mail server at the other end of the connection, and the secrets.
  // One connection at a time. Each receive delivers what is left of the
  // script's next chunk, or as much of it as the room takes; with the
  // chunk's `after` not sent yet, or the script played out, it waits and
  // finds nothing. The server's bytes stop at serverCutAfter, and the
  // client's at clientCutAfter: after that the connection is closed.
  std::vector<ScriptedChunk> server;
  int connectError = 0;      // connectServer's answer
  int tlsError = 0;          // startTls's answer, with tlsWhy as its reason
  std::string tlsWhy;
  size_t serverCutAfter = SIZE_MAX;
  size_t clientCutAfter = SIZE_MAX;
  std::string secret;        // what readSecret finds typed
  int secretError = 0;       // readSecret's answer (kNoTerminal...)
  std::map<std::string, std::string> commandOutputs;  // command -> its output
                             // (the line end kept); others fail
  // What the client did with them.
  long connections = 0;      // connects tried, refused ones too
  std::string connectedHost;
  uint16_t connectedPort = 0;
  bool connectionOpen = false;
  bool tlsOn = false;
  bool tlsRefused = false;
  bool clientCut = false;    // a send went past clientCutAfter
  std::string tlsHost;
  std::string tlsCaFile;     // "" when none was given
  size_t sentBeforeTls = 0;  // of clientSent, in the clear
  std::string clientSent;    // every byte the client sent
  size_t serverSent = 0;     // the server's bytes delivered
  size_t chunkAt = 0;        // the script's next chunk, and how much of it is
  size_t chunkSent = 0;      // delivered
  size_t afterFrom = 0;      // where the next chunk's `after` is looked for
  long emptyReceives = 0;    // receives that found nothing
  bool slowServer = false;    // chunks come only to a receive that waits: a
                             // server slower than its client
  std::vector<size_t> sentBeforeChunk;  // clientSent's size as each chunk
                             // began to be delivered
  std::vector<std::string> prompts;      // readSecret's prompts
  std::vector<std::string> commandsRun;  // runCommandOutput's commands
  long wipes = 0;            // secrets wiped
};

Platform memoryPlatform(MemoryPlatform& memory);

// Looks at the guard bytes of every block still held and counts those
// written over in memory.overruns; returns memory.overruns. For the end of
// a test, when a block never released could hide a write past its end.
long checkHeldBlocks(MemoryPlatform& memory);

}  // namespace msgextract

#endif
