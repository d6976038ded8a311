// The whole command with --imap, through the memory platform, against a
// server whose every byte is the input: the greeting, the login, LIST,
// SELECT, what the folder holds, and the answers to the pipelined APPENDs,
// whatever they say and in whatever order.
//
// The input: four bytes of choices, then the server's script.
//   byte 0  bit 0 --deleted; bit 1 a slow server (its bytes come only to a
//           receive that waits); bit 2 every third message of the store
//           marked deleted; bit 3 --oauth2-command rather than
//           --password-command; bits 4-5 the stores, 1 to 3 (3 is 1);
//           bit 6 the server's bytes cut after bytes 2-3; bit 7 the
//           client's cut there.
//   byte 1  bits 0-6 the messages of the first store (1 to 80, by their
//           remainder); bit 7 imap:// and STARTTLS rather than imaps://.
//   bytes 2-3  where the connection is cut (little-endian), with bit 6 or 7.
// The rest is cut into chunks at "~~". The first chunk comes at once; each
// other comes once the client has sent its next command, the chunk's
// first bytes aside: "=" makes it come at once, after the chunk before it,
// and a number N (up to three digits) makes it come N commands later (the
// commands in between answered by nothing of their own). An empty chunk
// is no chunk, and its command goes unanswered: the next chunk's command
// is the one after it.
//
// What must hold whatever the server says: no crash and no sanitizer
// report; status 0, 1 or 2; the connection closed, the store closed, every
// block released and none written past its end; every line on standard
// error whole and "msgextract: " first, with no control character in it;
// nothing of the login sent before TLS; neither the password nor the
// client's SASL answer on standard error (unless the server's own bytes
// hold it); each summary's counts adding up to the entries of its store's
// index, its REASONS to its "not" count; no more messages counted as
// appended than the server answered OK to an APPEND of; none counted as
// there already when no FETCH told of the folder's messages and no message
// of the Message-ID the store's messages share was taken; status 1 after
// a message refused or an upload ended, and 0 only with a summary for
// every store.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extraction/command_line.h"
#include "extraction/message.h"
#include "testkit/memory_platform.h"
#include "testkit/store_writer.h"

using namespace msgextract;

