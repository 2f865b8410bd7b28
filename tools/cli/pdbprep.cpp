// tools/cli/pdbprep.cpp -- a host on the command line.
//
//   pdbprep send PATH... [-r] [--dry-run] [--json] [--title TEXT | --title-from-name]
//                [--title-charset NAME] [--flag N] [--plugin PATH] [--sync-dir DIR]
//   pdbprep show PATH... [-r] [--list] [--json] [--all] [--charset NAME]
//   pdbprep info [--plugin PATH] [--sync-dir DIR]
//   pdbprep make TEXT... / pdbprep text BOOK...   (tools/book/BookCommands.h)
//   pdbprep --version | -V | version, pdbprep help [COMMAND]
//
// `send` and `info` load the plug-in by path and call its exports by name,
// exactly as a sync host does; `show` reads the database with the library's
// own layout code and changes nothing. tools/cli/SendBatch.cpp works through
// the files of a send; this file reads the command line.
//
// Divisions:
//   1. Usage texts and the command-line reader
//   2. Loading the plug-in
//   3. The commands
//   4. main
//
// Exit status: 0 success, 1 a failure (a non-zero status, a damaged
// database, a plug-in that cannot be loaded), 2 bad usage, 130, 143 or 129
// a send stopped by Ctrl-C, a request to end or a lost terminal.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/program.h"
#include "plugin/Exports.h"
#include "plugin/SendPrepInfo.h"
#include "tools/book/BookCommands.h"
#include "tools/cli/PluginHost.h"
#include "tools/cli/Recover.h"
#include "tools/cli/SendBatch.h"
#include "tools/cli/Shelf.h"
#include "tools/cli/ShowShelf.h"
#include "tools/inspect/DbInspect.h"
#include "tools/inspect/DbReport.h"
#include "tools/text/Charset.h"
#include "tools/text/TerminalText.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The longest title the descriptor holds, in bytes, without its terminator.
constexpr std::size_t kMaxTitleBytes = kTitleSize - 1;
constexpr unsigned long kMaxFlag = 0xFFFF;
// PalmFormatInfo's name buffer: the plug-in writes 9 bytes; we give room.
constexpr std::size_t kFormatNameBufferSize = 64;

#if !defined(MORVATCH_VERSION)
#define MORVATCH_VERSION "unknown"
#endif

// ---------------------------------------------------------------------------
// 1. Usage and the command line
// ---------------------------------------------------------------------------

const char kMainUsage[] =
    "usage: pdbprep COMMAND [ARGUMENTS]\n"
    "\n"
    "Prepares Palm database files for sending, as a sync host does, and shows\n"
    "what a database holds.\n"
    "\n"
    "commands:\n"
    "  send PATH... [-r] [--dry-run] [--json] [--title TEXT | --title-from-name]\n"
    "       [--title-charset NAME] [--flag N] [--plugin PATH] [--sync-dir DIR]\n"
    "               prepare files, and the databases in folders, in place through\n"
    "               the plug-in\n"
    "  show PATH... [-r] [--list] [--json] [--all] [--charset NAME]\n"
    "               show the header, record list, size table, marker, bookmarks\n"
    "  info [--plugin PATH] [--sync-dir DIR]\n"
    "               show the format the plug-in stands for\n"
    "  make TEXT... [-o OUT] [--name NAME] [--fast] [--mark PATTERN] ...\n"
    "               make a prepared PalmDOC book of each text file\n"
    "  text BOOK... [-o OUT] [--charset NAME] [--raw] [--bookmarks]\n"
    "               write the text of each book as the device shows it\n"
    "  recover FILE | recover --apply N FILE | recover --discard N FILE\n"
    "               list the journals kept aside for a file, apply one, or remove it\n"
    "\n"
    "`pdbprep COMMAND --help` (or `pdbprep help COMMAND`) tells more of each;\n"
    "`pdbprep --version` (-V, version) the version.\n";

