// tools/cli/CallName.h -- the name pdbprep gives the library and the
// plug-in for one file.
//
// The library takes paths of at most 259 bytes, as Windows does; Linux
// takes 4096. For a longer path pdbprep makes the file's folder the current
// one while it works on the file and hands over the file's own name, so
// that only that name is limited. Everything the user sees (lines, JSON
// paths, warnings) still names the file by its full path.
#ifndef MORVATCH_TOOLS_CLI_CALLNAME_H
#define MORVATCH_TOOLS_CLI_CALLNAME_H

#include <string>

#include "error/Status.h"

class CallName {
public:
    // Works out the name for `path`, entering its folder if it must.
    explicit CallName(const std::string& path);
    // Back to the folder that was current before, so that the next path
    // of the command line means what it meant.
    ~CallName();
    CallName(const CallName&) = delete;
    CallName& operator=(const CallName&) = delete;

    // The name the file calls take; the path itself when it fits.
    const std::string& Name() const { return name; }
    // 0, or the status of the failure to enter the file's folder.
    HStatus Status() const { return status; }

private:
    std::string name;
    HStatus status = 0;
    bool entered = false;
};

#endif  // MORVATCH_TOOLS_CLI_CALLNAME_H
