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
// over by lateImap, for the run to say and count. A message is known to be
// in the folder only once the server said OK to it: until then its key
// waits among those sent, and a message of the store with the same key
// waits for that answer before it is skipped or sent.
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

enum {
  kServerFolderRoom = 2048,
  // Messages sent whose answers this way has not taken yet: those in
  // flight and those answered since the run last took its outcomes.
  kMostSent = kImapMostLate,
};

// A message sent, its answer not taken: what it is known by, and whether
// the run counted it as cut (its zeros stand for data the store lacks).
struct SentKey {
  bool used;
  int32_t slot;
  bool cut;
  KnownKey key;  // its id, when it has one, in `id`
  char id[kMessageIdRoom];
};

struct ImapWay {
  // The folder as the server spells it, and what it held, with what this
  // run appended: a store's messages and its deleted ones go to folders of
  // their own through the one session.
  char serverFolder[kServerFolderRoom];
  KnownMessages known;
  SentKey* sent;      // kMostSent of them and a spare, the platform's
  SentKey* next;      // the message being sent: where its key is kept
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
  way.sent = nullptr;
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
  const Platform& platform = *output.platform;
  way.sent = static_cast<SentKey*>(platform.allocate(platform.context,
                                                     (kMostSent + 1) * sizeof(SentKey)));
  if (!way.sent)
    return ENOMEM;
  for (size_t k = 0; k <= kMostSent; ++k)
    way.sent[k].used = false;
  if (!selectImapFolder(session, output.imapFolder))
    return kUploadEnded;
  size_t length = strlen(session.folder);
  if (length >= sizeof way.serverFolder)
    return ENAMETOOLONG;
  memcpy(way.serverFolder, session.folder, length + 1);
  way.known = session.known;
  way.selected = true;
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

SentKey* sentKeyOf(ImapWay& way, int32_t slot) {
  for (size_t k = 0; k < kMostSent; ++k)
    if (way.sent[k].used && way.sent[k].slot == slot)
      return &way.sent[k];
  return nullptr;
}

// A place for the next message's key: one not in use, else the spare,
// which is never marked used (see kMostSent: there is always one).
SentKey* freeSentKey(ImapWay& way) {
  for (size_t k = 0; k < kMostSent; ++k)
    if (!way.sent[k].used)
      return &way.sent[k];
  return &way.sent[kMostSent];
}

bool isSentKey(const ImapWay& way, const KnownKey& key) {
  for (size_t k = 0; k < kMostSent; ++k) {
    const SentKey& sent = way.sent[k];
    const KnownKey& held = sent.key;
    if (sent.used && held.idLength == key.idLength &&
        (key.idLength > 0 ? memcmp(held.id, key.id, key.idLength) == 0
                          : held.date == key.date && held.size == key.size))
      return true;
  }
  return false;
}

// The messages the server said OK to are in the folder: known from now on.
void takeTaken(Output& output) {
  ImapWay& way = wayState<ImapWay>(output);
  ImapLate late;
  while (takeImapTaken(*output.imap, &output, &late)) {
    if (SentKey* sent = sentKeyOf(way, late.slot)) {
      addKnownMessage(way.known, sent->key);
      sent->used = false;
    }
  }
}

SystemError measuredImap(Output& output) {
  ImapWay& way = wayState<ImapWay>(output);
  // Worked out once, where it is kept if the message is sent.
  way.next = freeSentKey(way);
  const KnownKey& key = way.next->key = keyOf(output, way.next->id);
  // A message of the same key sent and not answered yet: its answer says
  // whether this one is there already.
  if (!isKnownMessage(way.known, key) && isSentKey(way, key)) {
    awaitImapAnswers(*output.imap);
    takeTaken(output);
  }
  if (isKnownMessage(way.known, key))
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
  // Sent whole: the server's answer may come later (lateImap). Its key
  // waits among those sent, so that a message the store holds twice goes
  // once, and is known in the folder once the server took it.
  SystemError error = errorOf(endImapAppend(session, &output, way.slot));
  // Were the spare in use (never: see kMostSent), a second copy of this
  // message in the store would be sent again.
  if (error == 0 && way.next != &way.sent[kMostSent]) {
    way.next->used = true;
    way.next->slot = way.slot;
    way.next->cut = output.messageCut;
  }
  return error;
}

bool lateImap(Output& output, bool wait, LateOutcome* outcome) {
  ImapWay& way = wayState<ImapWay>(output);
  ImapLate late;
  if (wait)
    awaitImapAnswers(*output.imap);
  takeTaken(output);
  if (!takeImapLate(*output.imap, &output, &late))
    return false;
  // Not in the folder: a copy of it later in the store is sent.
  outcome->cut = false;
  if (SentKey* sent = sentKeyOf(way, late.slot)) {
    outcome->cut = sent->cut;
    sent->used = false;
  }
  outcome->slot = late.slot;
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
  const Platform& platform = *output.platform;
  if (way.sent)
    platform.release(platform.context, way.sent);
  way.sent = nullptr;
  forgetImapOwner(*output.imap, &output);
  return 0;
}

}  // namespace

const OutputWay kImapWay = {
    true, true, false, true, startImap, makeImapPlace, beginImap, writeImap, endImap,
    imapGoesOn, measuredImap, imapReason, finishImap, lateImap,
};

}  // namespace msgextract
