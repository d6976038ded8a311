// The platform layer: every operating-system call the command makes goes
// through this table of functions, so the extraction and the store code
// above it read the same on every system. posix.cpp fills it for Unix,
// windows.cpp for 32-bit Windows; the tests and the fuzzer fill it with an
// in-memory store and output sink (testkit/memory_platform.h), which is also
// how they fail an allocation or a file write on purpose.
#ifndef MSGEXTRACT_PLATFORM_PLATFORM_H
#define MSGEXTRACT_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace msgextract {

// A system error code (errno on Unix); 0 means success.
typedef int SystemError;

// An output file's name that leads to something other than a regular file
// (a FIFO, a socket, a device): no system gives it a code of its own, so
// this one lies outside every system's codes, and each platform's
// describeError names it with kNotRegularFileText.
const SystemError kNotRegularFile = -2;
const char kNotRegularFileText[] = "not a regular file";

// A name of the run's output that is the store being read (itself, a
// second name of it, or a link to it): never replaced.
const SystemError kIsTheStore = -3;
const char kIsTheStoreText[] = "is the store being read; left as it is";

// A link or a second name of a file in the way, where the system cannot
// remove it without risk to the file it leads to (Windows).
const SystemError kLinkInTheWay = -4;
const char kLinkInTheWayText[] = "a link is in the way; left as it is";

// The folder is being written by another run (its lock is held).
const SystemError kFolderBusy = -5;
const char kFolderBusyText[] = "another run is writing into it";

// The run was interrupted (Ctrl-C, its terminal closed, a polite kill):
// what it was writing is removed, and it ends.
const SystemError kInterrupted = -6;
const char kInterruptedText[] = "interrupted";

// A link (a symbolic link, a junction) where the run makes or enters a
// folder of its own below the one it writes: never followed, as it could
// lead the run's files anywhere.
const SystemError kFolderIsLink = -7;
const char kFolderIsLinkText[] = "is a link, not a folder; not followed";

// The name of the file Windows holds a run's lock on, in the folder it
// writes (POSIX locks the folder itself and makes no file).
const char kLockName[] = ".msgextract.lock";

// Codes of the connection to a mail server and of the secrets for it,
// from -20 on, apart from the files' codes above.
// The server closed the connection (or it broke off) before what was
// waited for came.
const SystemError kConnectionClosed = -20;
const char kConnectionClosedText[] = "the server closed the connection";
// The secure connection could not be made, or the server's certificate
// was refused; startTls says which in its reason.
const SystemError kSecureConnectionFailed = -21;
const char kSecureConnectionFailedText[] = "the secure connection failed";
// The server's name has no address.
const SystemError kHostNotFound = -22;
const char kHostNotFoundText[] = "host not found";
// There is no terminal to ask a secret on.
const SystemError kNoTerminal = -23;
const char kNoTerminalText[] = "no terminal to ask on";
// A command run for a secret ended with a status other than 0, or by a
// signal; what it said on its standard error has been passed through.
const SystemError kCommandFailed = -24;
const char kCommandFailedText[] = "the command failed";
// A secret or a command's output longer than the room given for it.
const SystemError kTooLong = -25;
const char kTooLongText[] = "too long";
// Where the system has no network (the web page).
const SystemError kNoNetwork = -26;
const char kNoNetworkText[] = "the web page cannot connect to a server";

// The text of one of the connection's codes; null for any other.
inline const char* connectionErrorText(SystemError error) {
  switch (error) {
    case kConnectionClosed: return kConnectionClosedText;
    case kSecureConnectionFailed: return kSecureConnectionFailedText;
    case kHostNotFound: return kHostNotFoundText;
    case kNoTerminal: return kNoTerminalText;
    case kCommandFailed: return kCommandFailedText;
    case kTooLong: return kTooLongText;
    case kNoNetwork: return kNoNetworkText;
    default: return nullptr;
  }
}

// The text of one of the codes above; null for a system's own code.
inline const char* ownErrorText(SystemError error) {
  switch (error) {
    case kNotRegularFile: return kNotRegularFileText;
    case kIsTheStore: return kIsTheStoreText;
    case kLinkInTheWay: return kLinkInTheWayText;
    case kFolderBusy: return kFolderBusyText;
    case kInterrupted: return kInterruptedText;
    case kFolderIsLink: return kFolderIsLinkText;
    default: return connectionErrorText(error);
  }
}

struct Platform {
  void* context;

  // The store, opened read-only. On success sets *handle and *size, the
  // number of bytes a read can reach (the file's whole size), and returns 0.
  // `path` is UTF-8 where the system names files otherwise (Windows).
  SystemError (*openStore)(void* context, const char* path, intptr_t* handle,
                           uint64_t* size);
  // Reads up to count bytes starting at position into `into`; returns the
  // number delivered: fewer at the end of the store, none at or past it or
  // on an I/O error.
  size_t (*readStore)(void* context, intptr_t handle, uint64_t position,
                      void* into, size_t count);
  // 0 when the store closes, -1 when it does not.
  int (*closeStore)(void* context, intptr_t handle);

