// tools/cli/CommandLine.h -- what `send`, `show` and `info` make of their
// arguments once tools/run/Arguments.h has read them.
#ifndef MORVATCH_TOOLS_CLI_COMMANDLINE_H
#define MORVATCH_TOOLS_CLI_COMMANDLINE_H

#include <string>
#include <vector>

#include "tools/run/Arguments.h"

// The plug-in a command loads: --plugin PATH and --sync-dir DIR.
struct PluginOptions {
    std::string plugin;
    std::string syncDir;

    void AddTo(CommandArguments* reader);
};

// The FILE and PATH arguments as the file calls take them. On Windows argv
// holds the ANSI form, with '?' for what the code page cannot hold: such an
// argument is taken from the wide command line instead and handed over by
// its short 8.3 name; where there is none, pdbprep says why and the file
// fails as the name it cannot open.
std::vector<std::string> FilesForFileCalls(const CommandArguments& reader);

// Folders were named and none holds a database: most likely the books are
// in subfolders.
void WarnNoDatabases(const std::vector<std::string>& paths, bool recursive);

#endif  // MORVATCH_TOOLS_CLI_COMMANDLINE_H