const char kSendUsage[] =
    "usage: pdbprep send PATH... [-r] [--dry-run] [--json]\n"
    "                    [--title TEXT | --title-from-name] [--title-charset NAME]\n"
    "                    [--flag N] [--plugin PATH] [--sync-dir DIR]\n"
    "\n"
    "Loads the plug-in and has it prepare each file in place, as a sync host does\n"
    "just before it installs the file on the handheld: a PalmDOC book gains its\n"
    "record size table and bookmark records, a titled document gets the title and\n"
    "the flag bit, any other file is left as it is.\n"
    "\n"
    "Bookmarks: a PalmDOC book asks for them by ending its text with a\n"
    "declaration <MARKER>, after which only line ends, TABs and at most 14 other\n"
    "characters (none of them < or >) may follow. MARKER is 2 to 63 characters,\n"
    "without <, > or line ends. Each occurrence of MARKER in the text, followed\n"
    "by a name of at most 15 bytes ended by a TAB or a line end, becomes a\n"
    "bookmark at the name; the marker stays in the text. Example: chapters\n"
    "headed \"##The Tower\", and \"<##>\" on the last line.\n"
    "\n"
    "PATH is a file, which is always sent, or a folder, which sends its files\n"
    "named *.pdb or *.prc (in any case) in the order of their names. Paths are\n"
    "sent in the order given; a failure does not stop the others. On Windows\n"
    "pdbprep expands * and ? itself.\n"
    "\n"
    "  -r, --recursive  the databases of subfolders too\n"
    "  --dry-run        prepare a copy of each file in the temporary folder and\n"
    "                   say what a send would do, with the bookmarks a book would\n"
    "                   hold; no file is changed\n"
    "  --json           one JSON object per line for each file, then a summary\n"
    "  --title TEXT     the title of every titled document, converted from the\n"
    "                   terminal's encoding to the handheld's character set; at\n"
    "                   most 63 bytes are sent (a longer title is cut at a\n"
    "                   character, with a warning); --title \"\" empties it\n"
    "  --title-from-name\n"
    "                   each titled document's title is its own database name\n"
    "  --title-charset NAME\n"
    "                   the handheld's character set: windows-1252 (the\n"
    "                   default, most devices) or shift-jis (Japanese devices)\n"
    "  --flag N         the flag for titled documents: non-zero sets it, 0 clears\n"
    "                   it (0 to 65535, decimal or 0x hex)\n"
    "  --plugin PATH    the plug-in library to load (default: the one beside\n"
    "                   this program)\n"
    "  --sync-dir DIR   the sync host's folder, where its SYNC20.dll is, when it is\n"
    "                   not beside the plug-in (Windows)\n"
    "\n"
    "A titled document keeps its own title (record 0's) and flag unless --title,\n"
    "--title-from-name or --flag changes them: it goes through\n"
    "PrepFileForSendingEx with a send descriptor that carries them. Other files\n"
    "go through PrepFileForSending, or with a descriptor when one is given.\n"
    "\n"
    "Prints a line for each file saying what the send did, and, for more than\n"
    "one file or a folder, a summary; lines of files that failed go to standard\n"
    "error. A lone file's line ends with its status by value and name.\n"
    "Ctrl-C, SIGTERM and SIGHUP (on Windows also the console's close, logoff\n"
    "and shutdown) let the file in hand finish, then stop with the summary.\n"
    "Exit status: 0 when no file failed, 1 when any did or the plug-in cannot\n"
    "be loaded, 2 for bad usage, 130 when Ctrl-C stopped the send, 143 a\n"
    "request to end (SIGTERM, the console closed), 129 SIGHUP.\n";

const char kShowUsage[] =
    "usage: pdbprep show PATH... [-r] [--list] [--json] [--all] [--charset NAME]\n"
    "\n"
    "Shows what a Palm database holds, without changing it: the header, the\n"
    "record list and, for a PalmDOC database, its header, the size table checked\n"
    "entry by entry against the decoded record lengths, the declared bookmark\n"
    "marker and each bookmark with the text it points at, and the bookmarks a\n"
    "send would add (\"a send adds\"); for a titled document the two titles and\n"
    "the flag bit. A damaged database is shown as far as it can be read, with\n"
    "its first fault named; warnings name what a send would not mend, such as a\n"
    "text that may have been cut short, an end that looks like a bookmark\n"
    "declaration but is not one, or bookmarks with no room. A database that a\n"
    "send refuses says so, with the status the send returns: show judges it by\n"
    "the checks the preparations make.\n"
    "\n"
    "PATH is a file, or a folder, which shows its *.pdb and *.prc files in the\n"
    "order of their names.\n"
    "\n"
    "  -r, --recursive  the databases of subfolders too\n"
    "  -l, --list       one line per file: its kind, whether a send would change\n"
    "                   it, its text size, bookmarks and title\n"
    "  --json           one JSON document instead of text, always complete; one\n"
    "                   per line (JSON Lines) for several files or with --list\n"
    "  --all            every record-list entry, size-table entry and fault\n"
    "                   (the text shortens long lists otherwise)\n"
    "  --charset NAME   the handheld's character set, for names and text:\n"
    "                   windows-1252 (the default) or shift-jis\n"
    "\n"
    "A preparation that was interrupted (its journal lies beside the file or in\n"
    "your private folder) is reported, with what the next send does about it;\n"
    "so are the journals kept aside for it (see `pdbprep recover --help`).\n"
    "\n"
    "Control bytes in names and text are shown as \\xNN.\n"
    "Exit status: 0 when every database is sound, 1 when any file cannot be\n"
    "read, is damaged or has an interrupted preparation, 2 for bad usage.\n";

