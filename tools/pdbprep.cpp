// tools/pdbprep.cpp -- a host on the command line.
//
//   pdbprep send FILE [--title TEXT] [--flag N] [--plugin PATH] [--sync-dir DIR]
//   pdbprep show FILE [--json] [--all]
//   pdbprep info [--plugin PATH] [--sync-dir DIR]
//
// `send` and `info` load the plug-in by path and call its exports by name,
// exactly as a sync host does; `show` reads the database with the library's
// own layout code and changes nothing.
//
// Divisions:
//   1. Usage texts and the command-line reader
//   2. Loading the plug-in
//   3. The commands
//   4. main
//
// Exit status: 0 success, 1 a failure (a non-zero status, a damaged
// database, a plug-in that cannot be loaded), 2 bad usage.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "plugin/Exports.h"
#include "plugin/SendPrepInfo.h"
#include "tools/DbInspect.h"
#include "tools/DbReport.h"
#include "tools/PluginHost.h"

namespace {

// Turns one command line into one run of a command and an exit status. main picks the command's
// usage text, accepted options and function from its name, then ReadArguments fills a CommandLine,
// and the function gets it read-only. Send and Info first go through LoadPlugin and RequireExport,
// so a missing library or export ends the run before anything is called; Show goes straight to the
// inspection and report code. Reports go to stdout and complaints to stderr, so output can be
// piped while errors stay visible.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The longest title the descriptor holds, without its terminator.
constexpr std::size_t kMaxTitleLength = kTitleSize - 1;
// Held as unsigned long, the type strtoul returns, so ParseFlag compares before narrowing.
// Narrowed first, 65536 would become 0 and pass as a valid flag.
constexpr unsigned long kMaxFlag = 0xFFFF;
// PalmFormatInfo's name buffer: the plug-in writes 9 bytes; we give room.
constexpr std::size_t kFormatNameBufferSize = 64;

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
    "  send FILE [--title TEXT] [--flag N] [--plugin PATH] [--sync-dir DIR]\n"
    "               prepare FILE in place through the plug-in\n"
    "  show FILE [--json] [--all]\n"
    "               show the header, record list, size table, marker, bookmarks\n"
    "  info [--plugin PATH] [--sync-dir DIR]\n"
    "               show the format the plug-in stands for\n"
    "\n"
    "`pdbprep COMMAND --help` tells more of each.\n";

// The 63 and the 65535 in this text are written out by hand; they follow kMaxTitleLength and
// kMaxFlag and have to change with them. The text ends in a newline because it is printed as it
// stands.
const char kSendUsage[] =
    "usage: pdbprep send FILE [--title TEXT] [--flag N] [--plugin PATH] [--sync-dir DIR]\n"
    "\n"
    "Loads the plug-in and has it prepare FILE in place, as a sync host does\n"
    "just before it installs the file on the handheld: a PalmDOC database gains\n"
    "its record size table and bookmark records, a titled document gets the\n"
    "title and the flag bit, any other file is left as it is.\n"
    "\n"
    "  --title TEXT     the document title for a titled document (at most 63\n"
    "                   characters; a longer one is cut, with a warning)\n"
    "  --flag N         the flag for a titled document: non-zero sets it, 0 clears\n"
    "                   it (0 to 65535, decimal or 0x hex)\n"
    "  --plugin PATH    the plug-in library to load (default: the one beside\n"
    "                   this program)\n"
    "  --sync-dir DIR   the sync host's folder, where its SYNC20.dll is, added to\n"
    "                   the module search path before loading (Windows)\n"
    "\n"
    "With --title or --flag the file goes through PrepFileForSendingEx with a\n"
    "send descriptor; without either, through PrepFileForSending.\n"
    "Prints the status by value and name. Exit status: 0 when the status is 0,\n"
    "1 for any other status or when the plug-in cannot be loaded, 2 for bad usage.\n";

const char kShowUsage[] =
    "usage: pdbprep show FILE [--json] [--all]\n"
    "\n"
    "Shows what a Palm database holds, without changing it: the header, the\n"
    "record list and, for a PalmDOC database, its header, the size table checked\n"
    "entry by entry against the decoded record lengths, the declared bookmark\n"
    "marker and each bookmark with the text it points at; for a titled document\n"
    "the two titles and the flag bit. A damaged database is shown as far as it\n"
    "can be read, with its first fault named.\n"
    "\n"
    "  --json   one JSON document instead of text\n"
    "  --all    every record-list entry (long lists are shortened otherwise)\n"
    "\n"
    "Exit status: 0 for a sound database, 1 when the file cannot be read or the\n"
    "database is damaged, 2 for bad usage.\n";

const char kInfoUsage[] =
    "usage: pdbprep info [--plugin PATH] [--sync-dir DIR]\n"
    "\n"
    "Loads the plug-in and prints what PalmFormatInfo answers: the database\n"
    "type and creator it prepares, and its format name.\n";

// What the arguments said, before their values are judged. ReadArguments checks only the shape of
// the line; the flag stays text until Send parses it. An option given twice keeps its last value.
struct CommandLine {
    std::string command;
    std::vector<std::string> files;
    bool help = false;
    bool json = false;
    bool all = false;
    // Kept apart from the text so that `--title ""` still counts as a title given and sends the
    // file through PrepFileForSendingEx.
    bool hasTitle = false;
    std::string title;
    bool hasFlag = false;
    std::string flagText;
    // Empty means not given: LoadPlugin then tries the default paths.
    std::string plugin;
    std::string syncDir;
};

// Prints the complaint, a blank line and the usage text, but does not end the program. The caller
// still has to return, and the status becomes kExitUsage.
void UsageError(const char* usage, const std::string& message) {
    std::fprintf(stderr, "pdbprep: %s\n\n%s", message.c_str(), usage);
}

// Which options a command takes.
struct CommandOptions {
    // main fills these four by position, as in {true, true, true, false} for send, so a new or
    // moved field means changing each of those lists. When this one is true exactly one FILE is
    // required; when false none is allowed.
    bool file;
    bool sendOptions;  // --title, --flag
    bool pluginOptions;  // --plugin, --sync-dir
    bool showOptions;  // --json, --all
};

// Reads the arguments after the command. Returns false, after saying why on
// stderr, when they do not make sense for the command.
bool ReadArguments(int argc, char** argv, const CommandOptions& accepts, const char* usage,
                   CommandLine* line) {
    // Starts at 2 because argv[0] is the program and argv[1] the command, which main has already
    // taken.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // Splits `--name=value` at the first '=', so `--title=a=b` gives the title "a=b". The size
        // test leaves a bare "--" whole, and a file name containing '=' is not split because it
        // lacks the dashes.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string::size_type eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        // Takes the inline value if there is one, else the next argument, moving i past it so that
        // the loop does not read it again. The next argument is taken whatever it looks like:
        // `--title --flag` makes "--flag" the title. An empty inline value, as in `--title=`, is
        // accepted.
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
        } else if (accepts.sendOptions && arg == "--flag") {
            if (!takeValue(&line->flagText)) return false;
            line->hasFlag = true;
        } else if (accepts.pluginOptions && arg == "--plugin") {
            if (!takeValue(&line->plugin)) return false;
        } else if (accepts.pluginOptions && arg == "--sync-dir") {
            if (!takeValue(&line->syncDir)) return false;
        } else if (accepts.showOptions && arg == "--json" && !inlineValue) {
            // A switch takes no value, so `--json=1` fails the test above and ends as an unknown
            // option.
            line->json = true;
        } else if (accepts.showOptions && arg == "--all" && !inlineValue) {
            line->all = true;
        } else if (arg == "--") {
            // After "--" the rest are files even when they begin with a dash. The inner loop uses
            // up i, which ends the outer loop too.
            for (++i; i < argc; ++i) line->files.push_back(argv[i]);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // Options of another command also arrive here, since their tests depend on `accepts`:
            // `show --flag 1` is refused. The message quotes argv[i], not arg, so that an inline
            // value is shown as typed.
            UsageError(usage, "unknown option " + std::string(argv[i]) + " for " + line->command);
            return false;
        } else {
            line->files.push_back(argv[i]);
        }
    }
    // Comes before the file count, so `pdbprep send --help` works without a FILE.
    if (line->help) return true;
    if (accepts.file && line->files.size() != 1) {
        UsageError(usage, line->files.empty() ? line->command + " needs a FILE"
                                              : line->command + " takes one FILE");
        return false;
    }
    if (!accepts.file && !line->files.empty()) {
        UsageError(usage, line->command + " takes no FILE");
        return false;
    }
    return true;
}

