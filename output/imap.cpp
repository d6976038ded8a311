// Straight into a mail account: each message is appended to a folder of
// the server the run logged in to (imap/session.h), as the .eml file holds
// it (canonical CR LF line ends), with \Seen and the message's date as its
// internal date. APPEND says a message's size before its bytes, so this
// way measures first: the message comes through once to be counted (and
// its head kept, for its Message-ID and date), then once to be sent. A
// message the folder holds already, by its Message-ID or by its date and
// size, is skipped, so a run that was stopped goes on where it stopped.
// A message's end is its last byte sent: the server's answer comes later
// (the session pipelines the APPENDs), and one that refuses it is handed
// over by lateImap, for the run to say and count.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imap/date_time.h"
#include "imap/message_id.h"
#include "imap/session.h"
#include "output/line_ends.h"
#include "output/way_out.h"

namespace msgextract {
namespace {

enum { kServerFolderRoom = 2048 };

struct ImapWay {
  // The folder as the server spells it, and what it held, with what this
  // run appended: a store's messages and its deleted ones go to folders of
  // their own through the one session.
  char serverFolder[kServerFolderRoom];
  KnownMessages known;
  bool selected;
  bool afterReturn;   // the last byte of the last piece was CR
  uint64_t size;      // the message's bytes as sent, counted on the first pass
  bool sending;       // APPEND is begun: the literal's bytes are owed
  int32_t slot;       // of the message being sent
};

void schemeAndHost(const ImapSession& session, char* into, size_t room) {
  const ImapUrl& url = session.url;
  snprintf(into, room, "%s://%s%s%s", url.security == kImapTlsFirst ? "imaps" : "imap",
           url.hostIsIpv6 ? "[" : "", url.host, url.hostIsIpv6 ? "]" : "");
}

// The folder the messages go to: the store's, or its Deleted below it.
SystemError startImap(Output& output) {
  ImapWay& way = startWayState<ImapWay>(output);
  way.selected = false;
  const char* folder = output.imapFolder ? output.imapFolder : "";
  if (output.forDeleted) {
    if (snprintf(output.ownFolder, sizeof output.ownFolder, "%s/Deleted", folder) >=
        int(sizeof output.ownFolder))
      return ENAMETOOLONG;
    folder = output.ownFolder;
  }
  output.imapFolder = folder;
  char host[kImapHostRoom + 16];
  schemeAndHost(*output.imap, host, sizeof host);
  size_t hostLength = strlen(host);
  size_t folderLength = strlen(folder);
  if (hostLength + 1 + folderLength >= sizeof output.place)
    return ENAMETOOLONG;
  memcpy(output.place, host, hostLength);
  output.place[hostLength] = '/';
  memcpy(output.place + hostLength + 1, folder, folderLength + 1);
  return 0;
}

SystemError makeImapPlace(Output& output) {
  ImapWay& way = wayState<ImapWay>(output);
  ImapSession& session = *output.imap;
  if (!haveRoom(output))
    return ENOMEM;
  if (!selectImapFolder(session, output.imapFolder))
    return kUploadEnded;
  size_t length = strlen(session.folder);
  if (length >= sizeof way.serverFolder)
    return ENAMETOOLONG;
  memcpy(way.serverFolder, session.folder, length + 1);
  way.known = session.known;
  way.selected = true;
  const Platform& platform = *output.platform;
  startKnownMessages(session.known, {platform.context, platform.allocate, platform.release});
  return 0;
}

SystemError beginImap(Output& output, int32_t slot) {
  ImapWay& way = wayState<ImapWay>(output);
  way.slot = slot;
  way.afterReturn = false;
  way.size = 0;
  way.sending = false;
  return 0;
}

SystemError errorOf(ImapAppendOutcome outcome) {
  switch (outcome) {
    case kImapAppended: return 0;
    case kImapMessageRefused: return kServerRefused;
    case kImapUploadEnded: return kUploadEnded;
    case kImapAppendInterrupted: return kInterrupted;
  }
  return kUploadEnded;
}

SystemError writeImap(Output& output, const unsigned char* bytes, size_t count) {
  ImapWay& way = wayState<ImapWay>(output);
  while (count > 0) {
    size_t piece = count < kOutputPiece ? count : size_t(kOutputPiece);
    // Each byte may become two; the room holds twice a piece.
    size_t length = canonicalLineEnds(bytes, piece, way.afterReturn, output.room);
    if (output.measuring)
      way.size += length;
    else if (SystemError error = errorOf(sendImapBytes(*output.imap, output.room, length)))
      return error;
    bytes += piece;
    count -= piece;
  }
  return 0;
}

// What the message is known by, as the folder's messages are: its
// Message-ID, else the date APPEND gives it and its size.
KnownKey keyOf(Output& output, char (&id)[kMessageIdRoom]) {
  KnownKey key = {nullptr, 0, 0, 0};
  key.idLength = messageIdOf(output.block, output.headUsed, output.headCut, id);
  if (key.idLength > 0)
    key.id = id;
  key.date = clampImapDate(messageDateOf(output));
  key.size = wayState<ImapWay>(output).size;
  return key;
}

SystemError measuredImap(Output& output) {
  ImapWay& way = wayState<ImapWay>(output);
  char id[kMessageIdRoom];
  if (isKnownMessage(way.known, keyOf(output, id)))
    return kAlreadyThere;
  way.afterReturn = false;
  // A refusal at the command's start (without LITERAL+) owes no bytes.
  SystemError error =
      errorOf(beginImapAppend(*output.imap, way.serverFolder, messageDateOf(output), way.size));
  way.sending = error == 0;
  return error;
}

SystemError endImap(Output& output, SystemError failure) {
  ImapWay& way = wayState<ImapWay>(output);
  ImapSession& session = *output.imap;
  if (!way.sending)
    return failure;
  way.sending = false;
  if (failure != 0) {
    // The literal was promised whole: a message cut short cannot be taken
    // back but by ending the connection, which the server then drops.
    if (session.state == kImapSessionOpen) {
      const Platform& platform = *output.platform;
      platform.closeConnection(platform.context, session.connection);
      session.connection = -1;
      session.state = failure == kInterrupted ? kImapSessionInterrupted : kImapSessionLost;
      snprintf(session.why, sizeof session.why, "%s",
               platform.describeError(platform.context, failure));
    }
    return failure;
  }
  // Sent whole: the server's answer may come later (lateImap).
  SystemError error = errorOf(endImapAppend(session, &output, way.slot, output.messageCut));
  if (error == 0) {
    // A message the store holds twice goes once.
    char id[kMessageIdRoom];
    addKnownMessage(way.known, keyOf(output, id));
  }
  return error;
}

bool lateImap(Output& output, bool wait, LateOutcome* outcome) {
  ImapLate late;
  if (!takeImapLate(*output.imap, &output, wait, &late))
    return false;
  outcome->slot = late.slot;
  outcome->cut = late.cut;
  outcome->error = late.outcome == kImapMessageRefused ? kServerRefused : kUploadEnded;
  snprintf(outcome->why, sizeof outcome->why, "%s", late.why);
  return true;
}

bool imapGoesOn(const Output& output) {
  return output.imap->state == kImapSessionOpen && !output.imap->full;
}

const char* imapReason(const Output& output, SystemError error) {
  return error == kServerRefused || error == kUploadEnded ? output.imap->why : nullptr;
}

SystemError finishImap(Output& output, bool) {
  ImapWay& way = wayState<ImapWay>(output);
  if (way.selected)
    releaseKnownMessages(way.known);
  way.selected = false;
  forgetImapOwner(*output.imap, &output);
  return 0;
}

}  // namespace

const OutputWay kImapWay = {
    true, true, false, true, startImap, makeImapPlace, beginImap, writeImap, endImap,
    imapGoesOn, measuredImap, imapReason, finishImap, lateImap,
};

}  // namespace msgextract
