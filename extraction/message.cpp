#include "extraction/message.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "extraction/chain.h"
#include "extraction/report.h"
#include "extraction/seen_bodies.h"
#include "output/file_name.h"

namespace msgextract {
namespace {

// The output the message handled now goes to.
Output& outputOf(const MessageRun& run) { return run.marked ? *run.deleted : *run.output; }

void reportFile(const Platform& platform, const MessageRun& run, int32_t slot,
                const char* reason) {
  const Output& output = outputOf(run);
  char path[size_t(kShownNameRoom) + kOutputNameRoom];
  messagePath(output, slot, path, sizeof path);
  char shown[kShownNameRoom + 3];
  bool inPlace = messagesInPlace(output);
  if (inPlace)
    memcpy(shown, "in ", 3);
  showName(path, shown + (inPlace ? 3 : 0), kShownNameRoom);
  reportMessage(platform, run.store, slot, shown, reason);
}

MessageOutcome damaged(StoreFile& store, const MessageRun& run, int32_t slot,
                       const char* reason) {
  reportNotWritten(*store.platform, run.store, slot, reason);
  return kMessageDamaged;
}

// Zeros for data that the store does not hold.
const unsigned char kZeros[4096] = {};

SystemError writeZeros(Output& output, uint64_t count) {
  while (count > 0) {
    size_t piece = count < sizeof kZeros ? static_cast<size_t>(count) : sizeof kZeros;
    if (SystemError error = writeMessage(output, kZeros, piece))
      return error;
    count -= piece;
  }
  return 0;
}

// Hands count bytes of block data from the current position to the file,
// straight from the store's read windows; *got says how many the store held.
// bodyLeft (count included) is what is still to come of the body: a large
// body is read through the store's body window, in pieces of up to 1 MiB.
SystemError writeData(StoreFile& store, Output& output, uint64_t count, uint64_t bodyLeft,
                      uint64_t& got) {
  got = 0;
  while (got < count) {
    const unsigned char* bytes;
    size_t wanted = count - got < kBodyRead ? static_cast<size_t>(count - got)
                                            : size_t(kBodyRead);
    size_t held = view(store, &bytes, wanted, bodyLeft - got);
    if (held == 0)
      break;
    if (SystemError error = writeMessage(output, bytes, held))
      return error;
    got += held;
  }
  return 0;
}

// Writes the chain's data to the file begun, blockCount blocks as the sizing
// walk found them. Data past the end of the store, or gone since the sizing
// walk, goes out as zeros, so that the file keeps the body's length and
// each block's data its place; `whole` turns false then.
SystemError writeBody(StoreFile& store, Output& output, uint32_t bodyOffset,
                      const Chain& chain, bool& whole) {
  uint64_t left = chain.bodyLength;
  seekTo(store, bodyOffset);
  for (uint64_t block = 0; block < chain.blockCount; ++block) {
    BlockHeader header;
    if (!readHeader(store, header))
      break;
    uint64_t wanted = header.dataLength < left ? header.dataLength : left;
    uint64_t got = 0;
    if (SystemError error = writeData(store, output, wanted, left, got))
      return error;
    left -= wanted;
    if (got < wanted) {
      whole = false;
      if (SystemError error = writeZeros(output, wanted - got))
        return error;
    }
    if (header.nextBlock == 0)
      break;
    seekTo(store, header.nextBlock);
  }
  if (left > 0) {
    whole = false;
    return writeZeros(output, left);
  }
  return 0;
}

bool isFolderFull(SystemError error) {
#ifdef EDQUOT
  if (error == EDQUOT)
    return true;
#endif
  return error == ENOSPC;
}

}  // namespace

bool holdsForFolder(const Platform& platform, SystemError error, intptr_t folder,
                    const char* name) {
  switch (error) {
    case ENOENT:        // the folder is gone
    case ENOTDIR:       // or something else stands in its place
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EROFS:
    case ENAMETOOLONG:  // the folder's path leaves no room for any name
#ifdef EDQUOT
    case EDQUOT:
#endif
      break;
    default:
      return false;
  }
  // Something of that name (a read-only file, one held open by another
  // program, a link to a place that is gone or read-only) may refuse on
  // its own while the folder takes new files: only when there is nothing
  // of that name is it the folder that refuses.
  return folder == -1 || !platform.nameExists(platform.context, folder, name);
}

MessageOutcome extractMessage(StoreFile& store, MessageTable& table,
                              int32_t slot, MessageRun& run) {
  RunBudget& budget = run.budget;
  const Platform& platform = *store.platform;

  run.marked = false;
  unsigned char record[kEntryRecordSize];
  if (read(store, record, sizeof record) < kBodyOffsetAt + 3)
    return damaged(store, run, slot, "entry record past end of store");
  // Bytes 25 to 27, lowest first; byte 28 never takes part.
  uint32_t bodyOffset = static_cast<uint32_t>(record[kBodyOffsetAt]) |
                        static_cast<uint32_t>(record[kBodyOffsetAt + 1]) << 8 |
                        static_cast<uint32_t>(record[kBodyOffsetAt + 2]) << 16;

  // An offset of 0 is no body; one recorded by an earlier slot is a body
  // already extracted (or already refused).
  if (bodyOffset == 0)
    return kMessageEmpty;
  if (!isNewBody(table, slot, bodyOffset))
    return kMessageRepeat;
  table.slots[slot].bodyOffset = bodyOffset;

  seekTo(store, bodyOffset);
  BlockHeader first;
  if (!readHeader(store, first))
    return damaged(store, run, slot, "block header past end of store");
  // A message the old program marked deleted is still whole in the store
  // until the store is compacted: with --deleted it goes to an output of
  // its own, through the same checks as any other.
  run.marked = first.blockMark == kSkippedMark;
  if (run.marked && !run.deleted)
    return kMessageDeleted;

  Chain chain;
  sizeChain(store, bodyOffset, first, budget, chain);
  if (chain.damage)
    return damaged(store, run, slot, chain.damage);

  uint64_t zeros = chain.bodyLength - chain.insideBytes;
  if (chain.insideBytes > readLimit(store) - budget.readSum ||
      zeros > zeroLimit(store) - budget.zeroSum)
    return damaged(store, run, slot, kOverlapping);
  budget.readSum += chain.insideBytes;
  budget.zeroSum += zeros;
  if (!run.writing)
    return kMessageUnwritten;
  // Data missing at the sizing walk is missing from the file, whether or
  // not the file is then written whole.
  bool whole = zeros == 0;
  Output& output = outputOf(run);
  SystemError error = beginMessage(output, slot);
  // Only the store's own output's folder stops the run: the deleted
  // messages' folder failing costs those messages alone.
  // A Maildir's folder is there once made: a file refused in it is that
  // message's alone, as in an mbox.
  if (error != 0 && !messagesInPlace(output) && !run.marked) {
    if (holdsForFolder(platform, error, output.held, output.name)) {
      // Said once for the folder by the run, not once for every message.
      run.folderError = error;
      return kMessageFolderFailed;
    }
  }
  // A way that must say a message's size before its bytes has it handed
  // over twice: counted first, then written.
  bool measuring = error == 0 && measuresFirst(output);
  if (measuring) {
    bool counted = whole;
    error = measuredMessage(output, writeBody(store, output, bodyOffset, chain, counted));
  }
  if (error == 0) {
    SystemError failure = writeBody(store, output, bodyOffset, chain, whole);
    output.messageCut = !whole;
    error = endMessage(output, failure);
  }
  else if (measuring)
    error = endMessage(output, error);
  if (error == kAlreadyThere)
    return kMessageAlreadyThere;
  if (error == kInterrupted)
    return kMessageInterrupted;
  // An output that takes no more (a server that ended the session, a
  // full mailbox) is said once by the run, with how far it came.
  if (error != 0 && !isOneFile(output) && !outputGoesOn(output))
    return kMessageOutputEnded;
  // A full disk or quota fails every file after this one alike: said once
  // for the folder. The file begun is gone, so nothing cut short is left.
  // So does a Maildir's cur/ that takes no message (no permission, a
  // read-only file system): each message would fail alike at its rename.
  if (!isOneFile(output) && !run.marked &&
      (isFolderFull(error) ||
       (messagesInPlace(output) && (error == EACCES || error == EPERM || error == EROFS)))) {
    run.folderError = error;
    return kMessageFolderFailed;
  }
  // One line per message. A file that failed is the message's line: the
  // past-end line would say the file was written with zeros, and there is
  // no file.
  if (error != 0) {
    reportFile(platform, run, slot, failureReason(output, error));
    return kMessageFailed;
  }
  if (!whole) {
    reportFile(platform, run, slot, "body data past end of store");
    return kMessageCut;
  }
  return kMessageWritten;
}

bool takeLateMessage(const MessageRun& run, bool wait, MessageOutcome* outcome, bool* marked,
                     bool* cut) {
  LateOutcome late;
  MessageRun from = run;
  from.marked = false;
  if (!takeLateOutcome(*run.output, wait, &late)) {
    from.marked = true;
    if (!run.deleted || !takeLateOutcome(*run.deleted, wait, &late))
      return false;
  }
  *marked = from.marked;
  *cut = late.cut;
  if (late.error == kUploadEnded) {
    *outcome = kMessageOutputEnded;
    return true;
  }
  reportFile(*run.output->platform, from, late.slot, late.why);
  *outcome = kMessageFailed;
  return true;
}

}  // namespace msgextract
