// The command line: which argument is the store, the two options that only
// the first argument can be, and the lines naming arguments not read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "extraction/command_line.h"
#include "testkit/expected_output.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"

namespace msgextract {
namespace {

enum class Shows { Nothing, Help, Version, Extraction };

struct CommandLineRow {
  const char* name;
  std::vector<const char*> arguments;  // after the command's name
  int openError;    // the store cannot be opened: the line names the path
  int closeResult;
  int status;
  Shows shows;      // on standard output
  std::string errors;
};
void PrintTo(const CommandLineRow& row, std::ostream* out) { *out << row.name; }

class CommandLine : public testing::TestWithParam<CommandLineRow> {};

const std::string kNotRead =
    ": not read: one store per run (see EXAMPLES in the manual)\n";
const std::string kNoSuchFile = strerror(ENOENT);

TEST_P(CommandLine, ReadsOnlyTheFirstArgument) {
  const CommandLineRow& row = GetParam();
  MemoryPlatform memory;
  memory.store = makeStore({{"one\n"}, {"two\n"}});
  memory.openError = row.openError;
  memory.closeResult = row.closeResult;
  Platform platform = memoryPlatform(memory);
  std::vector<const char*> argv = {"msgextract"};
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());

  int status = runCommandLine(platform, static_cast<int>(argv.size()), argv.data());

  EXPECT_EQ(status, row.status);
  EXPECT_EQ(memory.errors, row.errors);
  bool extracted = row.shows == Shows::Extraction && row.openError == 0;
  switch (row.shows) {
    case Shows::Nothing:
      EXPECT_EQ(memory.output, "");
      break;
    case Shows::Help:
      // A usage first, and the way to the manual.
      EXPECT_EQ(memory.output.rfind("usage: msgextract STORE\n", 0), 0u)
          << memory.output;
      EXPECT_NE(memory.output.find("man msgextract"), std::string::npos);
      EXPECT_EQ(memory.output.back(), '\n');
      break;
    case Shows::Version:
      EXPECT_EQ(memory.output, "msgextract " MSGEXTRACT_VERSION "\nLicence: MIT\n");
      break;
    case Shows::Extraction:
      EXPECT_EQ(memory.output, extracted ? stepsFor(2) : "");
      break;
  }
  std::map<std::string, std::string> files;
  if (extracted)
    files = {{"0.txt", "one\r\n"}, {"1.txt", "two\r\n"}};
  EXPECT_EQ(memory.files, files);
  // Neither option, nor a missing argument, so much as opens a store.
  if (row.shows != Shows::Extraction) {
    EXPECT_EQ(memory.reads, 0);
  }
  EXPECT_FALSE(memory.storeOpen);
  EXPECT_EQ(memory.blocksHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(
        CommandLineRow{"none", {}, 0, 0, 2, Shows::Nothing, "usage: msgextract STORE\n"},
        CommandLineRow{"store", {"in.store"}, 0, 0, 0, Shows::Extraction, ""},
        CommandLineRow{"help", {"--help"}, 0, 0, 0, Shows::Help, ""},
        CommandLineRow{"version", {"--version"}, 0, 0, 0, Shows::Version, ""},
        // An option ends the command: what follows it is not a store.
        CommandLineRow{"helpBeforeAStore", {"--help", "in.store"}, 0, 0, 0, Shows::Help, ""},
        CommandLineRow{"versionBeforeAStore", {"--version", "in.store"}, 0, 0, 0,
                       Shows::Version, ""},
        // Each further argument gets its line, in order, and the status is
        // the run's alone, whatever it is.
        CommandLineRow{"twoStores", {"in.store", "sent.store"}, 0, 0, 0, Shows::Extraction,
                       "msgextract: sent.store" + kNotRead},
        CommandLineRow{"optionsAfterTheStore", {"in.store", "--help", "--version", ""}, 0,
                       0, 0, Shows::Extraction,
                       "msgextract: --help" + kNotRead + "msgextract: --version" +
                           kNotRead + "msgextract: " + kNotRead},
        CommandLineRow{"furtherArgumentsAndAStoreThatCannotBeOpened",
                       {"in.store", "sent.store"}, ENOENT, 0, 1, Shows::Extraction,
                       "msgextract: sent.store" + kNotRead +
                           "msgextract: cannot open in.store: " + kNoSuchFile + "\n"},
        CommandLineRow{"furtherArgumentsAndAStoreThatDoesNotClose",
                       {"in.store", "sent.store"}, 0, -1, -1, Shows::Extraction,
                       "msgextract: sent.store" + kNotRead},
        // Nothing else is an option: these are stores, to be opened.
        CommandLineRow{"storeNamedLikeHelp", {"./--help"}, ENOENT, 0, 1, Shows::Extraction,
                       "msgextract: cannot open ./--help: " + kNoSuchFile + "\n"},
        CommandLineRow{"shortHelp", {"-h"}, ENOENT, 0, 1, Shows::Extraction,
                       "msgextract: cannot open -h: " + kNoSuchFile + "\n"},
        CommandLineRow{"helpInCapitals", {"--HELP"}, ENOENT, 0, 1, Shows::Extraction,
                       "msgextract: cannot open --HELP: " + kNoSuchFile + "\n"},
        CommandLineRow{"helpWithAValue", {"--help=all"}, ENOENT, 0, 1, Shows::Extraction,
                       "msgextract: cannot open --help=all: " + kNoSuchFile + "\n"},
        CommandLineRow{"endOfOptions", {"--", "--help"}, ENOENT, 0, 1, Shows::Extraction,
                       "msgextract: --help" + kNotRead + "msgextract: cannot open --: " +
                           kNoSuchFile + "\n"},
        CommandLineRow{"versionWithATrailingSpace", {"--version "}, ENOENT, 0, 1,
                       Shows::Extraction,
                       "msgextract: cannot open --version : " + kNoSuchFile + "\n"}),
    [](const testing::TestParamInfo<CommandLineRow>& info) { return info.param.name; });

// The format options, before the store: the files each one makes, and the
// two together refused before any store is opened.
TEST(CommandLineFormats, ChooseTheFilesWritten) {
  const struct {
    std::vector<const char*> arguments;
    int status;
    std::map<std::string, std::string> files;
    std::string errors;
  } rows[] = {
      {{"in.store"}, 0, {{"0.txt", "one\r\n"}, {"1.txt", "two\r\n"}}, ""},
      {{"--eml", "in.store"}, 0, {{"0.eml", "one\r\n"}, {"1.eml", "two\r\n"}}, ""},
      {{"--mbox", "in.store"},
       0,
       {{"in.mbox", "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\none\n\n"
                    "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\ntwo\n\n"}},
       ""},
      {{"--eml", "--mbox", "in.store"}, 2, {},
       "msgextract: --eml and --mbox cannot be used together\n"},
      {{"--mbox"}, 2, {}, "usage: msgextract STORE\n"},
  };
  for (const auto& row : rows) {
    MemoryPlatform memory;
    memory.store = makeStore({{"one\n"}, {"two\n"}});
    Platform platform = memoryPlatform(memory);
    std::vector<const char*> argv = {"msgextract"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    SCOPED_TRACE(row.arguments[0]);
    EXPECT_EQ(runCommandLine(platform, static_cast<int>(argv.size()), argv.data()), row.status);
    EXPECT_EQ(memory.files, row.files);
    EXPECT_EQ(memory.errors, row.errors);
    EXPECT_EQ(memory.storeOpen || memory.sizeAtOpen != 0, row.status == 0);
  }
}

}  // namespace
}  // namespace msgextract
