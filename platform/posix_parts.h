// The parts of the POSIX platform kept in files of their own: each fills
// its functions of the table that systemPlatform (posix.cpp) makes.
#ifndef MSGEXTRACT_PLATFORM_POSIX_PARTS_H
#define MSGEXTRACT_PLATFORM_POSIX_PARTS_H

#include "platform/platform.h"

namespace msgextract {

// connectServer, startTls (OpenSSL), sendBytes, receiveBytes and
// closeConnection: posix_connection.cpp.
void fillPosixConnection(Platform& platform);

// readSecret, runCommandOutput and wipeSecret: posix_secret.cpp.
void fillPosixSecrets(Platform& platform);

}  // namespace msgextract

#endif
