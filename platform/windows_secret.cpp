// Secrets on Windows: a password read on the console without echo, or the
// output of a command the user names, kept out of the page file where the
// system lets us lock the memory.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/wide_text.h"
#include "platform/windows_parts.h"

namespace msgextract {
namespace {

void lockRoom(void* room, size_t size) { VirtualLock(room, size); }

void wipeSecret(void*, void* secret, size_t size) {
  if (!secret || size == 0)
    return;
  SecureZeroMemory(secret, size);
  VirtualUnlock(secret, size);
}

// UTF-8 text in UTF-16, for the console and the command line; null when
// the memory cannot be had. `before` and `after` are put around it.
wchar_t* wideText(const wchar_t* before, const char* text, const wchar_t* after) {
  size_t length = strlen(text);
  size_t beforeUnits = wcslen(before);
  size_t afterUnits = wcslen(after);
  size_t units = wideFromUtf8(text, length, nullptr);
  wchar_t* wide = static_cast<wchar_t*>(
      malloc((beforeUnits + units + afterUnits + 1) * sizeof(wchar_t)));
  if (!wide)
    return nullptr;
  memcpy(wide, before, beforeUnits * sizeof(wchar_t));
  wideFromUtf8(text, length, wide + beforeUnits);
  memcpy(wide + beforeUnits + units, after, (afterUnits + 1) * sizeof(wchar_t));
  return wide;
}

void writeConsole(HANDLE console, const wchar_t* text) {
  DWORD wrote = 0;
  WriteConsoleW(console, text, static_cast<DWORD>(wcslen(text)), &wrote, nullptr);
}

// How long one wait for the console's input lasts at most: an interrupt
// that comes as an event, not as a key (Ctrl-Break; Ctrl-C where the
// console makes it a signal all the same, as Wine's on a terminal does),
// is seen within this time.
const DWORD kSliceMilliseconds = 100;

// A line of the console in raw mode, its end not kept, in `line` of
// `room` units: the part past the room is read to the line's end and
// dropped (*dropped). The keys are read as the console's input events, so
// that the wait for them can end on an interrupt. Backspace takes back a
// character, as the console's own line editing would; Ctrl+C ends the line
// with *interrupted set, and so does an interrupt that came as an event
// (with *signalled set too: its handler has run already).
SystemError readConsoleLine(HANDLE input, wchar_t* line, size_t room, size_t* units,
                            bool* dropped, bool* interrupted, bool* signalled) {
  *units = 0;
  *dropped = false;
  *interrupted = false;
  *signalled = false;
  for (;;) {
    if (interruptCameBy() != 0) {
      *interrupted = true;
      *signalled = true;
      return 0;
    }
    DWORD waited = WaitForSingleObject(input, kSliceMilliseconds);
    if (waited == WAIT_TIMEOUT)
      continue;
    if (waited != WAIT_OBJECT_0)
      return EIO;
    INPUT_RECORD event;
    DWORD got = 0;
    if (!ReadConsoleInputW(input, &event, 1, &got))
      return EIO;
    if (got == 0 || event.EventType != KEY_EVENT)
      continue;
    const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
    // A character comes with its key's press, or, typed as Alt and its
    // code, with Alt's release.
    if (!key.bKeyDown && key.wVirtualKeyCode != VK_MENU)
      continue;
    wchar_t c = key.uChar.UnicodeChar;
    if (c == 0)
      continue;  // a key of no character: Shift, an arrow
    for (WORD repeat = key.wRepeatCount > 0 ? key.wRepeatCount : 1; repeat > 0; --repeat) {
      if (c == L'\r' || c == L'\n')
        return 0;
      if (c == 0x03) {
        *interrupted = true;
        return 0;
      }
      if (c == L'\b') {
        if (*units > 0)
          line[--*units] = 0;
      } else if (*units < room) {
        line[(*units)++] = c;
      } else {
        *dropped = true;
      }
    }
  }
}

// The console is put in raw mode: no echo, and Ctrl+C comes as a character
// instead of an event, so that the console's mode is back before the
// interrupt takes its course: it is then raised as the event it would have
// been, for the run's handler (watchInterrupts) or the system's, and the
// read ends with kInterrupted.
SystemError readSecret(void* context, const char* prompt, char* into, size_t room,
                       size_t* length) {
  *length = 0;
  if (room > 0)
    into[0] = '\0';
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  if (input == INVALID_HANDLE_VALUE)
    return kNoTerminal;
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    if (output != INVALID_HANDLE_VALUE)
      CloseHandle(output);
    CloseHandle(input);
    return kNoTerminal;
  }
  // A UTF-16 unit is at most 3 bytes of UTF-8: a line of room / 3 units
  // always fits.
  size_t lineRoom = room / 3 + 1;
  wchar_t* line = static_cast<wchar_t*>(malloc(lineRoom * sizeof(wchar_t)));
  if (!line) {
    CloseHandle(output);
    CloseHandle(input);
    return ENOMEM;
  }
  lockRoom(line, lineRoom * sizeof(wchar_t));
  lockRoom(into, room);
  wchar_t* widePrompt = wideText(L"", prompt, L"");
  if (widePrompt)
    writeConsole(output, widePrompt);
  free(widePrompt);
  FlushConsoleInputBuffer(input);
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                   ENABLE_PROCESSED_INPUT));
  size_t units = 0;
  bool dropped = false;
  bool interrupted = false;
  bool signalled = false;
  SystemError error =
      readConsoleLine(input, line, lineRoom, &units, &dropped, &interrupted, &signalled);
  SetConsoleMode(input, mode);
  writeConsole(output, L"\r\n");
  CloseHandle(output);
  CloseHandle(input);
  if (error == 0 && interrupted) {
    error = kInterrupted;
  } else if (error == 0) {
    size_t bytes = utf8FromWide(line, units, nullptr);
    if (dropped || bytes + 1 > room) {
      error = kTooLong;
    } else {
      utf8FromWide(line, units, into);
      into[bytes] = '\0';
      *length = bytes;
    }
  }
  wipeSecret(context, line, lineRoom * sizeof(wchar_t));
  free(line);
  if (error != 0)
    wipeSecret(context, into, room);
  if (interrupted && !signalled)
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  return error;
}

