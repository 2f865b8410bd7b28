// tools/cli/ShowShelf.h -- `pdbprep show` of one file or of a shelf of them.
//
// Each file is read as `show` reads one: its journals first (an interrupted
// preparation is the first thing a user needs to know of), then the whole
// database. One file gives the full report; several give the reports one
// after another, or with --json one document per line (JSON Lines). The
// listing form gives one line per file: its name, kind, whether a send
// would change it, its text size, its bookmarks and its title.
#ifndef MORVATCH_TOOLS_CLI_SHOWSHELF_H
#define MORVATCH_TOOLS_CLI_SHOWSHELF_H

#include <string>
#include <vector>

#include "error/Status.h"
#include "tools/inspect/DbReport.h"

struct ShowTarget {
    std::string path;       // as the file calls take it
    std::string shownPath;  // in UTF-8, as it is shown and written to JSON
    // Not 0 for a folder that could not be read: the failure's status.
    HStatus folderFailure = 0;
};

struct ShowSettings {
    ReportOptions report;  // --all and --charset; the journals are filled per file
    bool json = false;
    bool list = false;  // the listing form
};

// Shows every target and answers the exit status: 0 when every file was
// read and is sound, 1 when any cannot be read, is damaged or has an
// interrupted preparation.
int ShowTargets(const std::vector<ShowTarget>& targets, const ShowSettings& settings);

#endif  // MORVATCH_TOOLS_CLI_SHOWSHELF_H