// A flag value: 0..65535, decimal or 0x hex, nothing else on the line.
bool ParseFlag(const std::string& text, std::uint16_t* flag) {
    // strtoul accepts a sign and negates after a minus, which would turn "-1" into a huge number,
    // so a leading sign is refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // Four ways to fail: overflow (errno), no digits at all, text left after the number, or a
    // value above 65535. "0x1F" gives 31; "12a" stops at the 'a' and fails; 70000 is read whole
    // but is too large. *flag is written only on success.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > kMaxFlag) return false;
    *flag = std::uint16_t(value);
    return true;
}

// Where a title too long for the descriptor is cut: at most 63 bytes, and
// never between the two bytes of a double-byte character of the ANSI code
// page, so the handheld never sees half a character.
std::size_t TitleCut(const std::string& title) {
    // Steps through whole characters from the start, because a byte's role in double-byte text
    // depends on those before it. With 62 single bytes and then a double-byte character, 62 + 2 is
    // over 63, so the cut is 62. Send calls this only for titles above 63 bytes, which keeps the
    // result below the title's size.
    std::size_t cut = 0;
    while (cut < title.size()) {
        std::size_t width = os::IsDBCSLeadByte(std::uint8_t(title[cut])) ? 2 : 1;
        if (cut + width > kMaxTitleLength) break;
        cut += width;
    }
    return cut;
}

