// The command's entry point, reached from the system's own (posix_main.cpp,
// windows_main.cpp) once the system's start-up has turned the command line
// into arguments in UTF-8, the form in which the command passes paths on
// everywhere. Returns the exit status.
#ifndef MSGEXTRACT_PLATFORM_ENTRY_H
#define MSGEXTRACT_PLATFORM_ENTRY_H

namespace msgextract {

int commandMain(int argc, char** argv);

}  // namespace msgextract

#endif
