#include "extraction/command_line.h"

#include <cstdio>
#include <cstring>

#include "extraction/options.h"
#include "extraction/report.h"
#include "extraction/run.h"
#include "extraction/store_folder.h"
#include "imap/session.h"
#include "imap/url.h"

#ifndef MSGEXTRACT_VERSION
#error "MSGEXTRACT_VERSION must be defined by the build (the project's version)"
#endif
#ifndef MSGEXTRACT_BUGS
#error "MSGEXTRACT_BUGS must be defined by the build (where to report a fault)"
#endif

namespace msgextract {
namespace {

// Both systems print exactly these bytes: line feeds alone, as a console
// shows them right and as the other lines the command writes end.
const char kHelp[] =
    "usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE...\n"
    "       msgextract [-v] --imap URL [--password-command CMD | --oauth2-command CMD]\n"
    "                  [--ca-file FILE] STORE...\n"
    "Copies every message out of the message store STORE, one file each:\n"
    "0.txt, 1.txt, ... (each line feed written as CR LF).\n"
    "\n"
    "  -d, --directory DIR  write into DIR (made when missing) instead of the\n"
    "                       current folder; with several stores, each goes\n"
    "                       into DIR/NAME, NAME its file name less the\n"
    "                       extension (inbox.store into DIR/inbox; a second\n"
    "                       inbox.store into DIR/inbox-2)\n"
    "  -f, --force          write into a folder of -d that holds an earlier\n"
    "                       run's files (same numbers replaced, others left)\n"
    "  -v, --verbose        end each store with its summary line also when\n"
    "                       standard error is not a terminal\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "      --eml            one file per message, 0.eml, 1.eml, ..., with CR LF\n"
    "                       line ends: a mail program opens each, or imports\n"
    "                       them by drag and drop\n"
    "      --mbox           one file for the whole store, STEM.mbox (inbox.store\n"
    "                       gives inbox.mbox), which most mail programs import\n"
    "      --maildir        a Maildir for the whole store, STEM/ with cur/, new/\n"
    "                       and tmp/, as mail servers and notmuch keep mail\n"
    "      --deleted        also the messages the old program marked deleted:\n"
    "                       deleted/N.txt, STEM.deleted.mbox or STEM.deleted/\n"
    "\n"
    "      --imap URL       append every message to a folder of a mail account:\n"
    "                       imaps://USER@HOST[:PORT]/FOLDER (TLS), or imap://...\n"
    "                       (STARTTLS required); made when missing; with several\n"
    "                       stores, FOLDER/STEM each; a message there already\n"
    "                       is not appended again\n"
    "      --password-command CMD  the password is CMD's output (else it is\n"
    "                       asked on the terminal; never on the command line)\n"
    "      --oauth2-command CMD    an OAuth 2.0 access token, CMD's output\n"
    "      --ca-file FILE   trust the authority of FILE (PEM) for the server\n"
    "\n"
    "Options come before the stores; \"--\" ends them. Without -d only the\n"
    "first store is read. Exit status: 0 every message written whole, 1 some\n"
    "lost or not written, 2 nothing read or written (usage, no such store, not\n"
    "a store, a folder refused, no message readable).\n"
    "\n"
    "Example: msgextract -d mail inbox.store sent.store\n"
    "Manual: man msgextract (msgextract.txt in the Windows package).\n"
    "Report a fault: " MSGEXTRACT_BUGS "\n";

const char kVersion[] = "msgextract " MSGEXTRACT_VERSION "\nLicence: MIT\n";

const char kUsage[] =
    "usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE... "
    "(msgextract --help says more)\n";

const char kNotRead[] = "not read: one store per run without -d (see msgextract --help)";

// The run's status over several stores: nothing read only when no store
// could be; whole only when every one was.
int combined(int status, int next) {
  if (next > kStatusInterrupted)
    return next;
  if (status == kStatusNotClosed || next == kStatusNotClosed)
    return kStatusNotClosed;
  if (status == next)
    return status;
  return kStatusLoss;
}

// --imap: one connection and one login for the whole run, every store
// appended to the folder (FOLDER/STEM each with several stores).
int runImap(const Platform& platform, const Options& options, const char* const* store,
            int stores) {
  ImapUrl url;
  if (const char* why = parseImapUrl(options.imap, &url)) {
    // Not the URL itself: it may hold the very password it is refused for.
    report(platform, "--imap", why);
    return kStatusNothing;
  }
  platform.watchInterrupts(platform.context);
  bool summary = options.verbose || platform.isTerminal(platform.context, 2);
  auto* session =
      static_cast<ImapSession*>(platform.allocate(platform.context, sizeof(ImapSession)));
  if (!session) {
    report(platform, url.host, "out of memory");
    return kStatusNothing;
  }
  ImapLogin login = {options.passwordCommand, options.oauth2Command, options.caFile};
  ImapSessionState state = openImapSession(*session, platform, url, login);
  // Lost after the login (before the folder was named): each store's
  // upload then ends before its first message, and says so.
  if (state != kImapSessionOpen && state != kImapSessionLost) {
    closeImapSession(*session);
    int interrupt = platform.interrupted(platform.context);
    if (state == kImapSessionInterrupted && interrupt != 0) {
      report(platform, url.host, "interrupted before anything was appended");
      platform.release(platform.context, session);
      return kStatusInterrupted + interrupt;
    }
    report(platform, url.host, session->why);
    platform.release(platform.context, session);
    return kStatusNothing;
  }
  FolderNames names = {&platform, nullptr, 0, 0};
  if (stores > 1 && !startFolderNames(names, platform, stores)) {
    closeImapSession(*session);
    platform.release(platform.context, session);
    report(platform, url.host, "out of memory");
    return kStatusNothing;
  }
  int status = 0;
  for (int i = 0; i < stores; ++i) {
    char folder[kImapFolderRoom * 2];
    // Levels are split by '/' here whatever the system: the server's own
    // delimiter stands in for it.
    if (stores == 1)
      snprintf(folder, sizeof folder, "%s", url.folder);
    else if (!storeFolderInRun(names, url.folder, store[i], folder, sizeof folder))
      folder[0] = '\0';
    for (char* at = folder; *at; ++at)
      if (strchr(platform.separators, *at))
        *at = '/';
    StoreRequest request = {store[i], "", false, false, summary, kImap, options.deleted, session, folder};
    RunCounts counts;
    int next;
    if (folder[0] == '\0') {
      char shown[kShownNameRoom];
      showName(store[i], shown, sizeof shown);
      report(platform, shown, "its folder's name is too long");
      next = kStatusNothing;
    } else {
      next = runExtraction(platform, request, counts);
    }
    status = i == 0 ? next : combined(status, next);
    if (status > kStatusInterrupted)
      break;
  }
  releaseFolderNames(names);
  closeImapSession(*session);
  platform.release(platform.context, session);
  return status;
}

}  // namespace

int runCommandLine(const Platform& platform, int argc, const char* const* argv) {
  Options options;
  if (!readOptions(argc, argv, options)) {
    char subject[kShownNameRoom];
    showName(options.wrongArgument, subject, sizeof subject);
    char reason[160];
    snprintf(reason, sizeof reason, "%s (see msgextract --help)", options.wrong);
    report(platform, subject, reason);
    return kStatusNothing;
  }
  if (options.help) {
    platform.writeOutput(platform.context, kHelp, sizeof kHelp - 1);
    return kStatusWhole;
  }
  if (options.version) {
    platform.writeOutput(platform.context, kVersion, sizeof kVersion - 1);
    return kStatusWhole;
  }
  int stores = argc - options.firstStore;
  if (stores < 1) {
    platform.writeError(platform.context, kUsage, sizeof kUsage - 1);
    return kStatusNothing;
  }
  const char* const* store = argv + options.firstStore;
  if (options.imap)
    return runImap(platform, options, store, stores);
  // From here on an interrupt lets the run clean up and say so.
  platform.watchInterrupts(platform.context);
  bool summary = options.verbose || platform.isTerminal(platform.context, 2);
  OutputFormat format = options.eml       ? kEmlFiles
                        : options.mbox    ? kMbox
                        : options.maildir ? kMaildir
                                          : kTextFiles;

  if (!options.directory) {
    // The one-store rule of the current folder, which callers rely on:
    // numbered files replaced, no folder made. Further stores are named first, so
    // that their lines stand above the run's own, and make the status say
    // that not everything asked for was done.
    for (int i = 1; i < stores; ++i) {
      char shown[kShownNameRoom];
      showName(store[i], shown, sizeof shown);
      report(platform, shown, kNotRead);
    }
    // An mbox is a mail folder of the user's: one that is there already
    // is replaced only with -f, as in a folder of -d.
    StoreRequest request = {store[0], "", false, false, summary, format, options.deleted};
    request.mboxWithForceOnly = format == kMbox && !options.force;
    RunCounts counts;
    int status = runExtraction(platform, request, counts);
    if (stores > 1 && status == kStatusWhole)
      status = kStatusLoss;
    return status;
  }

  // The folders given so far, so that no two stores share one.
  FolderNames names = {&platform, nullptr, 0, 0};
  if (stores > 1 && !startFolderNames(names, platform, stores)) {
    char shown[kShownNameRoom];
    showName(options.directory, shown, sizeof shown);
    report(platform, shown, "out of memory");
    return kStatusNothing;
  }
  // With several stores, DIR is opened once and held: each store's own
  // folder is entered in it, never by a path named again, so that DIR
  // swapped for a link meanwhile cannot lead a store's files elsewhere.
  intptr_t directory = -1;
  SystemError directoryError =
      stores > 1 ? platform.openFolder(platform.context, options.directory, true, &directory)
                 : 0;
  int status = 0;
  for (int i = 0; i < stores; ++i) {
    char folder[kShownNameRoom];
    if (stores == 1) {
      // "mail/" is "mail": the files are mail/0.txt, not mail//0.txt.
      snprintf(folder, sizeof folder, "%s", options.directory);
      for (size_t end = strlen(folder); end > 1 && strchr(platform.separators, folder[end - 1]);
           --end)
        folder[end - 1] = '\0';
    }
    else if (!storeFolderInRun(names, options.directory, store[i], folder, sizeof folder))
      folder[0] = '\0';  // never the current folder: said below
    StoreRequest request = {store[i], folder, true, !options.force, summary, format,
                            options.deleted};
    if (stores > 1) {
      // The store's own folder's name in DIR: what follows DIR's last separator.
      request.directory = directory;
      request.entry = folder;
      for (const char* c = folder; *c; ++c)
        if (strchr(platform.separators, *c))
          request.entry = c + 1;
    }
    RunCounts counts;
    int next;
    if (folder[0] == '\0') {
      char shown[kShownNameRoom];
      showName(store[i], shown, sizeof shown);
      report(platform, shown, "its folder's name is too long");
      next = kStatusNothing;
    } else if (directoryError != 0) {
      char shown[kShownNameRoom];
      showName(store[i], shown, sizeof shown);
      char directoryShown[kShownNameRoom];
      showName(options.directory, directoryShown, sizeof directoryShown);
      char line[2 * kShownNameRoom];
      snprintf(line, sizeof line, "cannot make folder %s: %s", directoryShown,
               platform.describeError(platform.context, directoryError));
      report(platform, shown, line);
      next = kStatusNothing;
    } else {
      next = runExtraction(platform, request, counts);
    }
    status = i == 0 ? next : combined(status, next);
    if (status > kStatusInterrupted)
      break;  // the stores after it are not begun
  }
  if (directory != -1)
    platform.closeFolder(platform.context, directory);
  releaseFolderNames(names);
  return status;
}

}  // namespace msgextract