// ---------------------------------------------------------------------------
// 2. Loading the plug-in
// ---------------------------------------------------------------------------

bool FileIsThere(const std::string& path) {
    // Tests by opening for reading, so a file that exists but cannot be read counts as absent.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Loads the named plug-in, or the first default one that is there. Says
// what went wrong on stderr and returns false when none can be loaded.
bool LoadPlugin(const CommandLine& line, PluginLibrary* plugin) {
    std::string problem;
    // A path named by the user is the only one tried; there is no falling back to the defaults,
    // which could run a different plug-in from the one asked for.
    if (!line.plugin.empty()) {
        if (plugin->Load(line.plugin, line.syncDir, &problem)) return true;
        std::fprintf(stderr, "pdbprep: %s\n", problem.c_str());
        return false;
    }
    std::vector<std::string> candidates = DefaultPluginPaths();
    for (const std::string& path : candidates) {
        // Absent candidates are passed over in silence, but the first one present decides: if it
        // fails to load, its problem is reported and the search ends, so a broken library is not
        // hidden by a later one.
        if (!FileIsThere(path)) continue;
        if (plugin->Load(path, line.syncDir, &problem)) return true;
        std::fprintf(stderr, "pdbprep: %s\n", problem.c_str());
        return false;
    }
    // Reached only when no candidate could be opened; the message lists each path tried, separated
    // by commas.
    std::string looked;
    for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
    std::fprintf(stderr, "pdbprep: the plug-in %s is missing: looked at %s; name it with --plugin PATH\n",
                 PluginFileName(), looked.c_str());
    return false;
}

// The export `name` of the loaded plug-in, or null after saying so.
void* RequireExport(const PluginLibrary& plugin, const char* name) {
    // Returns an untyped address. The caller casts it to the function type matching the name it
    // asked for, and nothing checks that the two agree.
    void* address = plugin.Find(name);
    if (!address)
        std::fprintf(stderr, "pdbprep: the plug-in %s does not export %s\n",
                     plugin.Path().c_str(), name);
    return address;
}

// ---------------------------------------------------------------------------
// 3. The commands
// ---------------------------------------------------------------------------

int Send(const CommandLine& line) {
    // front() relies on ReadArguments having made sure of exactly one file.
    const std::string& path = line.files.front();
    std::uint16_t flag = 0;
    // Checked before the plug-in is loaded, so a bad number is reported as bad usage (2) and the
    // file is not touched.
    if (line.hasFlag && !ParseFlag(line.flagText, &flag)) {
        UsageError(kSendUsage, "--flag takes a number from 0 to 65535, not \"" + line.flagText + "\"");
        return kExitUsage;
    }
    std::string title = line.title;
    if (title.size() > kMaxTitleLength) {
        std::fprintf(stderr,
                     "pdbprep: warning: the title has %u bytes; only the first %u are sent\n",
                     unsigned(title.size()), unsigned(TitleCut(title)));
        title.resize(TitleCut(title));
    }

    // Declared at function level so that the library object outlives the call made through the
    // address found in it.
    PluginLibrary plugin;
    if (!LoadPlugin(line, &plugin)) return kExitFailure;

    HStatus status;
    // Either option alone is enough for the descriptor. With only --flag the title in it is empty;
    // with only --title the flag is 0.
    if (line.hasTitle || line.hasFlag) {
        auto prepareEx = reinterpret_cast<PrepFileForSendingExFn>(
            RequireExport(plugin, "PrepFileForSendingEx"));
        if (!prepareEx) return kExitFailure;
        SendPrepInfo info;
        // Zeroing the whole descriptor also supplies the title's terminator: at most kTitleSize -
        // 1 bytes are copied below, so at least one zero byte stays after them.
        std::memset(&info, 0, sizeof info);
        info.size = kSendPrepInfoSize;
        std::memcpy(info.title, title.data(), title.size());
        info.flag = flag;
        status = prepareEx(path.c_str(), &info);
    } else {
        auto prepare =
            reinterpret_cast<PrepFileForSendingFn>(RequireExport(plugin, "PrepFileForSending"));
        if (!prepare) return kExitFailure;
        status = prepare(path.c_str(), 0, "");
    }

    if (status == 0) {
        std::printf("%s: %s\n", path.c_str(), DescribeStatus(status).c_str());
        return kExitSuccess;
    }
    std::fprintf(stderr, "pdbprep: %s: %s\n", path.c_str(), DescribeStatus(status).c_str());
    return kExitFailure;
}

int Show(const CommandLine& line) {
    const std::string& path = line.files.front();
    DatabaseView view;
    HStatus status = InspectDatabase(path, &view);
    if (status != 0) {
        // A program reading --json still gets one document, naming the failure.
        if (line.json) {
            std::string report = JsonReadFailure(path, status);
            std::fwrite(report.data(), 1, report.size(), stdout);
            std::fflush(stdout);
        }
        std::fprintf(stderr, "pdbprep: cannot read %s: %s\n", path.c_str(),
                     DescribeStatus(status).c_str());
        return kExitFailure;
    }
    ReportOptions options;
    options.allRecords = line.all;
    std::string report = line.json ? JsonReport(view, options) : TextReport(view, options);
    // Written by length rather than as a C string, so a zero byte in the report would not end it
    // early. The flush puts the report out before any message on stderr.
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    // A damaged database still gets its full report; only the first fault goes to stderr, and the
    // exit status becomes 1.
    if (!view.faults.empty()) {
        std::fprintf(stderr, "pdbprep: %s is damaged: %s\n", path.c_str(),
                     view.faults.front().c_str());
        return kExitFailure;
    }
    return kExitSuccess;
}

// Spells a four-byte code with its highest byte first: 0x54455874 gives 0x54, 0x45, 0x58, 0x74,
// which is "TEXt". Bytes that are not printable are kept as they are; the caller passes the result
// through QuotedText.
std::string FourCCText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
    return text;
}

