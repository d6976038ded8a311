// Runs a program as the end-to-end tests need it: in a given working
// directory, with standard output captured, closed, broken or redirected,
// and optionally under a file size limit. No shell is involved.
#ifndef MSGEXTRACT_TESTS_COMMAND_H
#define MSGEXTRACT_TESTS_COMMAND_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace msgextract {

enum class Output {
  Captured,    // a pipe read by the caller
  Closed,      // descriptor 1 closed, as with >&-
  ReaderGone,  // a pipe whose read end was closed before the run
  DevNull,     // /dev/null, a character device
  File,        // the file Command::outputFile, created or truncated
  Terminal,    // the slave of a new pseudo-terminal in raw mode; the
               // caller reads the master as Running::outputFd
};

struct Command {
  std::string program;
  std::vector<std::string> arguments;  // after the program name
  std::string directory;               // the working directory of the run
  std::string inputFile;               // standard input; empty: /dev/null
  Output output = Output::Captured;
  std::string outputFile;              // for Output::File
  long long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes; -1: none.
                                       // SIGXFSZ stays at its default.
  bool errorOnTerminal = false;        // standard error is the slave of a
                                       // pseudo-terminal of its own, in raw
                                       // mode; Running::errorFd its master
  long user = -1;                      // run as this user and group id
                                       // (needs root); -1: as we are
  int pipeSize = 0;                    // with Output::Captured: the pipe's
                                       // capacity (F_SETPIPE_SZ); 0: the
                                       // system's. A run whose output fills
                                       // a small pipe waits until it is read.
};

struct Outcome {
  bool exited = false;    // ended by exit(), not by a signal or the timeout
  int status = -1;        // the exit status, when exited
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // killed by us when the time ran out
  std::string output;     // standard output, with Output::Captured or
                          // Output::Terminal
  std::string errors;     // standard error
};

// A run that the caller watches while it goes.
struct Running {
  pid_t pid = -1;
  int outputFd = -1;  // read end of standard output (the pseudo-terminal's
                      // master with Output::Terminal), -1 when not captured
  int errorFd = -1;   // read end of standard error
  std::string output;
  std::string errors;
};

// Starts the program; false (with errno set) when it cannot be started.
bool startCommand(const Command& command, Running& running);

// Collects output until standard output holds at least `count` bytes or
// timeoutMs have passed; true when the count was reached.
bool readOutputUntil(Running& running, size_t count, int timeoutMs);

// Collects all output and waits for the end of the run. A run still going
// after timeoutMs is killed and reported as timed out.
Outcome finishCommand(Running& running, int timeoutMs);

// startCommand and finishCommand in one; a run that cannot be started is
// reported as exiting with status 127.
Outcome runCommand(const Command& command, int timeoutMs = 60000);

}  // namespace msgextract

#endif