// Reads the rest of the pipe and forgets it, wiping what it read.
void drain(HANDLE pipe) {
  char scratch[256];
  DWORD got = 0;
  while (ReadFile(pipe, scratch, sizeof scratch, &got, nullptr) && got > 0) {
  }
  SecureZeroMemory(scratch, sizeof scratch);
}

// The command runs through the system's own cmd.exe, named by its full
// path: one found along the search path, which begins with the current
// folder, could be anyone's.
SystemError runCommandOutput(void* context, const char* command, char* into, size_t room,
                             size_t* length) {
  *length = 0;
  if (room > 0)
    into[0] = '\0';
  lockRoom(into, room);
  wchar_t shell[MAX_PATH + 16];
  UINT folder = GetSystemDirectoryW(shell, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH)
    return ENOENT;
  wcscpy(shell + folder, L"\\cmd.exe");
  wchar_t* line = wideText(L"cmd.exe /d /s /c \"", command, L"\"");
  if (!line)
    return ENOMEM;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
    free(line);
    return EIO;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start;
  memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = writeEnd;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  BOOL started = CreateProcessW(shell, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &start, &process);
  free(line);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return ENOENT;
  }
  size_t have = 0;
  bool tooLong = false;
  bool lineEndPast = false;  // the output's line end did not need the room
  while (have + 1 < room) {
    size_t left = room - 1 - have;
    DWORD got = 0;
    if (!ReadFile(readEnd, into + have, left < 0x10000 ? static_cast<DWORD>(left) : 0x10000,
                  &got, nullptr) ||
        got == 0)
      break;  // the end of the pipe: the command closed it or ended
    have += got;
  }
  if (room > 0 && have + 1 == room) {
    // The room is full: the output fits when nothing but its line end is
    // left.
    char past[2];
    DWORD pastHave = 0;
    while (pastHave < sizeof past) {
      DWORD got = 0;
      if (!ReadFile(readEnd, past + pastHave, sizeof past - pastHave, &got, nullptr) || got == 0)
        break;
      pastHave += got;
    }
    lineEndPast = pastHave == 1 && past[0] == '\n';
    tooLong = pastHave > 0 && !lineEndPast;
    SecureZeroMemory(past, sizeof past);
  } else if (room == 0) {
    tooLong = true;
  }
  drain(readEnd);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  SystemError error = tooLong ? kTooLong : status != 0 ? kCommandFailed : 0;
  if (error != 0) {
    wipeSecret(context, into, room);
    return error;
  }
  if (!lineEndPast && have > 0 && into[have - 1] == '\n')
    --have;
  if (have > 0 && into[have - 1] == '\r')
    --have;
  into[have] = '\0';
  *length = have;
  return 0;
}

}  // namespace

void fillWindowsSecrets(Platform& platform) {
  platform.readSecret = readSecret;
  platform.runCommandOutput = runCommandOutput;
  platform.wipeSecret = wipeSecret;
}

}  // namespace msgextract
