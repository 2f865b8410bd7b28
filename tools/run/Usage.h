// tools/run/Usage.h -- the one form of a usage error, for every command.
#ifndef MORVATCH_TOOLS_RUN_USAGE_H
#define MORVATCH_TOOLS_RUN_USAGE_H

#include <string>

// Says on stderr what is wrong (`message`, escaped for the terminal: it may
// hold what the user typed) and the command's synopsis, the lines of its
// `usage` before the first blank one; the whole text is for --help.
void UsageError(const char* usage, const std::string& message);

#endif  // MORVATCH_TOOLS_RUN_USAGE_H
