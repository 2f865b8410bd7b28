// tools/cli/SendCommand.cpp -- `pdbprep send`: its usage, its options, and
// the shelf handed to the send loop (tools/cli/SendBatch.h).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/Exports.h"
#include "plugin/SendPrepInfo.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Commands.h"
#include "tools/cli/PluginHost.h"
#include "tools/cli/SendBatch.h"
#include "tools/cli/Shelf.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/Usage.h"
#include "tools/text/Charset.h"
#include "tools/text/TerminalText.h"

namespace {

// The longest title the descriptor holds, in bytes, without its terminator.
constexpr std::size_t kMaxTitleBytes = kTitleSize - 1;
// The largest value the descriptor's 16-bit flag can carry. ParseFlag compares against it before
// narrowing, so 65536 is refused instead of wrapping round to 0.
constexpr unsigned long kMaxFlag = 0xFFFF;

// One text serves both --help, on standard output, and the usage errors RunSend raises itself.
// Nothing ties it to the options registered there, so a change to one has to be made by hand in
// the other.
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
    "                   default, most devices), windows-1250, -1251, -1253,\n"
    "                   -1254, -1257, windows-874, shift-jis, gbk, big5 or\n"
    "                   cp949, each also under the names iconv gives it\n"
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

// A flag value: 0..65535, decimal or 0x hex, nothing else on the line.
bool ParseFlag(const std::string& text, std::uint16_t* flag) {
    // strtoul accepts a sign and wraps a negative number round to a large unsigned one, so a
    // leading sign is turned away before it is called.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoul sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would otherwise make a good number look bad.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31.
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // Refuses, in turn, overflow, text with no digits, trailing characters ("12x" stops at the x)
    // and numbers too large for the field. The caller's flag is written only after all four pass.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > kMaxFlag) return false;
    *flag = std::uint16_t(value);
    return true;
}

// The title in the handheld's character set, cut before a character to fit
// the descriptor. Says on stderr what could not be written or was cut;
void DeviceTitle(const std::string& typed, DeviceCharset charset, std::string* title) {
    // The limit leaves room for the terminator: CallWithDescriptor copies at most kTitleSize - 1
    // bytes into a zeroed field.
    DeviceEncoding sent = EncodeDeviceText(charset, typed, kMaxTitleBytes);
    // The three checks are independent, so one title can draw several warnings. None of them stops
    // the send; the encoded title is used in any case.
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
        // Encoded a second time only to learn the full length for the message. A character takes
        // at least one byte in UTF-8 and at most two in these character sets, so twice the typed
        // size leaves room for all of it: 70 typed bytes give a limit of 142.
        DeviceEncoding whole = EncodeDeviceText(charset, typed, typed.size() * 2 + 2);
        std::fprintf(stderr,
                     "pdbprep: warning: the title takes %u bytes in %s; only the first %u are "
                     "sent, up to the last character that fits\n",
                     unsigned(whole.bytes.size()), CharsetName(charset),
                     unsigned(sent.bytes.size()));
    }
    *title = sent.bytes;
}

// What send's command line asks for.
struct SendLine {
    bool recursive = false;
    bool dryRun = false;
    bool json = false;
    // Kept apart from the text because --title "" is a real request, to empty the title, and must
    // differ from no --title at all.
    bool hasTitle = false;
    std::string title;  // as typed, UTF-8
    bool titleFromName = false;
    // Empty when the option was not given; RunSend then keeps the default character set.
    std::string titleCharset;
    bool hasFlag = false;
    // Held as text until RunSend parses it, so that the usage error can quote exactly what was
    // given.
    std::string flagText;
    PluginOptions plugin;
};

}  // namespace

