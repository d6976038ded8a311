// A folder's name as the server knows it. Servers without UTF8=ACCEPT name
// folders in modified UTF-7 (RFC 3501 5.1.3): printable ASCII stands for
// itself but '&', which is "&-", and every other run of characters is
// "&" + their UTF-16 in base64 (',' for '/', no padding) + "-". Where
// UTF8=ACCEPT has been enabled, names are UTF-8 as they are.
#ifndef MSGEXTRACT_IMAP_FOLDER_NAME_H
#define MSGEXTRACT_IMAP_FOLDER_NAME_H

#include <cstddef>

namespace msgextract {

bool isValidUtf8(const unsigned char* text, size_t length);

// Each writes its result NUL-terminated into `into` and its length, NUL
// not counted, to *written; false when the input is not what it should be
// (not UTF-8, not modified UTF-7) or the result does not fit.
bool utf8ToModifiedUtf7(const unsigned char* utf8, size_t length, char* into, size_t room,
                        size_t* written);
bool modifiedUtf7ToUtf8(const unsigned char* utf7, size_t length, char* into, size_t room,
                        size_t* written);

// The name the server is to be given for a folder typed as UTF-8 levels
// separated by '/': its levels joined by the server's delimiter (0 where the
// server has none, its LIST said NIL), in modified UTF-7 unless `utf8`. Null,
// or why the folder cannot be named on this server.
const char* serverFolderName(const char* folder, char delimiter, bool utf8, char* into,
                             size_t room, size_t* written);

}  // namespace msgextract

#endif
