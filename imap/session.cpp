#include "imap/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imap/command.h"
#include "imap/folder_name.h"
#include "imap/message_id.h"
#include "imap/sasl.h"
#include "imap/tag.h"

namespace msgextract {
namespace {

// Replaces the last reason. A text longer than session.why is cut short, still ended by a zero
// byte.
void say(ImapSession& session, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(session.why, sizeof session.why, format, arguments);
  va_end(arguments);
}

// The server's own words, "[CODE] text" after `before`, as a line may
// quote them, into `into`.
void putServerWords(char* into, size_t room, const char* before, const ImapResponse& response) {
  int codeLength = response.code.kind == kImapCodeNone ? 0 : int(response.code.name.length);
  int textLength = static_cast<int>(response.text.length > 200 ? 200 : response.text.length);
  const char* text = reinterpret_cast<const char*>(response.text.bytes);
  if (codeLength > 0)
    snprintf(into, room, "%s[%.*s] %.*s", before, codeLength,
             reinterpret_cast<const char*>(response.code.name.bytes), textLength, text);
  else
    snprintf(into, room, "%s%.*s", before, textLength, text);
  // Nothing the server sent may end the line early or start another.
  for (char* at = into; *at; ++at)
    if (static_cast<unsigned char>(*at) < 0x20)
      *at = ' ';
}

void sayServer(ImapSession& session, const char* before, const ImapResponse& response) {
  putServerWords(session.why, sizeof session.why, before, response);
}

// Each message in flight becomes late: whether the server took it is not
// known, and a rerun finds out.
void endInFlight(ImapSession& session) {
  for (size_t k = 0; k < session.inFlightCount && session.lateCount < kImapMostLate; ++k) {
    ImapLate& late = session.late[session.lateCount++];
    late.slot = session.inFlight[k].slot;
    late.owner = session.inFlight[k].owner;
    late.outcome = kImapUploadEnded;
    snprintf(late.why, sizeof late.why, "%s", session.why);
  }
  session.inFlightCount = 0;
}

// A fault of the connection: the session can do no more. An interrupt
// leaves what is in flight as it is: those messages went whole, and the
// server takes them unless it refuses them.
bool lose(ImapSession& session, SystemError error) {
  const Platform& platform = *session.platform;
  if (error == kInterrupted) {
    session.state = kImapSessionInterrupted;
    say(session, "%s", platform.describeError(platform.context, error));
  } else {
    session.state = session.state == kImapSessionOpen ? kImapSessionLost : kImapSessionRefused;
    say(session, "%s", platform.describeError(platform.context, error));
    endInFlight(session);
  }
  return false;
}

bool sendRaw(ImapSession& session, const void* bytes, size_t count) {
  const Platform& platform = *session.platform;
  // Nothing to send is a success: a command whose last pause falls at its end, or an empty piece
  // of a message, does not reach the platform.
  if (count == 0)
    return true;
  SystemError error = platform.sendBytes(platform.context, session.connection, bytes, count);
  return error == 0 || lose(session, error);
}

// What a message of the folder is known by, from its FETCH.
void noteKnown(ImapSession& session, const ImapFetch& fetch) {
  char id[kMessageIdRoom];
  KnownKey key = {nullptr, 0, 0, 0};
  // The header is read only when its bytes are there; a literal the reader did not hold has a size
  // but no bytes. With no usable Message-ID the length stays 0, and the date and size below serve
  // instead.
  if (fetch.hasHeader && fetch.header.held && !fetch.header.nil)
    key.idLength = messageIdOf(fetch.header.bytes, fetch.header.length, false, id);
  if (key.idLength > 0) {
    key.id = id;
  } else if (fetch.hasInternalDate && fetch.hasSize) {
    key.date = fetch.internalDate;
    key.size = fetch.size;
  } else {
    return;  // nothing to know it by
  }
  // Running out of memory is only marked here, because the FETCH is still under way and its
  // remaining responses must be read to keep the connection in step. selectImapFolder looks at the
  // mark once the command has ended.
  if (addKnownMessage(session.known, key) == kKnownNoMemory)
    session.knownNoMemory = true;
}

// What an untagged response tells, whoever asked.
void noteUntagged(ImapSession& session, const ImapResponse& response) {
  // The new list replaces the old one whole, so capabilities the server no longer names are
  // dropped. This changes how newCommand builds the next command.
  if (response.hasCapabilities)
    session.capabilities = response.capabilities;
  switch (response.data) {
    // Once on, UTF-8 stays on: a later ENABLED that does not name it leaves the flag as it was.
    case kImapEnabledData: session.utf8 = session.utf8 || response.utf8Enabled; break;
    case kImapListData: session.delimiter = response.list.delimiter; break;
    case kImapExistsData: session.exists = response.number; break;
    case kImapFetchData:
      // Servers may send FETCH data unasked, for instance when flags change, so it counts only
      // while selectImapFolder is collecting.
      if (session.collecting)
        noteKnown(session, response.fetch);
      break;
    default: break;
  }
}

enum Next { kNextResponse, kNextNone, kNextFailed };

// The next whole response, parsed into *response: waited for, or (without
// `wait`) only when it has come already. kNextFailed when the connection
// failed, the server broke the protocol or said BYE.
Next readResponse(ImapSession& session, ImapResponse* response, bool wait) {
  const Platform& platform = *session.platform;
  for (;;) {
    if (session.inputAt == session.inputLength) {
      size_t got = 0;
      SystemError error =
          platform.receiveBytes(platform.context, session.connection, session.input,
                                sizeof session.input, wait ? -1 : 0, &got);
      if (error != 0) {
        lose(session, error);
        return kNextFailed;
      }
      if (got == 0 && !wait)
        return kNextNone;
      if (got == 0) {
        lose(session, kConnectionClosed);
        say(session, "the server did not answer");
        return kNextFailed;
      }
      session.inputAt = 0;
      session.inputLength = got;
    }
    ImapEvent event;
    session.inputAt += readImap(session.reader, session.input + session.inputAt,
                                session.inputLength - session.inputAt, &event);
    if (event.kind == kImapNeedMore || event.kind == kImapLiteralPiece)
      continue;
    const char* fault = event.kind == kImapFault ? event.fault
                                                 : parseImapResponse(event.response, response);
    if (fault) {
      lose(session, kConnectionClosed);
      say(session, "the server's answer is not IMAP (%s)", fault);
      return kNextFailed;
    }
    if (response->kind == kImapUntagged && response->state == kImapBye) {
      lose(session, kConnectionClosed);
      sayServer(session, "the server ended the session: ", *response);
      return kNextFailed;
    }
    return kNextResponse;
  }
}

bool nextResponse(ImapSession& session, ImapResponse* response) {
  return readResponse(session, response, true) == kNextResponse;
}

// A NO to an APPEND: this message alone, or (a full account) every one
// after it too. The reason goes into `why`, and, the first time the
// account is full, into the session's own: the upload ended with it.
ImapAppendOutcome refusal(ImapSession& session, const ImapResponse& response, char* why,
                          size_t room) {
  putServerWords(why, room, "", response);
  if (response.code.kind != kImapCodeOverQuota)
    return kImapMessageRefused;
  if (!session.full && why != session.why)
    snprintf(session.why, sizeof session.why, "%s", why);
  session.full = true;
  return kImapUploadEnded;
}

// The answer to an APPEND in flight: an OK is the message taken; anything
// else is kept for its output. False when the response ends no APPEND in
// flight.
bool settleAppend(ImapSession& session, const ImapResponse& response) {
  size_t k = 0;
  while (k < session.inFlightCount &&
         !isImapTag(response.tag.bytes, response.tag.length, session.inFlight[k].tag))
    ++k;
  if (k == session.inFlightCount)
    return false;
  ImapInFlight sent = session.inFlight[k];
  memmove(session.inFlight + k, session.inFlight + k + 1,
          (session.inFlightCount - k - 1) * sizeof *session.inFlight);
  --session.inFlightCount;
  ImapLate scratch;
  // The run takes the late outcomes after every message, so no more than
  // the window and the message after it wait here: kImapMostLate is twice
  // that. Were it ever full, this answer would go unsaid: a refused message
  // counted as appended, a taken one not known to the folder's set.
  ImapLate& late = session.lateCount < kImapMostLate ? session.late[session.lateCount++]
                                                     : scratch;
  late.slot = sent.slot;
  late.owner = sent.owner;
  late.why[0] = '\0';
  late.outcome = response.state == kImapOk
                     ? kImapAppended
                     : refusal(session, response, late.why, sizeof late.why);
  return true;
}

// Waits for the end of the command just sent, or (with `orGoAhead`) the
// server's "+" for its literal. Untagged responses are noted on the way,
// and the answers to APPENDs in flight settled.
bool awaitAnswer(ImapSession& session, ImapResponse* response, bool orGoAhead) {
  for (;;) {
    if (!nextResponse(session, response))
      return false;
    if (response->kind == kImapContinuation) {
      if (orGoAhead)
        return true;
      continue;
    }
    if (response->kind == kImapUntagged) {
      noteUntagged(session, *response);
      continue;
    }
    if (settleAppend(session, *response))
      continue;
    // The end of another command than the one sent (a stale or made-up
    // tag) would be taken for its answer: the server is not to be trusted
    // with the rest.
    if (!isImapTag(response->tag.bytes, response->tag.length, session.tag)) {
      lose(session, kConnectionClosed);
      say(session, "the server's answer is not IMAP (%s)", "a tag of no command sent");
      return false;
    }
    if (response->hasCapabilities)
      session.capabilities = response->capabilities;
    return true;
  }
}

// One response read and noted, the answer to an APPEND in flight settled;
// waited for with `wait`, else kNextNone when none has come.
Next readOne(ImapSession& session, bool wait) {
  ImapResponse response;
  Next next = readResponse(session, &response, wait);
  if (next != kNextResponse)
    return next;
  if (response.kind == kImapUntagged)
    noteUntagged(session, response);
  else if (response.kind == kImapTagged)
    settleAppend(session, response);
  return kNextResponse;
}

// Reads the answers that have come, waiting for none (with `wait`, for
// every one owed). False when the session failed.
bool readAnswers(ImapSession& session, bool wait) {
  while (session.state == kImapSessionOpen && (session.inFlightCount > 0 || !wait)) {
    Next next = readOne(session, wait);
    if (next == kNextFailed)
      return false;
    if (next == kNextNone)
      return true;
  }
  return session.state == kImapSessionOpen;
}

// Sends the command in session.command, its pauses waited out, and reads
// to its end. False when the connection failed; else *response is the
// tagged answer (or a refusal that came at a pause). With `challenged`, a
// "+" after the whole command is handed back too (a SASL exchange's).
bool runCommand(ImapSession& session, const ImapCommand& command, ImapResponse* response,
                bool challenged = false) {
  // A pause is an offset where sending must stop until the server says "+". With pauses at 20 and
  // 35 in a command of 50 bytes, it sends 0 to 20, waits, sends 20 to 35, waits, then sends 35 to
  // 50.
  size_t from = 0;
  for (size_t pause = 0; pause < command.pauseCount; ++pause) {
    if (!sendRaw(session, command.bytes + from, command.pauses[pause] - from))
      return false;
    from = command.pauses[pause];
    if (!awaitAnswer(session, response, true))
      return false;
    // A tagged answer instead of "+" means the server has ended the command, so the rest must not
    // be sent: it would be read as a new command.
    if (response->kind != kImapContinuation)
      return true;
  }
  // A command that ends with its literal's header (APPEND) goes on with
  // the literal's bytes, which are the caller's to send.
  if (command.pauseCount > 0 && from == command.length)
    return true;
  return sendRaw(session, command.bytes + from, command.length - from) &&
         awaitAnswer(session, response, challenged);
}

// Literals and spelling follow what the session knows at this moment, so a command is built after
// the answers it depends on have come in. It is written into session.command, over the one before;
// an ImapCommand is of no use once the next is started.
ImapCommand newCommand(ImapSession& session) {
  return startImapCommand(session.command, sizeof session.command,
                          imapLiterals(session.capabilities), session.utf8);
}

// For commands without arguments of their own. True means only that an answer came; whether it was
// OK is for the caller to check.
bool simple(ImapSession& session, bool (*write)(ImapCommand&, uint32_t), ImapResponse* response) {
  ImapCommand command = newCommand(session);
  write(command, ++session.tag);
  return runCommand(session, command, response);
}

// Like say(), but it also closes the session to further work by setting Refused, even if it was
// open. The formatting is repeated because a variadic function cannot hand its "..." on to
// another.
bool refuse(ImapSession& session, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(session.why, sizeof session.why, format, arguments);
  va_end(arguments);
  session.state = kImapSessionRefused;
  return false;
}

bool askCapabilities(ImapSession& session) {
  ImapResponse response;
  if (!simple(session, capabilityCommand, &response))
    return false;
  return response.state == kImapOk || refuse(session, "the server refused CAPABILITY");
}

bool startTls(ImapSession& session, const char* caFile) {
  const Platform& platform = *session.platform;
  // Starts empty so that the test below can tell whether the platform gave a reason; if not, the
  // error's own description is used.
  char why[200] = "";
  SystemError error = platform.startTls(platform.context, session.connection, session.url.host,
                                        caFile, why, sizeof why);
  if (error == kInterrupted)
    return lose(session, error);
  if (error != 0)
    return refuse(session, "TLS: %s", why[0] ? why : platform.describeError(platform.context,
                                                                           error));
  return true;
}

// The greeting; with STARTTLS, the turn to TLS, after which nothing said
// in the clear counts.
bool secure(ImapSession& session, const ImapLogin& login) {
  ImapResponse response;
  // With TLS first, the handshake comes before the greeting; otherwise the greeting, CAPABILITY
  // and STARTTLS are exchanged in the clear and the handshake follows.
  if (session.url.security == kImapTlsFirst && !startTls(session, login.caFile))
    return false;
  if (!nextResponse(session, &response))
    return false;
  if (response.kind != kImapUntagged || response.state != kImapOk) {
    if (response.state == kImapPreauth)
      return refuse(session, "the server logs in before TLS (PREAUTH); refused");
    return refuse(session, "the server's greeting is not OK");
  }
  if (session.url.security == kImapTlsFirst)
    return true;
  if (!askCapabilities(session))
    return false;
  // There is no falling back to an unencrypted login: the false result stops openImapSession
  // before authenticate asks for the password or token.
  if (!session.capabilities.startTls)
    return refuse(session, "the server does not offer STARTTLS; nothing sent in the clear");
  if (!simple(session, startTlsCommand, &response))
    return false;
  if (response.state != kImapOk)
    return refuse(session, "the server refused STARTTLS");
  // Bytes that came after the go-ahead, in the clear, would be read as if
  // they came through TLS.
  if (session.inputAt != session.inputLength)
    return refuse(session, "the server sent more after STARTTLS; refused");
  if (!startTls(session, login.caFile))
    return false;
  // What the server offered before TLS is forgotten; openImapSession asks again over the encrypted
  // connection, and the choice of login rests on that answer.
  memset(&session.capabilities, 0, sizeof session.capabilities);
  return true;
}

// The password or the token, into `secret`.
bool readSecret(ImapSession& session, const ImapLogin& login, char* secret, size_t room) {
  const Platform& platform = *session.platform;
  size_t length = 0;
  SystemError error;
  const char* command = login.oauth2Command ? login.oauth2Command : login.passwordCommand;
  if (command) {
    error = platform.runCommandOutput(platform.context, command, secret, room, &length);
  } else {
    char prompt[kImapUserRoom + kImapHostRoom + 32];
    snprintf(prompt, sizeof prompt, "Password for %s@%s: ", session.url.user, session.url.host);
    error = platform.readSecret(platform.context, prompt, secret, room, &length);
  }
  if (error == kInterrupted)
    return lose(session, error);
  if (error != 0)
    return refuse(session, "%s: %s",
                  login.oauth2Command     ? "--oauth2-command"
                  : login.passwordCommand ? "--password-command"
                                          : "password",
                  platform.describeError(platform.context, error));
  if (length == 0)
    return refuse(session, login.oauth2Command ? "the token is empty" : "the password is empty");
  return true;
}

bool authenticate(ImapSession& session, const ImapLogin& login) {
  const Platform& platform = *session.platform;
  const ImapCapabilities& can = session.capabilities;
  bool oauth = login.oauth2Command != nullptr;
  ImapSasl mechanism = kSaslPlain;
  bool sasl = true;
  if (oauth) {
    if (can.authOauthBearer)
      mechanism = kSaslOauthBearer;
    else if (can.authXoauth2)
      mechanism = kSaslXoauth2;
    else
      return refuse(session, "the server takes no OAuth token (no AUTH=OAUTHBEARER or XOAUTH2)");
  } else if (!can.authPlain) {
    if (can.loginDisabled)
      return refuse(session, "the server offers no way to log in with a password");
    sasl = false;
  }
  char secret[kImapSecretRoom];
  if (!readSecret(session, login, secret, sizeof secret)) {
    platform.wipeSecret(platform.context, secret, sizeof secret);
    return false;
  }
  ImapCommand command = newCommand(session);
  uint32_t tag = ++session.tag;
  if (sasl) {
    SaslCredentials credentials = {session.url.user, secret, session.url.host, session.url.port};
    authenticateCommand(command, tag, mechanism, credentials, can.saslIr);
  } else {
    loginCommand(command, tag, session.url.user, secret);
  }
  platform.wipeSecret(platform.context, secret, sizeof secret);
  if (command.full) {
    platform.wipeSecret(platform.context, session.command, sizeof session.command);
    return refuse(session, "the user name or the password is too long");
  }
  ImapResponse response;
  bool answered = runCommand(session, command, &response, sasl);
  platform.wipeSecret(platform.context, session.command, sizeof session.command);
  // A token refused comes as a challenge with the reasons: the exchange
  // must end before the server says NO.
  if (answered && sasl && response.kind == kImapContinuation) {
    const char* reply = saslChallengeReply(mechanism);
    answered = sendRaw(session, reply, strlen(reply)) && awaitAnswer(session, &response, false);
  }
  if (!answered) {
    // The reason is in session.why, which the line is written into.
    char reason[kImapWhyRoom];
    snprintf(reason, sizeof reason, "%s", session.why);
    return session.state == kImapSessionInterrupted || refuse(session, "login failed: %s", reason);
  }
  if (response.state != kImapOk) {
    sayServer(session, "login refused: ", response);
    session.state = kImapSessionRefused;
    return false;
  }
  return true;
}

}  // namespace

ImapSessionState openImapSession(ImapSession& session, const Platform& platform,
                                 const ImapUrl& url, const ImapLogin& login) {
  memset(&session.capabilities, 0, sizeof session.capabilities);
  session.platform = &platform;
  session.url = url;
  session.connection = -1;
  session.state = kImapSessionRefused;
  session.utf8 = false;
  session.delimiter = '/';
  session.tag = 0;
  session.inputAt = session.inputLength = 0;
  session.folder[0] = session.place[0] = session.why[0] = '\0';
  session.exists = 0;
  session.collecting = false;
  session.knownNoMemory = false;
  session.full = false;
  session.inFlightCount = 0;
  session.lateCount = 0;
  startKnownMessages(session.known, {platform.context, platform.allocate, platform.release});
  session.readerRoom = static_cast<unsigned char*>(platform.allocate(platform.context,
                                                                     kImapReaderRoom));
  if (!session.readerRoom) {
    say(session, "out of memory");
    return session.state;
  }
  startImapReader(session.reader, session.readerRoom, kImapReaderRoom, kImapLineLimit,
                  kImapHoldLimit);
  uint16_t port = url.port;
  SystemError error = platform.connectServer(platform.context, url.host, port, &session.connection);
  if (error != 0) {
    session.connection = -1;
    lose(session, error);
    if (session.state != kImapSessionInterrupted) {
      char reason[kImapWhyRoom];
      snprintf(reason, sizeof reason, "cannot connect: %.280s", session.why);
      say(session, "%s", reason);
    }
    return session.state;
  }
  if (!secure(session, login) || !askCapabilities(session) || !authenticate(session, login))
    return session.state;
  session.state = kImapSessionOpen;
  ImapResponse response;
  if (!askCapabilities(session))
    return session.state;
  if (session.capabilities.utf8Accept && session.capabilities.enable &&
      !simple(session, enableUtf8Command, &response))
    return session.state;
  // LIST "" "" names the delimiter.
  ImapCommand command = newCommand(session);
  listCommand(command, ++session.tag, "");
  if (!runCommand(session, command, &response))
    return session.state;
  return session.state;
}

// Makes the folder if it cannot be selected, then fills session.known with what it holds. On
// false, session.state tells whether the connection is gone or still open and only this folder
// failed.
bool selectImapFolder(ImapSession& session, const char* folder) {
  if (session.state != kImapSessionOpen)
    return false;
  size_t written = 0;
  if (const char* why = serverFolderName(folder, session.delimiter, session.utf8, session.folder,
                                         sizeof session.folder, &written)) {
    say(session, "%s", why);
    return false;
  }
  ImapResponse response;
  ImapCommand command = newCommand(session);
  // Cleared first because SELECT's untagged EXISTS sets it; otherwise the count of the folder
  // selected before could stand.
  session.exists = 0;
  selectCommand(command, ++session.tag, session.folder, false);
  if (!runCommand(session, command, &response))
    return false;
  if (response.state != kImapOk) {
    // Not there (the server may say [TRYCREATE] or [NONEXISTENT]): made.
    command = newCommand(session);
    createCommand(command, ++session.tag, session.folder);
    if (!runCommand(session, command, &response))
      return false;
    // ALREADYEXISTS is let through, since another client may have made the folder in between; the
    // second SELECT then decides.
    if (response.state != kImapOk && response.code.kind != kImapCodeAlreadyExists) {
      sayServer(session, "cannot make the folder: ", response);
      return false;
    }
    command = newCommand(session);
    selectCommand(command, ++session.tag, session.folder, false);
    if (!runCommand(session, command, &response))
      return false;
    if (response.state != kImapOk) {
      sayServer(session, "cannot select the folder: ", response);
      return false;
    }
  }
  // What is known belongs to one folder, so the set starts anew once the new folder is selected.
  // An empty folder leaves it empty and needs no FETCH.
  releaseKnownMessages(session.known);
  startKnownMessages(session.known, {session.platform->context, session.platform->allocate,
                                     session.platform->release});
  if (session.exists == 0)
    return true;
  session.collecting = true;
  session.knownNoMemory = false;
  command = newCommand(session);
  fetchKnownCommand(command, ++session.tag);
  bool answered = runCommand(session, command, &response);
  // Switched off before the result is looked at, so that a failure cannot leave it on for later
  // commands.
  session.collecting = false;
  if (!answered)
    return false;
  if (response.state != kImapOk) {
    sayServer(session, "cannot read what the folder holds: ", response);
    return false;
  }
  // A set with gaps is not passed off as complete: messages already in the folder would look new.
  if (session.knownNoMemory) {
    say(session, "out of memory for what the folder holds");
    return false;
  }
  return true;
}

ImapAppendOutcome beginImapAppend(ImapSession& session, const char* folder, int64_t date,
                                  uint64_t size) {
  // The window full: an answer first.
  while (session.state == kImapSessionOpen && session.inFlightCount >= kImapMostInFlight &&
         readOne(session, true) == kNextResponse) {
  }
  if (session.state != kImapSessionOpen || session.full)
    return session.state == kImapSessionInterrupted ? kImapAppendInterrupted : kImapUploadEnded;
  ImapCommand command = newCommand(session);
  appendCommand(command, ++session.tag, folder);
  appendMessage(command, date, size);
  if (command.full) {
    say(session, "the folder's name is too long");
    return kImapMessageRefused;
  }
  ImapResponse response;
  if (command.pauseCount == 0)
    return sendRaw(session, command.bytes, command.length) ? kImapAppended
                                                           : kImapUploadEnded;
  // Without LITERAL+ the server says "+" first, or refuses at once.
  if (!runCommand(session, command, &response))
    return session.state == kImapSessionInterrupted ? kImapAppendInterrupted
                                                    : kImapUploadEnded;
  if (response.kind == kImapContinuation)
    return kImapAppended;
  return refusal(session, response, session.why, sizeof session.why);
}

// May be called many times for one message. Nothing is read here, so a refusal by the server shows
// only in endImapAppend.
ImapAppendOutcome sendImapBytes(ImapSession& session, const void* bytes, size_t count) {
  if (session.state == kImapSessionOpen && sendRaw(session, bytes, count))
    return kImapAppended;
  return session.state == kImapSessionInterrupted ? kImapAppendInterrupted : kImapUploadEnded;
}

ImapAppendOutcome endImapAppend(ImapSession& session, const void* owner, int32_t slot) {
  if (session.state == kImapSessionOpen && sendRaw(session, "\r\n", 2)) {
    session.inFlight[session.inFlightCount++] = {session.tag, slot, owner};
    readAnswers(session, false);
    return kImapAppended;
  }
  return session.state == kImapSessionInterrupted ? kImapAppendInterrupted : kImapUploadEnded;
}

namespace {

// The oldest answer kept for `owner` that is (`taken`) or is not an OK.
bool takeLate(ImapSession& session, const void* owner, bool taken, ImapLate* late) {
  for (size_t k = 0; k < session.lateCount; ++k) {
    if (session.late[k].owner != owner || (session.late[k].outcome == kImapAppended) != taken)
      continue;
    *late = session.late[k];
    memmove(session.late + k, session.late + k + 1,
            (session.lateCount - k - 1) * sizeof *session.late);
    --session.lateCount;
    return true;
  }
  return false;
}

}  // namespace

bool takeImapLate(ImapSession& session, const void* owner, ImapLate* late) {
  return takeLate(session, owner, false, late);
}

bool takeImapTaken(ImapSession& session, const void* owner, ImapLate* late) {
  return takeLate(session, owner, true, late);
}

void awaitImapAnswers(ImapSession& session) {
  if (session.state == kImapSessionOpen)
    readAnswers(session, true);
}

void forgetImapOwner(ImapSession& session, const void* owner) {
  size_t kept = 0;
  for (size_t k = 0; k < session.inFlightCount; ++k)
    if (session.inFlight[k].owner != owner)
      session.inFlight[kept++] = session.inFlight[k];
  session.inFlightCount = kept;
  kept = 0;
  for (size_t k = 0; k < session.lateCount; ++k)
    if (session.late[k].owner != owner)
      session.late[kept++] = session.late[k];
  session.lateCount = kept;
}

// Also for a session that failed to open: a refused or lost one is closed without a LOGOUT. The
// LOGOUT comes first because its answer needs both the connection and the reader's room, which are
// given up after it.
void closeImapSession(ImapSession& session) {
  const Platform& platform = *session.platform;
  if (session.state == kImapSessionOpen) {
    ImapResponse response;
    simple(session, logoutCommand, &response);
  } else if (session.state == kImapSessionInterrupted && session.connection != -1) {
    // No wait: the interrupt ends every wait. The server ends a command it
    // was given in part (an APPEND's literal) when the connection closes.
    ImapCommand command = newCommand(session);
    logoutCommand(command, ++session.tag);
    platform.sendBytes(platform.context, session.connection, command.bytes, command.length);
  }
  if (session.connection != -1)
    platform.closeConnection(platform.context, session.connection);
  session.connection = -1;
  releaseKnownMessages(session.known);
  platform.release(platform.context, session.readerRoom);
  session.readerRoom = nullptr;
  // A LOGOUT answered without a BYE leaves the state open; changing it makes later calls to select
  // or append stop at their first test.
  if (session.state == kImapSessionOpen)
    session.state = kImapSessionLost;
}

}  // namespace msgextract
