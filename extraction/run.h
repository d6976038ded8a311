// The extraction run of one store: open it, scan its index, extract every
// slot in order with a progress step after each, close the store.
#ifndef MSGEXTRACT_EXTRACTION_RUN_H
#define MSGEXTRACT_EXTRACTION_RUN_H

#include "extraction/summary.h"
#include "output/output.h"
#include "platform/platform.h"

namespace msgextract {

// The exit statuses, for a script to go by.
enum {
  kStatusWhole = 0,    // every message the index names came out whole
  kStatusLoss = 1,     // the run went through, but something was lost or
                       // not done: damage, a file not written, a store not read
  kStatusNothing = 2,  // nothing could be read: a usage error, a store that
                       // cannot be opened or does not look like one
  kStatusNotClosed = -1,  // closing the store failed, whatever came before
  kStatusInterrupted = 128,  // and the signal's number: an interrupt
                             // stopped the run, as shells show it
};

struct StoreRequest {
  const char* path;        // the store, as the user named it
  const char* folder;      // where its files go; empty: the current folder
  bool makeFolder;         // made, with its parents, when missing
  bool refuseEarlierRun;   // a folder that holds N.txt, N.eml or this
                           // store's mbox is refused
  bool summary;            // end with the summary line on standard error
  OutputFormat format;
  bool deleted;            // also write the messages marked deleted
  // --imap: the run's session, and the folder of this store (UTF-8, its
  // levels split by '/'); no folder of the disk is written then.
  ImapSession* imap = nullptr;
  const char* imapFolder = nullptr;
  // With several stores: DIR, held open for the whole run, and the name of
  // the store's own folder in it, entered (made when makeFolder is set)
  // without following a link. -1: `folder` is opened as the user named it.
  intptr_t directory = -1;
  const char* entry = nullptr;
  // The current folder with --mbox and no -f: an mbox of the store's name
  // there is the user's mail, refused rather than replaced; numbered files
  // and a stopped run's .part are no reason to refuse.
  bool mboxWithForceOnly = false;
};

// Runs one store as asked; counts says what became of each message (all
// zero when the run never got to the messages). A failure to write the
// mbox ends the run there.
int runExtraction(const Platform& platform, const StoreRequest& request,
                  RunCounts& counts);

// The store at path into the current folder, without a summary.
int runExtraction(const Platform& platform, const char* path,
                  OutputFormat format = kTextFiles);

}  // namespace msgextract

#endif