// Checks run before work: the command line is read and validated first, then the plug-in is
// loaded, and only then is the shelf gathered and sent. Bad usage therefore answers kExitUsage
// without loading a library, and a plug-in that cannot be used answers kExitFailure before any
// file is touched.
int RunSend(int argc, char** argv) {
    SendLine line;
    CommandArguments reader(kSendUsage);
    reader.Files("needs a PATH");
    // Registering hands over the addresses of line's fields, so line is declared before the reader
    // and is consulted only once Read has succeeded.
    reader.Flag("-r", "--recursive", &line.recursive);
    reader.Flag("--dry-run", nullptr, &line.dryRun);
    reader.Flag("--json", nullptr, &line.json);
    reader.Value("--title", nullptr, &line.title, &line.hasTitle, CommandArguments::Form::AsTyped);
    reader.Flag("--title-from-name", nullptr, &line.titleFromName);
    reader.Value("--title-charset", nullptr, &line.titleCharset);
    reader.Value("--flag", nullptr, &line.flagText, &line.hasFlag);
    line.plugin.AddTo(&reader);
    if (!reader.Read(argc, argv)) return kExitUsage;
    // Asked before the options are checked against each other, so --help together with a
    // conflicting pair still prints the usage and succeeds.
    if (reader.Help()) {
        std::fputs(kSendUsage, stdout);
        return kExitSuccess;
    }
    // RequestOf lets the database name win over a typed title, so accepting both would silently
    // drop the text the user gave.
    if (line.hasTitle && line.titleFromName) {
        UsageError(kSendUsage, "--title and --title-from-name cannot both be given");
        return kExitUsage;
    }
    SendSettings settings;
    if (line.hasFlag && !ParseFlag(line.flagText, &settings.flag)) {
        UsageError(kSendUsage,
                   "--flag takes a number from 0 to 65535, not \"" + line.flagText + "\"");
        return kExitUsage;
    }
    // Whether a flag was given travels beside its value, because --flag 0 asks for the bit to be
    // cleared while no --flag keeps the document's own.
    settings.hasFlag = line.hasFlag;
    settings.hasTitle = line.hasTitle;
    settings.titleFromName = line.titleFromName;
    DeviceCharset charset = kDefaultDeviceCharset;
    if (!line.titleCharset.empty() && !CharsetFromName(line.titleCharset, &charset)) {
        UsageError(kSendUsage, "--title-charset takes " + std::string(CharsetNameList()) +
                                   ", not \"" + line.titleCharset + "\"");
        return kExitUsage;
    }
    // The character set must be settled by now, since the typed title is encoded into it.
    // --title-from-name needs no such step: RequestOf takes the name read from each file.
    if (line.hasTitle)
        DeviceTitle(line.title, charset, &settings.title);
    else if (!line.titleCharset.empty())
        std::fprintf(stderr, "pdbprep: warning: --title-charset is only used with --title\n");
    // Set with or without a typed title, because SendFile copies it into each report for showing
    // titles.
    settings.titleCharset = charset;
    settings.dryRun = line.dryRun;
    settings.json = line.json;

    // Stays in scope until SendShelf returns, because calls holds bare pointers to functions
    // inside this library.
    PluginLibrary plugin;
    if (!LoadPlugin(line.plugin.plugin, line.plugin.syncDir, &plugin)) return kExitFailure;
    PreparationCalls calls;
    // The cast is unchecked: the function type has to match the export's real signature and
    // calling convention.
    calls.prepare =
        reinterpret_cast<PrepFileForSendingFn>(RequireExport(plugin, "PrepFileForSending"));
    calls.prepareEx =
        reinterpret_cast<PrepFileForSendingExFn>(RequireExport(plugin, "PrepFileForSendingEx"));
    // Both are required whatever the options, since one shelf can need both: CallPlugin sends a
    // titled document through prepareEx even when no title or flag was given.
    if (!calls.prepare || !calls.prepareEx) return kExitFailure;

    ShelfOptions shelfOptions;
    shelfOptions.recursive = line.recursive;
    Shelf shelf = CollectShelf(FilesForFileCalls(reader), shelfOptions);
    // An empty shelf is only warned of. SendShelf still runs, and with no failed file the exit
    // status is success.
    if (shelf.entries.empty()) WarnNoDatabases(reader.FilesGiven(), line.recursive);
    // Decides more than the output form: a lone file that is not a titled document is warned about
    // by itself, while a batch gets one warning at the end if no titled document was sent.
    settings.single = !shelf.batch;
    return SendShelf(shelf, settings, calls);
}