  // Memory that can fail: null when the block cannot be had.
  void* (*allocateZeroed)(void* context, size_t size);
  void* (*allocate)(void* context, size_t size);  // contents undefined
  void (*release)(void* context, void* block);

  // Standard output: whether it is a character device (asked once), and one
  // write request of bytes exactly as given. Failures are dropped.
  bool (*outputIsCharDevice)(void* context);
  void (*writeOutput)(void* context, const char* bytes, size_t count);
  // Standard error: one line, written as given.
  void (*writeError)(void* context, const char* bytes, size_t count);
  // Whether standard output (stream 1) or standard error (stream 2) is a
  // terminal or console that a person watches: not a file, a pipe, nor a
  // character device such as /dev/null.
  bool (*isTerminal)(void* context, int stream);

  // Folders are held open, not named again: the run opens the folder it
  // writes once, and makes, opens, lists, removes and renames everything
  // in it through that, so that a folder renamed or swapped for a link
  // while the run goes on cannot lead its files anywhere else. A folder is
  // an intptr_t of the platform's own; -1 is none.
  //  - openFolder opens `path` ("" the current folder), following a link
  //    there, as the user named it; with `make`, makes it and every
  //    missing folder above it first. ENOTDIR when it is no folder.
  //  - enterFolder opens the folder `name` in the folder `parent`, making
  //    it first with `make`. A link there is never followed
  //    (kFolderIsLink), and anything else that is no folder is ENOTDIR:
  //    it is the run's own folder (deleted/, a store's folder, a Maildir).
  //  - closeFolder lets a folder go.
  //  - listFolder hands the name of each entry of the folder (not "." nor
  //    "..") to visit until visit returns false; 0, or the error of
  //    reading the folder.
  //  - nameExists says whether anything has that name in the folder (a
  //    symbolic link counts, wherever it leads).
  SystemError (*openFolder)(void* context, const char* path, bool make, intptr_t* folder);
  SystemError (*enterFolder)(void* context, intptr_t parent, const char* name, bool make,
                             intptr_t* folder);
  void (*closeFolder)(void* context, intptr_t folder);
  SystemError (*listFolder)(void* context, intptr_t folder,
                            bool (*visit)(void* state, const char* name), void* state);
  bool (*nameExists)(void* context, intptr_t folder, const char* name);

  // Output files, as raw bytes, in a folder held open; the formats are the
  // output layer's (output/). Every file the run writes is one that
  // createFile made new: it never opens a name that is taken, a link
  // included (EEXIST), so nothing is ever written through a link or into a
  // file of someone else's. Where a name is in the way and may be
  // replaced, the output layer asks checkReplace, removes the name with
  // removeFile and creates the file again, as an archiver does.
  //  - createFile makes `name` in `folder`, new, and sets *file.
  //  - checkReplace says whether the name may be removed: 0 when it is a
  //    file or a link to be removed, or nothing; EISDIR for a folder;
  //    kNotRegularFile for a FIFO, a socket or a device; kIsTheStore when it
  //    is the store `store` (an open handle of openStore) itself, or leads
  //    to it; kLinkInTheWay where the system cannot remove a link or a
  //    second name of a file without risk (Windows).
  //  - writeFile writes all of the bytes; closeFile closes the file,
  //    emptying it first when `empty` is set, and returns the close's error.
  //  - removeFile removes the name: a file, or a link itself, never what a
  //    link leads to.
  //  - renameFile gives the file `from` in `fromFolder` the name `to` in
  //    `toFolder` (a Maildir's message goes from tmp/ to cur/); a file of
  //    that name is replaced only when `replace` is set, else EEXIST.
  // Each returns 0 or an error code; what a platform holds for them does
  // not grow with a file.
  SystemError (*createFile)(void* context, intptr_t folder, const char* name, intptr_t* file);
  SystemError (*checkReplace)(void* context, intptr_t store, intptr_t folder, const char* name);
  SystemError (*writeFile)(void* context, intptr_t file, const unsigned char* bytes,
                           size_t count);
  SystemError (*closeFile)(void* context, intptr_t file, bool empty);
  SystemError (*removeFile)(void* context, intptr_t folder, const char* name);
  SystemError (*renameFile)(void* context, intptr_t fromFolder, const char* from,
                            intptr_t toFolder, const char* to, bool replace);

  // One run writes a folder at a time. lockFolder takes the folder's lock,
  // held until unlockFolder or until the process ends, whichever comes
  // first, and sets *lock; kFolderBusy when another run holds it. It also
  // says whether the folder takes new files at all (EACCES, EROFS), so
  // that a folder that cannot be written is said before any message.
  // POSIX locks the open folder itself, and makes no file; Windows makes
  // the file kLockName, new, that goes with its handle, and leaves alone
  // any file of that name it did not make.
  SystemError (*lockFolder)(void* context, intptr_t folder, intptr_t* lock);
  void (*unlockFolder)(void* context, intptr_t folder, intptr_t lock);