int Info(const CommandLine& line) {
    PluginLibrary plugin;
    if (!LoadPlugin(line, &plugin)) return kExitFailure;
    auto formatInfo =
        reinterpret_cast<PalmFormatInfoFn>(RequireExport(plugin, "PalmFormatInfo"));
    if (!formatInfo) return kExitFailure;
    // Zeros, and a zeroed name below, leave defined values to print if the plug-in returns without
    // filling them in.
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    char name[kFormatNameBufferSize] = {};
    HStatus status = formatInfo(&type, &creator, name);
    // Ends the name inside the buffer even if the plug-in left no terminator.
    name[kFormatNameBufferSize - 1] = '\0';
    std::printf("plug-in  %s\n", plugin.Path().c_str());
    std::printf("type     %s (0x%08lX)\n", QuotedText(FourCCText(type)).c_str(),
                static_cast<unsigned long>(type));
    std::printf("creator  %s (0x%08lX)\n", QuotedText(FourCCText(creator)).c_str(),
                static_cast<unsigned long>(creator));
    std::printf("name     %s\n", QuotedText(name).c_str());
    std::printf("status   %s\n", DescribeStatus(status).c_str());
    // The answers are printed whatever the status is; only the exit status tells success from
    // failure.
    return status == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. main
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    // No command is bad usage, so the text goes to stderr with status 2; asked for by name, the
    // same text goes to stdout with status 0.
    if (argc < 2) {
        std::fputs(kMainUsage, stderr);
        return kExitUsage;
    }
    CommandLine line;
    line.command = argv[1];
    if (line.command == "--help" || line.command == "-h" || line.command == "help") {
        std::fputs(kMainUsage, stdout);
        return kExitSuccess;
    }

    const char* usage = nullptr;
    // A new command needs all three set in its branch below: the usage text, the accepted options
    // and the function.
    CommandOptions accepts{};
    int (*run)(const CommandLine&) = nullptr;
    if (line.command == "send") {
        usage = kSendUsage;
        accepts = {true, true, true, false};
        run = Send;
    } else if (line.command == "show") {
        usage = kShowUsage;
        accepts = {true, false, false, true};
        run = Show;
    } else if (line.command == "info") {
        usage = kInfoUsage;
        accepts = {false, false, true, false};
        run = Info;
    } else {
        std::fprintf(stderr, "pdbprep: unknown command \"%s\"\n\n%s", line.command.c_str(),
                     kMainUsage);
        return kExitUsage;
    }

    if (!ReadArguments(argc, argv, accepts, usage, &line)) return kExitUsage;
    if (line.help) {
        std::fputs(usage, stdout);
        return kExitSuccess;
    }
    // Keeps an exception thrown by a command, such as a failed allocation, from ending the process
    // abnormally; it becomes an ordinary failure status.
    try {
        return run(line);
    } catch (...) {
        std::fprintf(stderr, "pdbprep: internal error\n");
        return kExitFailure;
    }
}
