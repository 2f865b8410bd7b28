// tools/book/BookArguments.h -- the command lines of `pdbprep make` and
// `pdbprep text`.
#ifndef MORVATCH_TOOLS_BOOK_BOOKARGUMENTS_H
#define MORVATCH_TOOLS_BOOK_BOOKARGUMENTS_H

#include <string>
#include <vector>

struct Arguments {
    std::vector<std::string> files;      // as the file calls take them
    std::vector<std::string> filesUtf8;  // as typed, for names and messages
    std::string out;
    std::string name;
    bool hasName = false;
    bool fast = false;
    bool force = false;
    bool json = false;
    bool raw = false;
    bool bookmarks = false;
    bool keepLineEnds = false;
    bool replace = false;
    std::string inputCharset;
    std::string charset;
    bool hasMark = false;
    std::string mark;
    bool hasMarker = false;
    std::string marker;
    bool help = false;
};

enum class Command { Make, Text };

// Reads argv[2..] with tools/run/Arguments.h; values that are text (--name,
// --mark, --marker) are taken as typed. Returns false after a usage error.
bool ReadArguments(int argc, char** argv, Command command, const char* usage, Arguments* args);

#endif  // MORVATCH_TOOLS_BOOK_BOOKARGUMENTS_H
