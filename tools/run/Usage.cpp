// tools/run/Usage.cpp -- a usage error: what is wrong, then the synopsis.
#include "tools/run/Usage.h"

#include <cstdio>

#include "tools/text/TerminalText.h"

void UsageError(const char* usage, const std::string& message) {
    const std::string text = usage;
    const std::string::size_type blank = text.find("\n\n");
    const std::string synopsis = blank == std::string::npos ? text : text.substr(0, blank + 1);
    std::fprintf(stderr, "pdbprep: %s\n%s(--help tells more)\n", TerminalUtf8Text(message).c_str(),
                 synopsis.c_str());
}