const char kInfoUsage[] =
    "usage: pdbprep info [--plugin PATH] [--sync-dir DIR]\n"
    "\n"
    "Loads the plug-in and prints what PalmFormatInfo answers: the database\n"
    "type and creator it prepares, and its format name.\n";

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
// of its usage before the first blank one; the whole text is for --help.
void UsageError(const char* usage, const std::string& message) {
    const std::string text = usage;
    const std::string::size_type blank = text.find("\n\n");
    const std::string synopsis = blank == std::string::npos ? text : text.substr(0, blank + 1);
    std::fprintf(stderr, "pdbprep: %s\n%s(--help tells more)\n", message.c_str(), synopsis.c_str());
}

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
// stderr, when they do not make sense for the command.
bool ReadArguments(int argc, char** argv, const CommandOptions& accepts, const char* usage,
                   CommandLine* line) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string::size_type eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](std::string* out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                UsageError(usage, arg + " needs a value");
                return false;
            }
            *out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            line->help = true;
        } else if (accepts.sendOptions && arg == "--title") {
            if (!takeValue(&line->title)) return false;
            line->hasTitle = true;
            line->titleIndex = i;
            line->titleInline = inlineValue;
        } else if (accepts.sendOptions && arg == "--title-from-name" && !inlineValue) {
            line->titleFromName = true;
        } else if (accepts.sendOptions && arg == "--title-charset") {
            if (!takeValue(&line->titleCharset)) return false;
        } else if (accepts.sendOptions && arg == "--flag") {
            if (!takeValue(&line->flagText)) return false;
            line->hasFlag = true;
        } else if (accepts.sendOptions && arg == "--dry-run" && !inlineValue) {
            line->dryRun = true;
        } else if (accepts.recursive && (arg == "-r" || arg == "--recursive") && !inlineValue) {
            line->recursive = true;
        } else if (accepts.pluginOptions && arg == "--plugin") {
            if (!takeValue(&line->plugin)) return false;
        } else if (accepts.pluginOptions && arg == "--sync-dir") {
            if (!takeValue(&line->syncDir)) return false;
        } else if (accepts.json && arg == "--json" && !inlineValue) {
            line->json = true;
        } else if (accepts.list && (arg == "-l" || arg == "--list") && !inlineValue) {
            line->list = true;
        } else if (accepts.all && arg == "--all" && !inlineValue) {
            line->all = true;
        } else if (accepts.charset && arg == "--charset") {
            if (!takeValue(&line->charset)) return false;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                line->files.push_back(argv[i]);
                line->fileIndices.push_back(i);
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            UsageError(usage, "unknown option " + std::string(argv[i]) + " for " + line->command);
            return false;
        } else {
            line->files.push_back(argv[i]);
            line->fileIndices.push_back(i);
        }
    }
    if (line->help) return true;
    if (accepts.files != FileCount::None && line->files.empty()) {
        const char* needs = accepts.files == FileCount::Many ? " needs a PATH" : " needs a FILE";
        UsageError(usage, line->command + needs);
        return false;
    }
    if (accepts.files == FileCount::One && line->files.size() != 1) {
        UsageError(usage, line->command + " takes one FILE");
        return false;
    }
    if (accepts.files == FileCount::None && !line->files.empty()) {
        UsageError(usage, line->command + " takes no FILE");
        return false;
    }
    if (line->hasTitle && line->titleFromName) {
        UsageError(usage, "--title and --title-from-name cannot both be given");
        return false;
    }
    return true;
}

// A flag value: 0..65535, decimal or 0x hex, nothing else on the line.
bool ParseFlag(const std::string& text, std::uint16_t* flag) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > kMaxFlag) return false;
    *flag = std::uint16_t(value);
    return true;
}

