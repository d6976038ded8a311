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

// Set when Ctrl+C or Ctrl+Break came while a secret was being read. The
// one piece of global state in the platform: the console's handler runs on
// a thread of its own and has nowhere else to leave it, and the read must
// learn of it to put the console's echo back before the process ends.
volatile LONG interrupted = 0;

BOOL WINAPI noteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    return FALSE;
  InterlockedExchange(&interrupted, 1);
  return TRUE;
}

// The status a process ended by Ctrl+C has, as the system's own handler
// gives it.
const UINT kInterruptedStatus = 0xC000013A;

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

// A line of the console, its end not kept, in `line` of `room` units: the
// part past the room is read to the line's end and dropped, and counted
// in *dropped.
SystemError readConsoleLine(HANDLE input, wchar_t* line, size_t room, size_t* units,
                            bool* dropped) {
  *units = 0;
  *dropped = false;
  wchar_t piece[64];
  for (;;) {
    DWORD got = 0;
    BOOL read = ReadConsoleW(input, piece, 64, &got, nullptr);
    if (interrupted)
      break;
    if (!read)
      return EIO;
    if (got == 0)
      break;
    bool end = false;
    for (DWORD k = 0; k < got && !end; ++k) {
      if (piece[k] == L'\n') {
        end = true;
      } else if (piece[k] != L'\r') {
        if (*units < room)
          line[(*units)++] = piece[k];
        else
          *dropped = true;
      }
    }
    SecureZeroMemory(piece, sizeof piece);
    if (end)
      break;
  }
  return 0;
}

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
  interrupted = 0;
  SetConsoleCtrlHandler(noteInterrupt, TRUE);
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                            ENABLE_PROCESSED_INPUT);
  size_t units = 0;
  bool dropped = false;
  SystemError error = readConsoleLine(input, line, lineRoom, &units, &dropped);
  SetConsoleMode(input, mode);
  SetConsoleCtrlHandler(noteInterrupt, FALSE);
  writeConsole(output, L"\r\n");
  CloseHandle(output);
  CloseHandle(input);
  if (error == 0 && !interrupted) {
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
  if (interrupted || error != 0)
    wipeSecret(context, into, room);
  // The interrupt now has the effect it would have had without us, the
  // echo being back.
  if (interrupted)
    ExitProcess(kInterruptedStatus);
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
  for (;;) {
    if (have + 1 >= room) {
      tooLong = true;
      drain(readEnd);
      break;
    }
    size_t left = room - 1 - have;
    DWORD got = 0;
    if (!ReadFile(readEnd, into + have, left < 0x10000 ? static_cast<DWORD>(left) : 0x10000,
                  &got, nullptr) ||
        got == 0)
      break;  // the end of the pipe: the command closed it or ended
    have += got;
  }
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
  if (have > 0 && into[have - 1] == '\n')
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
