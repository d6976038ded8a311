// The entry point on POSIX systems: the arguments are the bytes the caller
// gave, handed on as they are.
#include "platform/entry.h"

int main(int argc, char** argv) { return msgextract::commandMain(argc, argv); }
