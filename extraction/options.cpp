#include "extraction/options.h"

#include <cstring>

namespace msgextract {
namespace {

bool fail(Options& options, const char* argument, const char* wrong) {
  options.wrongArgument = argument;
  options.wrong = wrong;
  return false;
}

enum Option {
  kNone, kHelp, kVersion, kForce, kVerbose, kDirectory, kEml, kMbox, kMaildir, kDeleted,
  kImapUrl, kPasswordCommand, kOauth2Command, kCaFile,
};

Option shortOption(char letter) {
  switch (letter) {
    case 'h': return kHelp;
    case 'V': return kVersion;
    case 'f': return kForce;
    case 'v': return kVerbose;
    case 'd': return kDirectory;
    default: return kNone;
  }
}

// "--name" or "--name=value": the option, and the value when given.
Option longOption(const char* argument, const char** value) {
  static const struct {
    const char* name;
    Option option;
  } kLong[] = {{"help", kHelp},   {"version", kVersion},   {"force", kForce},
               {"verbose", kVerbose}, {"directory", kDirectory},
               {"eml", kEml},         {"mbox", kMbox},
               {"maildir", kMaildir}, {"deleted", kDeleted},
               {"imap", kImapUrl},    {"password-command", kPasswordCommand},
               {"oauth2-command", kOauth2Command}, {"ca-file", kCaFile}};
  const char* name = argument + 2;
  const char* equals = strchr(name, '=');
  size_t length = equals ? static_cast<size_t>(equals - name) : strlen(name);
  *value = equals ? equals + 1 : nullptr;
  for (const auto& candidate : kLong)
    if (strlen(candidate.name) == length && strncmp(candidate.name, name, length) == 0)
      return candidate.option;
  return kNone;
}

// Sets a flag; true when the option ends the reading (--help, --version).
bool setFlag(Options& options, Option option) {
  switch (option) {
    case kHelp: options.help = true; return true;
    case kVersion: options.version = true; return true;
    case kForce: options.force = true; return false;
    case kVerbose: options.verbose = true; return false;
    case kEml: options.eml = true; return false;
    case kMbox: options.mbox = true; return false;
    case kMaildir: options.maildir = true; return false;
    case kDeleted: options.deleted = true; return false;
    default: return false;
  }
}

// The folder of -d: joined to the option (-dmail, --directory=mail) or the
// next argument, which it then takes; false when there is none, or it is
// empty.
bool takeFolder(Options& options, const char* joined, int argc,
                const char* const* argv, int& at) {
  const char* folder = joined;
  if (!folder) {
    if (at + 1 >= argc)
      return false;
    folder = argv[++at];
  }
  if (*folder == '\0')
    return false;
  options.directory = folder;
  return true;
}

// Where the value of an option that takes one goes; null for the others.
const char** valueOf(Options& options, Option option) {
  switch (option) {
    case kImapUrl: return &options.imap;
    case kPasswordCommand: return &options.passwordCommand;
    case kOauth2Command: return &options.oauth2Command;
    case kCaFile: return &options.caFile;
    default: return nullptr;
  }
}

// The account is a way out of its own: not one beside the files.
const char* imapClash(const Options& options) {
  if (!options.imap)
    return options.passwordCommand || options.oauth2Command || options.caFile
               ? "is for --imap alone"
               : nullptr;
  if (options.eml || options.mbox || options.maildir)
    return "--imap cannot be used with --eml, --mbox or --maildir";
  if (options.directory || options.force)
    return "--imap writes no folder: not with -d or -f";
  if (options.passwordCommand && options.oauth2Command)
    return "--password-command and --oauth2-command cannot be used together";
  return nullptr;
}

const char kUnknown[] = "unknown option";
const char kNeedsFolder[] = "needs a folder: -d DIR";

}  // namespace

bool readOptions(int argc, const char* const* argv, Options& options) {
  memset(&options, 0, sizeof options);
  bool ended = false;  // by "--": every argument after it is a store
  int at = 1;
  for (; at < argc; ++at) {
    const char* argument = argv[at];
    // "-" alone is a name, as everywhere.
    if (argument[0] != '-' || argument[1] == '\0')
      break;
    if (strcmp(argument, "--") == 0) {
      ++at;
      ended = true;
      break;
    }
    if (argument[1] == '-') {
      const char* value;
      Option option = longOption(argument, &value);
      if (option == kNone)
        return fail(options, argument, kUnknown);
      if (option == kDirectory) {
        if (!takeFolder(options, value, argc, argv, at))
          return fail(options, argument, kNeedsFolder);
        continue;
      }
      if (const char** field = valueOf(options, option)) {
        if (!value && at + 1 < argc)
          value = argv[++at];
        if (!value || *value == '\0')
          return fail(options, argument, "needs a value");
        *field = value;
        continue;
      }
      if (value)
        return fail(options, argument, "takes no value");
      if (setFlag(options, option))
        return true;
      // One format a run: the files, the mbox and the Maildir are not two
      // of them written.
      if (options.eml && options.mbox)
        return fail(options, argument, "--eml and --mbox cannot be used together");
      if (options.eml && options.maildir)
        return fail(options, argument, "--eml and --maildir cannot be used together");
      if (options.mbox && options.maildir)
        return fail(options, argument, "--mbox and --maildir cannot be used together");
      continue;
    }
    // Joined short options: -fv, -fd mail, -fdmail.
    for (const char* letter = argument + 1; *letter; ++letter) {
      Option option = shortOption(*letter);
      if (option == kNone)
        return fail(options, argument, kUnknown);
      if (option == kDirectory) {
        if (!takeFolder(options, letter[1] ? letter + 1 : nullptr, argc, argv, at))
          return fail(options, argument, kNeedsFolder);
        break;
      }
      if (setFlag(options, option))
        return true;
    }
  }
  options.firstStore = at;
  if (const char* clash = imapClash(options))
    return fail(options,
                options.imap              ? "--imap"
                : options.passwordCommand ? "--password-command"
                : options.oauth2Command   ? "--oauth2-command"
                                          : "--ca-file",
                clash);
  // An option after a store would be read as a store: a user's guess at
  // `msgextract old.store -d mail` would write into the current folder and
  // leave "-d" and "mail" unread. It is refused; stores of such names come
  // after a "--" in front of the first store.
  for (int later = at + 1; !ended && later < argc; ++later) {
    const char* argument = argv[later];
    if (argument[0] == '-' && argument[1] != '\0')
      return fail(options, argument, "options go before the stores");
  }
  return true;
}

}  // namespace msgextract
