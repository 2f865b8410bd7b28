// tools/cli/Shelf.h -- the files that one `pdbprep send` works through.
//
// The paths of the command line, in the order given: a file is always
// taken, whatever its name; a folder gives its databases (names ending in
// .pdb or .prc, in any case) sorted by name, and, when asked, those of its
// subfolders, each at its place in that order. Where the shell leaves
// wildcards to the program (cmd.exe), `*` and `?` are expanded here first.
#ifndef MORVATCH_TOOLS_CLI_SHELF_H
#define MORVATCH_TOOLS_CLI_SHELF_H

#include <string>
#include <vector>

#include "error/Status.h"

struct ShelfEntry {
    std::string path;
    // Not 0 when this is a folder that could not be read: the status of
    // the failure, which is then reported in the file's place.
    HStatus folderFailure = 0;
};

struct ShelfOptions {
    bool recursive = false;  // -r: subfolders too
};

struct Shelf {
    std::vector<ShelfEntry> entries;
    // A folder was among the paths (or a pattern was expanded): the send
    // is a batch even if it finds a single file.
    bool batch = false;
};

// The files the paths stand for.
Shelf CollectShelf(const std::vector<std::string>& paths, const ShelfOptions& options);

// `name` ends in .pdb or .prc, in any case.
bool HasDatabaseSuffix(const std::string& name);

#endif  // MORVATCH_TOOLS_CLI_SHELF_H
