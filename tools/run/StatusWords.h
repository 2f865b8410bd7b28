// tools/run/StatusWords.h -- a status in the words every command gives it.
#ifndef MORVATCH_TOOLS_RUN_STATUSWORDS_H
#define MORVATCH_TOOLS_RUN_STATUSWORDS_H

#include <string>

// A status as "0x80080002 HERR_FROM_OS: file not found": its value, its
// name, and the system's text for an operating-system error (the meaning
// of the library's own codes otherwise).
std::string DescribeStatus(unsigned long status);

// Its value alone, "0x80080002".
std::string StatusHex(unsigned long status);

// The system's or the library's text for it, without value or name:
// "success" for 0, "" for a status with no text of its own.
std::string StatusText(unsigned long status);

#endif  // MORVATCH_TOOLS_RUN_STATUSWORDS_H
