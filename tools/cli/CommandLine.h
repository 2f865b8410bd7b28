// tools/cli/CommandLine.h -- the command lines of `send`, `show` and `info`.
#ifndef MORVATCH_TOOLS_CLI_COMMANDLINE_H
#define MORVATCH_TOOLS_CLI_COMMANDLINE_H

#include <string>
#include <vector>

struct CommandLine {
    std::string command;
    std::vector<std::string> files;
    bool help = false;
    bool json = false;
    bool all = false;
    bool recursive = false;
    bool dryRun = false;
    bool list = false;  // show's listing form
    bool hasTitle = false;
    std::string title;
    // Where the title was on the command line, to take it again from the
    // system's UTF-8 form of the arguments: argv's index, and whether it
    // came as "--title=TEXT".
    int titleIndex = 0;
    bool titleInline = false;
    bool titleFromName = false;
    std::string titleCharset;
    std::string charset;  // show's --charset
    bool hasFlag = false;
    std::string flagText;
    std::string plugin;
    std::string syncDir;
    // argc of main(), to match the system's UTF-8 arguments with argv.
    int argumentCount = 0;
    // argv's index of each of `files`, for the same.
    std::vector<int> fileIndices;
};

// A usage error names what is wrong and the command's synopsis, the lines

// How many FILE arguments a command takes.
enum class FileCount { None, One, Many };

// Which options a command takes.
struct CommandOptions {
    FileCount files;
    bool sendOptions;    // --title, --title-from-name, --title-charset, --flag, --dry-run
    bool recursive;      // -r
    bool list;           // --list
    bool pluginOptions;  // --plugin, --sync-dir
    bool json;           // --json
    bool all;            // --all
    bool charset;        // --charset
};

// Reads the arguments after the command. Returns false, after saying why on

// Reads the arguments after the command (argv[1]). Returns false, after
// saying why on stderr, when they do not make sense for the command.
bool ReadCommandLine(int argc, char** argv, const CommandOptions& accepts, const char* usage,
                     CommandLine* line);

// The first FILE as the user typed it, in UTF-8, for showing it.
std::string FileAsTyped(const CommandLine& line);

// The FILE and PATH arguments as the file calls take them. On Windows argv
// holds the ANSI form, with '?' for what the code page cannot hold: such an
// argument is taken from the wide command line instead and handed over by
// its short 8.3 name; where there is none, pdbprep says why and the file
// fails as the name it cannot open.
std::vector<std::string> FilesForFileCalls(const CommandLine& line);

// The title as the user typed it, in UTF-8.
std::string TitleAsTyped(const CommandLine& line);

// Folders were named and none holds a database: most likely the books are
// in subfolders.
void WarnNoDatabases(const CommandLine& line);

#endif  // MORVATCH_TOOLS_CLI_COMMANDLINE_H