namespace {

const size_t kChoiceBytes = 4;
const char kSeparator[] = "~~";
const int kMostMessages = 80;
const char kPassword[] = "secret";

void check(bool holds, const char* what, const MemoryPlatform& memory) {
  if (holds)
    return;
  fprintf(stderr, "fuzz_imap_session: %s\n--- standard error:\n%s--- the client sent %zu bytes\n",
          what, memory.errors.c_str(), memory.clientSent.size());
  abort();
}

struct Choices {
  bool deleted;
  bool slowServer;
  bool marked;
  bool oauth;
  int stores;
  bool cutServer;
  bool cutClient;
  bool startTls;
  int messages;
  size_t cutAfter;
};

Choices choicesOf(const uint8_t* data) {
  Choices choices;
  choices.deleted = data[0] & 1;
  choices.slowServer = data[0] & 2;
  choices.marked = data[0] & 4;
  choices.oauth = data[0] & 8;
  int stores = (data[0] >> 4) & 3;
  choices.stores = stores == 3 ? 1 : stores + 1;
  choices.cutServer = data[0] & 0x40;
  choices.cutClient = data[0] & 0x80;
  choices.messages = 1 + (data[1] & 0x7F) % kMostMessages;
  choices.startTls = data[1] & 0x80;
  choices.cutAfter = data[2] | size_t(data[3]) << 8;
  return choices;
}

struct FuzzStore {
  std::string name;
  std::vector<unsigned char> bytes;
  uint32_t entries;  // distinct entries of its index
};

std::string twoDigits(int number) {
  char digits[3];
  snprintf(digits, sizeof digits, "%02d", number % 100);
  return digits;
}

// The Message-ID that several messages of a store share.
std::string sharedId() { return "m0@x"; }

// `count` messages: most with a Message-ID of their own, every fifth with a
// date alone, every seventh from the fourth on with the first one's
// Message-ID (sharedId); line ends LF and CR LF by turns; with `marked`,
// every third marked deleted; past two messages, a second entry for the
// first body (a repeat). No byte of them looks like a tag the client sends
// ("A6 ").

FuzzStore storeOf(const std::string& name, int count, bool marked) {
  StoreWriter w = newStore();
  std::vector<uint32_t> entries;
  uint32_t first = 0;
  for (int k = 0; k < count; ++k) {
    const char* end = k % 2 ? "\r\n" : "\n";
    std::string body;
    if (k % 5 != 4)
      body += "Message-ID: <" + (k % 7 == 3 ? sharedId() : "m" + std::to_string(k) + "@x") + ">" +
              end;
    body += "Date: Mon, 03 Mar 1997 08:" + twoDigits(k % 60) + ":02 +0000" + end + end +
            "body " + std::to_string(k) + end;
    uint32_t offset = addBody(w, {body}, {}, marked && k % 3 == 2 ? kSkippedMark : 0);
    if (k == 0)
      first = offset;
    entries.push_back(addRecord(w, offset));
  }
  if (count > 2)
    entries.push_back(addRecord(w, first));
  std::vector<std::vector<uint32_t>> pages;
  for (size_t at = 0; at < entries.size(); at += 51)
    pages.emplace_back(entries.begin() + at,
                       entries.begin() + (at + 51 < entries.size() ? at + 51 : entries.size()));
  addIndex(w, pages);
  return {name, w.bytes, static_cast<uint32_t>(entries.size())};
}

// The server's script, from the input after its choices (see the head of
// this file).
std::vector<ScriptedChunk> scriptOf(const std::string& text) {
  std::vector<ScriptedChunk> script;
  uint32_t command = 0;  // the client's command the last chunk waited for
  size_t separator = strlen(kSeparator);
  for (size_t at = 0;;) {
    size_t end = text.find(kSeparator, at);
    std::string bytes = text.substr(at, end == std::string::npos ? end : end - at);
    std::string after;
    if (at > 0 && !bytes.empty() && bytes[0] == '=') {
      bytes.erase(0, 1);
    } else if (at > 0) {
      size_t digits = 0;
      while (digits < 3 && digits < bytes.size() && bytes[digits] >= '0' && bytes[digits] <= '9')
        ++digits;
      if (digits > 0) {
        command += static_cast<uint32_t>(strtoul(bytes.substr(0, digits).c_str(), nullptr, 10));
        bytes.erase(0, digits);
      }
      after = "A" + std::to_string(++command) + " ";
    }
    if (!bytes.empty())
      script.push_back({after, bytes});
    if (end == std::string::npos)
      return script;
    at = end + separator;
  }
}

// The digits that end just before `at` in `line`, as a number; -1 for none.
long numberBefore(const std::string& line, size_t at) {
  size_t from = at;
  while (from > 0 && line[from - 1] >= '0' && line[from - 1] <= '9')
    --from;
  if (from == at || at - from > 9)
    return -1;
  return strtol(line.substr(from, at - from).c_str(), nullptr, 10);
}

// One summary line, "msgextract: STORE: N appended to URL[, R deleted
// one(s) recovered[ to URL]][; M not: REASONS[ (named above)]][; A
// was/were already there]": its counts added up, and checked against the
// store's entries.
struct SummaryCounts {
  long appended;  // and recovered
  long alreadyThere;
};

SummaryCounts checkSummary(const std::string& line, size_t countAt, const FuzzStore& store,
                  const MemoryPlatform& memory) {
  size_t appendedAt = line.find(" appended to ", countAt);
  long appended = numberBefore(line, appendedAt);
  check(appended >= 0 && appendedAt == countAt + std::to_string(appended).size(),
        "a summary without its count of appended messages", memory);
  long total = appended;
  long recovered = 0;
  long there = 0;
  size_t recoveredAt = line.find(" deleted one", appendedAt);
  if (recoveredAt != std::string::npos) {
    recovered = numberBefore(line, recoveredAt);
    check(recovered > 0, "a count of recovered ones that is no number", memory);
    total += recovered;
  }
  size_t notAt = line.find(" not: ", appendedAt);
  if (notAt != std::string::npos) {
    long notCount = numberBefore(line, notAt);
    check(notCount > 0, "a count of those not appended that is no number", memory);
    total += notCount;
    // "a repeat, 2 empty, ...": each reason with its count.
    size_t end = line.find("; ", notAt);
    std::string reasons = line.substr(notAt + 6, end == std::string::npos ? end : end - notAt - 6);
    long sum = 0;
    for (size_t at = 0; at < reasons.size();) {
      long count = strtol(reasons.c_str() + at, nullptr, 10);
      check(count > 0, "a reason without its count", memory);
      sum += count;
      size_t next = reasons.find(", ", at);
      at = next == std::string::npos ? reasons.size() : next + 2;
    }
    check(sum == notCount, "the reasons do not add up to the count of those not appended",
          memory);
  }
  size_t thereAt = line.find(" already there", appendedAt);
  if (thereAt != std::string::npos) {
    size_t verb = line.rfind(' ', thereAt - 1);
    there = numberBefore(line, verb);
    check(there > 0, "a count of those already there that is no number", memory);
    total += there;
  }
  check(total == long(store.entries), "a summary's counts do not add up to the store's entries",
        memory);
  return {appended + recovered, there};
}

struct SentAppend {
  std::string tag;    // "A7"
  std::string bytes;  // from its command to the next APPEND's
};

std::vector<SentAppend> appendsSent(const std::string& sent) {
  std::vector<SentAppend> appends;
  for (size_t at = sent.find(" APPEND "); at != std::string::npos;) {
    size_t next = sent.find(" APPEND ", at + 1);
    size_t tagAt = sent.rfind('A', at);
    if (tagAt != std::string::npos && (tagAt == 0 || sent[tagAt - 1] == '\n'))
      appends.push_back({sent.substr(tagAt, at - tagAt),
                         sent.substr(at, next == std::string::npos ? next : next - at)});
    at = next;
  }
  return appends;
}

// Whether the server's bytes hold an OK for `tag`, read loosely (anywhere,
// in any case, after any number of spaces), so as to find every OK the
// client could have taken for one and perhaps more.
bool answeredOk(const std::string& lowerDelivered, const std::string& tag) {
  std::string lowerTag = "a" + tag.substr(1) + " ";
  for (size_t found = lowerDelivered.find(lowerTag); found != std::string::npos;
       found = lowerDelivered.find(lowerTag, found + 1)) {
    size_t word = found + lowerTag.size();
    while (word < lowerDelivered.size() && lowerDelivered[word] == ' ')
      ++word;
    if (lowerDelivered.compare(word, 2, "ok") == 0)
      return true;
  }
  return false;
}

void checkCredentials(const MemoryPlatform& memory, const std::string& input) {
  // Nothing of them in the clear: before the turn to TLS, or
  // on a connection that never made it.
  std::string clear = memory.tlsOn ? memory.clientSent.substr(0, memory.sentBeforeTls)
                                   : memory.clientSent;
  for (const char* credential : {kPassword, " AUTHENTICATE ", " LOGIN "})
    check(clear.find(credential) == std::string::npos, "a credential sent in the clear", memory);

  // Nothing of the credentials the user sees, but what the server said.
  std::vector<std::string> secrets = {kPassword};
  size_t sasl = memory.clientSent.find(" AUTHENTICATE ");
  if (sasl != std::string::npos) {
    size_t from = memory.clientSent.find(' ', sasl + 14);
    size_t end = memory.clientSent.find("\r\n", sasl);
    if (from != std::string::npos && from < end)
      secrets.push_back(memory.clientSent.substr(from + 1, end - from - 1));
  }
  for (const std::string& secret : secrets)
    check(secret.size() < 6 || input.find(secret) != std::string::npos ||
              memory.errors.find(secret) == std::string::npos,
          "a credential on standard error", memory);
}

// The lines on standard error, and the summaries among them.
void checkLines(const MemoryPlatform& memory, int status, const std::vector<FuzzStore>& stores,
                const std::string& delivered) {
  const std::string& errors = memory.errors;
  check(errors.empty() || errors.back() == '\n', "standard error ends in a line cut short",
        memory);
  std::string lowerDelivered = delivered;
  for (char& c : lowerDelivered)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The folders held nothing known when no FETCH came; then a message is
  // there already only as one of those the store holds under one
  // Message-ID, once one of them was taken.
  bool folderHeldSome = lowerDelivered.find("fetch") != std::string::npos;
  long answered = 0;
  bool sharedIdTaken = false;
  for (const SentAppend& append : appendsSent(memory.clientSent)) {
    if (!answeredOk(lowerDelivered, append.tag))
      continue;
    ++answered;
    sharedIdTaken = sharedIdTaken || append.bytes.find("<" + sharedId() + ">") != std::string::npos;
  }

  std::map<std::string, int> summaries;
  long appended = 0;
  bool lossSaid = false;  // a message refused, or an upload ended
  for (size_t at = 0; at < errors.size();) {
    size_t end = errors.find('\n', at);
    std::string line = errors.substr(at, end - at);
    at = end + 1;
    check(line.compare(0, 12, "msgextract: ") == 0, "a line not begun by \"msgextract: \"",
          memory);
    for (char c : line)
      check(static_cast<unsigned char>(c) >= 0x20, "a control character in a line", memory);
    for (const FuzzStore& store : stores) {
      std::string prefix = "msgextract: " + store.name + ": ";
      if (line.compare(0, prefix.size(), prefix) != 0)
        continue;
      lossSaid = lossSaid || line.compare(prefix.size(), 8, "message ") == 0 ||
                 line.compare(prefix.size(), 10, "upload to ") == 0;
      if (line.size() <= prefix.size() ||
          line[prefix.size()] < '0' || line[prefix.size()] > '9' ||
          line.find(" appended to ") == std::string::npos)
        continue;
      check(++summaries[store.name] == 1, "a store with two summaries", memory);
      SummaryCounts counts = checkSummary(line, prefix.size(), store, memory);
      appended += counts.appended;
      check(folderHeldSome || sharedIdTaken || counts.alreadyThere == 0,
            "a message counted as there already that the folder does not hold", memory);
    }
  }
  check(appended <= answered,
        "more messages counted as appended than the server took", memory);
  // A refusal or an upload that ended is a loss, whatever the other stores
  // came to; a whole run went through every store to its summary.
  check(!lossSaid || status == 1, "a loss said, and a status other than 1", memory);
  check(status != 0 || summaries.size() == stores.size(),
        "status 0 without a summary for every store", memory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kChoiceBytes)
    return 0;
  Choices choices = choicesOf(data);
  std::string input(reinterpret_cast<const char*>(data + kChoiceBytes), size - kChoiceBytes);

  MemoryPlatform memory;
  std::vector<FuzzStore> stores;
  if (choices.stores == 1) {
    stores.push_back(storeOf("in.store", choices.messages, choices.marked));
    memory.store = stores[0].bytes;
  } else {
    const char* names[] = {"a.store", "b.store", "c.store"};
    for (int k = 0; k < choices.stores; ++k) {
      int count = 1 + (choices.messages - 1 + 13 * k) % kMostMessages;
      stores.push_back(storeOf(names[k], count, choices.marked));
      memory.storesByPath[names[k]] = stores.back().bytes;
    }
  }
  memory.server = scriptOf(input);
  memory.slowServer = choices.slowServer;
  if (choices.cutServer)
    memory.serverCutAfter = choices.cutAfter;
  if (choices.cutClient)
    memory.clientCutAfter = choices.cutAfter;
  memory.commandOutputs["pw"] = std::string(kPassword) + "\n";

  std::vector<const char*> argv = {"msgextract", "-v"};
  if (choices.deleted)
    argv.push_back("--deleted");
  argv.push_back("--imap");
  argv.push_back(choices.startTls ? "imap://me@mail.example/Old" : "imaps://me@mail.example/Old");
  argv.push_back(choices.oauth ? "--oauth2-command" : "--password-command");
  argv.push_back("pw");
  for (const FuzzStore& store : stores)
    argv.push_back(store.name.c_str());

  Platform platform = memoryPlatform(memory);
  int status = runCommandLine(platform, static_cast<int>(argv.size()), argv.data());
  checkHeldBlocks(memory);

  std::string delivered;
  for (const ScriptedChunk& chunk : memory.server)
    delivered += chunk.bytes;
  delivered.resize(memory.serverSent < delivered.size() ? memory.serverSent : delivered.size());
  // For a look at what an input does: the run's lines and status, and
  // what the client sent.
  if (getenv("FUZZ_IMAP_SESSION_TRACE"))
    fprintf(stderr, "status %d\n--- standard error:\n%s--- the client sent:\n%s\n---\n", status,
            memory.errors.c_str(), memory.clientSent.c_str());
  check(status == 0 || status == 1 || status == 2, "an exit status other than 0, 1 or 2",
        memory);
  check(!memory.connectionOpen, "the connection is left open", memory);
  check(!memory.storeOpen, "the store is left open", memory);
  check(memory.blocksHeld == 0, "a block was not released", memory);
  check(memory.overruns == 0, "a block was written past its end", memory);
  checkCredentials(memory, input);
  checkLines(memory, status, stores, delivered);
  return 0;
}