void KeepArgument(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Argument `index` of main() as the user typed it, in UTF-8, from the
// system's UTF-8 form of the command line. False where there is none (on
// Windows argv holds the ANSI form, which has already lost what the code
// page cannot hold; elsewhere argv is what was typed).
bool TypedArgument(const CommandLine& line, int index, std::string* typed) {
    std::vector<std::string> wide;
    if (!prog::GetArgumentsUtf8(KeepArgument, &wide) ||
        wide.size() != std::size_t(line.argumentCount))
        return false;
    *typed = wide[std::size_t(index)];
    return true;
}

// The first FILE as the user typed it, in UTF-8, for showing it.
std::string FileAsTyped(const CommandLine& line) {
    std::string typed;
    if (line.fileIndices.empty() || !TypedArgument(line, line.fileIndices.front(), &typed))
        return line.files.front();
    return typed;
}

// The FILE and PATH arguments as the file calls take them. On Windows argv
// holds the ANSI form, with '?' for what the code page cannot hold: such an
// argument is taken from the wide command line instead and handed over by
// its short 8.3 name; where there is none, pdbprep says why and the file
// fails as the name it cannot open.
std::vector<std::string> FilesForFileCalls(const CommandLine& line) {
    std::vector<std::string> files = line.files;
    for (std::size_t k = 0; k < files.size() && k < line.fileIndices.size(); ++k) {
        std::string typed;
        if (!TypedArgument(line, line.fileIndices[k], &typed)) continue;
        std::string path;
        std::string why;
        if (prog::PathFromUtf8(typed, &path, &why))
            files[k] = path;
        else
            std::fprintf(stderr, "pdbprep: %s: %s\n", TerminalUtf8Text(typed).c_str(), why.c_str());
    }
    return files;
}

// The title as the user typed it, in UTF-8.
std::string TitleAsTyped(const CommandLine& line) {
    std::string typed;
    if (!TypedArgument(line, line.titleIndex, &typed)) return line.title;
    if (!line.titleInline) return typed;
    std::string::size_type eq = typed.find('=');
    return eq == std::string::npos ? line.title : typed.substr(eq + 1);
}

// ---------------------------------------------------------------------------
// 2. Loading the plug-in
// ---------------------------------------------------------------------------

bool FileIsThere(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Loads the named plug-in, or the first default one that is there. Says
// what went wrong on stderr and returns false when none can be loaded.
bool LoadPlugin(const CommandLine& line, PluginLibrary* plugin) {
    std::string problem;
    if (!line.plugin.empty()) {
        if (IsFolder(line.plugin)) {
            std::fprintf(stderr, "pdbprep: the plug-in %s is a folder, not a library\n",
                         line.plugin.c_str());
            return false;
        }
        if (plugin->Load(line.plugin, line.syncDir, &problem)) return true;
        std::fprintf(stderr, "pdbprep: %s\n", problem.c_str());
        return false;
    }
    std::vector<std::string> candidates = DefaultPluginPaths();
    for (const std::string& path : candidates) {
        if (!FileIsThere(path)) continue;
        if (plugin->Load(path, line.syncDir, &problem)) return true;
        std::fprintf(stderr, "pdbprep: %s\n", problem.c_str());
        return false;
    }
    std::string looked;
    for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
    std::fprintf(stderr,
                 "pdbprep: the plug-in %s is missing: looked at %s; name it with --plugin PATH\n",
                 PluginFileName(), looked.c_str());
    return false;
}

// The export `name` of the loaded plug-in, or null after saying so.
void* RequireExport(const PluginLibrary& plugin, const char* name) {
    void* address = plugin.Find(name);
    if (!address)
        std::fprintf(stderr, "pdbprep: the plug-in %s does not export %s\n", plugin.Path().c_str(),
                     name);
    return address;
}

// ---------------------------------------------------------------------------
// 3. The commands
// ---------------------------------------------------------------------------

// The title in the handheld's character set, cut before a character to fit
// the descriptor. Says on stderr what could not be written or was cut;
void DeviceTitle(const CommandLine& line, DeviceCharset charset, std::string* title) {
    std::string typed = TitleAsTyped(line);
    DeviceEncoding sent = EncodeDeviceText(charset, typed, kMaxTitleBytes);
    if (sent.invalidInput)
        std::fprintf(stderr,
                     "pdbprep: warning: the title is not UTF-8 text; the bytes that "
                     "are not were sent as \"%c\"\n",
                     kUnwritableReplacement);
    if (!sent.unwritable.empty())
        std::fprintf(stderr, "pdbprep: warning: %s cannot hold %s; each is sent as \"%c\"\n",
                     CharsetName(charset), TerminalUtf8Text(CharacterList(sent.unwritable)).c_str(),
                     kUnwritableReplacement);
    if (sent.cut) {
        DeviceEncoding whole = EncodeDeviceText(charset, typed, typed.size() * 2 + 2);
        std::fprintf(stderr,
                     "pdbprep: warning: the title takes %u bytes in %s; only the first %u are "
                     "sent, up to the last character that fits\n",
                     unsigned(whole.bytes.size()), CharsetName(charset),
                     unsigned(sent.bytes.size()));
    }
    *title = sent.bytes;
}

// Folders were named and none holds a database: most likely the books are
// in subfolders.
void WarnNoDatabases(const CommandLine& line) {
    std::string folders;
    for (const std::string& path : line.files) folders += (folders.empty() ? "" : ", ") + path;
    std::fprintf(stderr, "pdbprep: warning: no *.pdb or *.prc files in %s%s\n",
                 TerminalUtf8Text(folders).c_str(),
                 line.recursive ? " or their subfolders" : "; -r looks in subfolders too");
}

int Send(const CommandLine& line) {
    SendSettings settings;
    if (line.hasFlag && !ParseFlag(line.flagText, &settings.flag)) {
        UsageError(kSendUsage,
                   "--flag takes a number from 0 to 65535, not \"" + line.flagText + "\"");
        return kExitUsage;
    }
    settings.hasFlag = line.hasFlag;
    settings.hasTitle = line.hasTitle;
    settings.titleFromName = line.titleFromName;
    DeviceCharset charset = kDefaultDeviceCharset;
    if (!line.titleCharset.empty() && !CharsetFromName(line.titleCharset, &charset)) {
        UsageError(kSendUsage, "--title-charset takes " + std::string(CharsetNameList()) +
                                   ", not \"" + line.titleCharset + "\"");
        return kExitUsage;
    }
    if (line.hasTitle)
        DeviceTitle(line, charset, &settings.title);
    else if (!line.titleCharset.empty())
        std::fprintf(stderr, "pdbprep: warning: --title-charset is only used with --title\n");
    settings.titleCharset = charset;
    settings.dryRun = line.dryRun;
    settings.json = line.json;

    PluginLibrary plugin;
    if (!LoadPlugin(line, &plugin)) return kExitFailure;
    PreparationCalls calls;
    calls.prepare =
        reinterpret_cast<PrepFileForSendingFn>(RequireExport(plugin, "PrepFileForSending"));
    calls.prepareEx =
        reinterpret_cast<PrepFileForSendingExFn>(RequireExport(plugin, "PrepFileForSendingEx"));
    if (!calls.prepare || !calls.prepareEx) return kExitFailure;

    ShelfOptions shelfOptions;
    shelfOptions.recursive = line.recursive;
    Shelf shelf = CollectShelf(FilesForFileCalls(line), shelfOptions);
    if (shelf.entries.empty()) WarnNoDatabases(line);
    settings.single = !shelf.batch;
    return SendShelf(shelf, settings, calls);
}

void KeepPath(void* context, const char* text) { *static_cast<std::string*>(context) = text; }

// A path as the file calls take it, in UTF-8 for the terminal and JSON.
std::string PathInUtf8(const std::string& path) {
    std::string utf8;
    return prog::PathToUtf8(path.c_str(), KeepPath, &utf8) ? utf8 : path;
}

int Show(const CommandLine& line) {
    ShowSettings settings;
    settings.report.all = line.all;
    settings.json = line.json;
    settings.list = line.list;
    if (!line.charset.empty() && !CharsetFromName(line.charset, &settings.report.charset)) {
        UsageError(kShowUsage, "--charset takes " + std::string(CharsetNameList()) + ", not " +
                                   QuotedUtf8Text(line.charset));
        return kExitUsage;
    }
    std::vector<ShowTarget> targets;
    // One file named is shown by the name the user typed.
    const std::vector<std::string> files = FilesForFileCalls(line);
    if (files.size() == 1 && !IsFolder(files.front())) {
        targets.push_back(ShowTarget{files.front(), FileAsTyped(line), 0});
        return ShowTargets(targets, settings);
    }
    ShelfOptions shelfOptions;
    shelfOptions.recursive = line.recursive;
    const Shelf shelf = CollectShelf(files, shelfOptions);
    for (const ShelfEntry& entry : shelf.entries)
        targets.push_back(ShowTarget{entry.path, PathInUtf8(entry.path), entry.folderFailure});
    if (targets.empty()) {
        WarnNoDatabases(line);
        return kExitSuccess;
    }
    return ShowTargets(targets, settings);
}

std::string FourCCText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
    return text;
}

int Info(const CommandLine& line) {
    PluginLibrary plugin;
    if (!LoadPlugin(line, &plugin)) return kExitFailure;
    auto formatInfo = reinterpret_cast<PalmFormatInfoFn>(RequireExport(plugin, "PalmFormatInfo"));
    if (!formatInfo) return kExitFailure;
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    char name[kFormatNameBufferSize] = {};
    HStatus status = formatInfo(&type, &creator, name);
    name[kFormatNameBufferSize - 1] = '\0';
    std::printf("plug-in  %s\n", plugin.Path().c_str());
    std::printf("type     %s (0x%08lX)\n",
                QuotedDeviceText(FourCCText(type), kDefaultDeviceCharset).c_str(),
                static_cast<unsigned long>(type));
    std::printf("creator  %s (0x%08lX)\n",
                QuotedDeviceText(FourCCText(creator), kDefaultDeviceCharset).c_str(),
                static_cast<unsigned long>(creator));
    std::printf("name     %s\n", QuotedDeviceText(name, kDefaultDeviceCharset).c_str());
    std::printf("status   %s\n", DescribeStatus(status).c_str());
    return status == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. main
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    // A file-size limit reached mid-rewrite must fail the write, so that the
    // rewrite puts the file back, rather than end the program half-way.
    prog::IgnoreFileSizeSignal();
    // Nothing this program loads is ever looked for in the folder it was
    // started in, which may be a shelf of files from anywhere. (Loading the
    // plug-in asks again, and fails if the system refuses.)
    prog::KeepCurrentFolderOutOfModuleSearch();
    if (argc < 2) {
        std::fputs(kMainUsage, stderr);
        return kExitUsage;
    }
    CommandLine line;
    line.command = argv[1];
    line.argumentCount = argc;
    // "pdbprep help send" is "pdbprep send --help".
    if (line.command == "help" && argc > 2) {
        line.command = argv[2];
        line.help = true;
    } else if (line.command == "--help" || line.command == "-h" || line.command == "help") {
        std::fputs(kMainUsage, stdout);
        return kExitSuccess;
    }
    if (line.command == "--version" || line.command == "-V" || line.command == "version") {
        std::printf("pdbprep %s\n", MORVATCH_VERSION);
        return kExitSuccess;
    }

    // Recovering, making and reading books read their own arguments.
    if (line.command == "recover") {
        if (line.help) {
            char* helpArguments[] = {argv[0], argv[1], const_cast<char*>("--help")};
            return RecoverCommand(3, helpArguments);
        }
        try {
            return RecoverCommand(argc, argv);
        } catch (...) {
            std::fprintf(stderr, "pdbprep: internal error\n");
            return kExitFailure;
        }
    }
    if (line.command == "make" || line.command == "text") {
        if (line.help) {
            std::fputs(line.command == "make" ? kMakeUsage : kTextUsage, stdout);
            return kExitSuccess;
        }
        try {
            return line.command == "make" ? RunMake(argc, argv) : RunText(argc, argv);
        } catch (...) {
            std::fprintf(stderr, "pdbprep: internal error\n");
            return kExitFailure;
        }
    }

    const char* usage = nullptr;
    CommandOptions accepts{};
    int (*run)(const CommandLine&) = nullptr;
    if (line.command == "send") {
        usage = kSendUsage;
        accepts = {FileCount::Many, true, true, false, true, true, false, false};
        run = Send;
    } else if (line.command == "show") {
        usage = kShowUsage;
        accepts = {FileCount::Many, false, true, true, false, true, true, true};
        run = Show;
    } else if (line.command == "info") {
        usage = kInfoUsage;
        accepts = {FileCount::None, false, false, false, true, false, false, false};
        run = Info;
    } else {
        std::fprintf(stderr, "pdbprep: unknown command \"%s\"\n\n%s", line.command.c_str(),
                     kMainUsage);
        return kExitUsage;
    }

    if (!line.help && !ReadArguments(argc, argv, accepts, usage, &line)) return kExitUsage;
    if (line.help) {
        std::fputs(usage, stdout);
        return kExitSuccess;
    }
    try {
        return run(line);
    } catch (...) {
        std::fprintf(stderr, "pdbprep: internal error\n");
        return kExitFailure;
    }
}
