// The parts of the Windows platform kept in files of their own: each fills
// its functions of the table that systemPlatform (windows.cpp) makes.
#ifndef MSGEXTRACT_PLATFORM_WINDOWS_PARTS_H
#define MSGEXTRACT_PLATFORM_WINDOWS_PARTS_H

#include "platform/platform.h"

namespace msgextract {

// connectServer, startTls (Schannel), sendBytes, receiveBytes and
// closeConnection: windows_connection.cpp.
void fillWindowsConnection(Platform& platform);

// The words for the network's errno values, which the runtime's strerror
// does not know (they are mingw's, past the C runtime's own); null for any
// other code.
const char* networkErrorText(SystemError error);

// readSecret, runCommandOutput and wipeSecret: windows_secret.cpp.
void fillWindowsSecrets(Platform& platform);

// The signal an interrupt that watchInterrupts watches for stands for (2
// for Ctrl-C and Ctrl-Break, 1 for the console closed), or 0: what the
// waits for the server and for the console end on (windows.cpp).
int interruptCameBy();

}  // namespace msgextract

#endif
