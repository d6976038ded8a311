// The entry point on Windows. The command line arrives in UTF-16 (wmain,
// linked with -municode), not in the system's ANSI code page, which cannot
// spell every name: a path in any script reaches the command whole, as
// UTF-8, and windows.cpp turns it back into UTF-16 for the file calls.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/entry.h"
#include "platform/wide_text.h"

namespace {

// The arguments in UTF-8, in one block: the pointers (the last one null),
// then the texts. Null when the memory cannot be had.
char** utf8Arguments(int argc, wchar_t** wide) {
  size_t bytes = (static_cast<size_t>(argc) + 1) * sizeof(char*);
  for (int k = 0; k < argc; ++k)
    bytes += msgextract::utf8FromWide(wide[k], wcslen(wide[k]), nullptr) + 1;
  char** arguments = static_cast<char**>(malloc(bytes));
  if (!arguments)
    return nullptr;
  char* text = reinterpret_cast<char*>(arguments + argc + 1);
  for (int k = 0; k < argc; ++k) {
    arguments[k] = text;
    text += msgextract::utf8FromWide(wide[k], wcslen(wide[k]), text);
    *text++ = '\0';
  }
  arguments[argc] = nullptr;
  return arguments;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** wideArguments) {
  char** arguments = utf8Arguments(argc, wideArguments);
  if (!arguments) {
    static const char line[] = "msgextract: out of memory\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &wrote, nullptr);
    return 1;
  }
  int status = msgextract::commandMain(argc, arguments);
  free(arguments);
  return status;
}