  // A number no other process running now has (the process id), for the
  // names of temporary files, and this machine's name ("" when it has none
  // to give), for the names of a Maildir's files.
  uint32_t (*processNumber)(void* context);
  void (*hostName)(void* context, char* into, size_t room);

  // Times, in seconds since 1970-01-01 00:00:00 UTC: the store's last
  // modification (0 when the system cannot say), and the modification and
  // access times given to a file the run made, through its handle while it
  // is open, never by a name that something else may have taken since
  // (0 or the error).
  int64_t (*storeModified)(void* context, intptr_t store);
  SystemError (*setFileTime)(void* context, intptr_t file, int64_t time);

  // Interrupts: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break
  // and the console closed). watchInterrupts makes them set a mark instead
  // of ending the process at once, so that the run can remove what it was
  // writing and say where it stopped; interrupted gives the signal's number
  // once one came (SIGINT for Ctrl-C and Ctrl-Break, SIGHUP for a console
  // closed), else 0.
  void (*watchInterrupts)(void* context);
  int (*interrupted)(void* context);

  // The characters that separate folders in a path: "/", or "/\\" on
  // Windows, where both do.
  const char* separators;
  // Whether a file's name may hold ':' (not on Windows).
  bool colonInNames;

  // A short human-readable reason for a system error code.
  const char* (*describeError)(void* context, SystemError error);

  // A connection to a mail server, and the secrets to log in with.
  //  - connectServer makes a TCP connection to `host` (a name, or an IPv4
  //    or IPv6 address) at `port`, trying each of its addresses in turn
  //    for up to about 30 seconds each, and sets *connection; else the
  //    error of the last address tried, or kHostNotFound.
  //  - startTls makes the connection a TLS one (1.2 at least), at once for
  //    imaps, after the server's go-ahead for STARTTLS. The server's
  //    certificate must lead to an authority of the system's trust store,
  //    or, with `caFile` (a PEM file) not null, to one in that file only;
  //    and it must be for `host`, a name or an IP address. Nothing turns
  //    that off. On failure: kSecureConnectionFailed (or a system error)
  //    and a short reason in `why` (e.g. "certificate is for another
  //    host"); nothing has been sent over it, and the connection is good
  //    for closeConnection alone.
  //  - sendBytes sends all of the bytes (through TLS once it is on), or
  //    gives the error.
  //  - receiveBytes puts into `into` what has come, up to `room` bytes,
  //    waiting up to waitMilliseconds for the first of them (0: not at
  //    all; -1: a long while, 120 seconds): *got = 0 and 0 when nothing
  //    came in that time; kConnectionClosed once the server has closed it.
  //    A wait of connectServer, startTls, sendBytes or receiveBytes ends
  //    with kInterrupted when an interrupt that watchInterrupts watches for
  //    comes.
  //  - closeConnection ends it (a TLS one with its closing alert) and
  //    releases what it holds.
  SystemError (*connectServer)(void* context, const char* host, uint16_t port,
                               intptr_t* connection);
  SystemError (*startTls)(void* context, intptr_t connection, const char* host,
                          const char* caFile, char* why, size_t whyRoom);
  SystemError (*sendBytes)(void* context, intptr_t connection, const void* bytes,
                           size_t count);
  SystemError (*receiveBytes)(void* context, intptr_t connection, void* into, size_t room,
                              int waitMilliseconds, size_t* got);
  void (*closeConnection)(void* context, intptr_t connection);
  // Secrets: a password or a token.
  //  - readSecret shows `prompt` on the terminal and reads one line there
  //    without echoing it; kNoTerminal when there is none. The echo comes
  //    back on every path out: an interrupt or a suspend waits until it is
  //    back, then takes its course; one that watchInterrupts watches for
  //    ends the read with kInterrupted.
  //  - runCommandOutput runs a command line (/bin/sh -c, or cmd /c on
  //    Windows) and puts its standard output in `into`, without the line
  //    end at its end; its standard error goes to ours; kCommandFailed
  //    when its status is not 0.
  //  Both give *length and a terminating null; kTooLong when the secret
  //  and its null do not fit in `room`. Before either reads a secret, the
  //  process stops writing core dumps, and the room is kept out of swap
  //  where the system allows; wipeSecret clears a secret's room (where the
  //  compiler cannot drop the clearing) and lets it go to swap again.
  SystemError (*readSecret)(void* context, const char* prompt, char* into, size_t room,
                            size_t* length);
  SystemError (*runCommandOutput)(void* context, const char* command, char* into,
                                  size_t room, size_t* length);
  void (*wipeSecret)(void* context, void* secret, size_t size);
};

// The platform of the system the command was built for. Also makes the
// process safe to run: descriptors 0, 1 and 2 are open (so neither the store
// nor an output file can become standard output) and a vanished reader of
// standard output does not kill the process.
Platform systemPlatform();

// Releases what the system's platform keeps between calls.
void releasePlatform(Platform& platform);

}  // namespace msgextract

#endif
