// The command's options, GNU style: they come before the stores, "--" ends
// them, short ones may be joined (-fv) and take their value joined or as
// the next argument (-dmail, -d mail), long ones likewise (--directory=mail,
// --directory mail).
#ifndef MSGEXTRACT_EXTRACTION_OPTIONS_H
#define MSGEXTRACT_EXTRACTION_OPTIONS_H

namespace msgextract {

struct Options {
  bool help;
  bool version;
  bool force;              // -f: write into a folder an earlier run has used
  bool verbose;            // -v: the summary also on a file or a pipe
  bool eml;                // --eml: N.eml files
  bool mbox;               // --mbox: one STEM.mbox for the store
  bool maildir;            // --maildir: a Maildir STEM/ for the store
  bool deleted;            // --deleted: also the messages marked deleted
  const char* directory;   // -d DIR; null: the current folder
  const char* imap;        // --imap URL: appended to a mail folder
  const char* passwordCommand;  // --password-command CMD
  const char* oauth2Command;    // --oauth2-command CMD
  const char* caFile;           // --ca-file FILE
  int firstStore;          // argv index of the first store
  // A usage error: the argument it is about, and what is wrong with it.
  const char* wrongArgument;
  const char* wrong;
};

// Reads the options of argv[1..argc); false on a usage error. --help and
// --version end the reading: what follows them is not looked at.
bool readOptions(int argc, const char* const* argv, Options& options);

}  // namespace msgextract

#endif
