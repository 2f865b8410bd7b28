// tools/cli/ShowCommand.cpp -- `pdbprep show`: its usage, its options, and
// the files handed to tools/cli/ShowShelf.h.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/CommandLine.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Shelf.h"
#include "tools/cli/ShowShelf.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/Paths.h"
#include "tools/run/Usage.h"
#include "tools/text/Charset.h"
#include "tools/text/TerminalText.h"

namespace {

// This text goes to the argument reader, to UsageError and to standard output for help. The
// options are listed here and registered again in RunShow, so a change to one needs the other. The
// exit statuses must likewise keep in step with what RunShow and ShowTargets return.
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
    "                   windows-1252 (the default), windows-1250, -1251, -1253,\n"
    "                   -1254, -1257, windows-874, shift-jis, gbk, big5 or\n"
    "                   cp949, each also under the names iconv gives it\n"
    "\n"
    "A preparation that was interrupted (its journal lies beside the file or in\n"
    "your private folder) is reported, with what the next send does about it;\n"
    "so are the journals kept aside for it (see `pdbprep recover --help`).\n"
    "\n"
    "Control bytes in names and text are shown as \\xNN.\n"
    "Exit status: 0 when every database is sound, 1 when any file cannot be\n"
    "read, is damaged or has an interrupted preparation, 2 for bad usage.\n";

}  // namespace

int RunShow(int argc, char** argv) {
    ShowSettings settings;
    bool recursive = false;
    std::string charset;
    // The reader is given the addresses of the locals above, so they must live until Read has
    // filled them. Every option has to be registered before Read is called.
    CommandArguments reader(kShowUsage);
    reader.Files("needs a PATH");
    reader.Flag("-r", "--recursive", &recursive);
    reader.Flag("-l", "--list", &settings.list);
    reader.Flag("--json", nullptr, &settings.json);
    reader.Flag("--all", nullptr, &settings.report.all);
    reader.Value("--charset", nullptr, &charset);
    if (!reader.Read(argc, argv)) return kExitUsage;
    // Help is tested before the character set is checked, so a request for help succeeds even
    // beside a bad --charset.
    if (reader.Help()) {
        std::fputs(kShowUsage, stdout);
        return kExitSuccess;
    }
    // Without --charset the string stays empty and the default in settings.report is kept;
    // CharsetFromName is asked only about a name that was given.
    if (!charset.empty() && !CharsetFromName(charset, &settings.report.charset)) {
        UsageError(kShowUsage, "--charset takes " + std::string(CharsetNameList()) + ", not " +
                                   QuotedUtf8Text(charset));
        return kExitUsage;
    }
    std::vector<ShowTarget> targets;
    // One file named is shown by the name the user typed.
    const std::vector<std::string> files = FilesForFileCalls(reader);
    // A lone file skips CollectShelf, so its suffix does not matter. Two forms of its path go into
    // the target: the first opens the file, the second is what the user sees. A lone folder still
    // goes through the shelf below.
    if (files.size() == 1 && !IsFolder(files.front())) {
        targets.push_back(ShowTarget{files.front(), reader.FilesTyped().front(), 0});
        return ShowTargets(targets, settings);
    }
    ShelfOptions shelfOptions;
    shelfOptions.recursive = recursive;
    // The shelf's `batch` mark is not used here; ShowTargets goes by the number of targets
    // instead.
    const Shelf shelf = CollectShelf(files, shelfOptions);
    for (const ShelfEntry& entry : shelf.entries)
        targets.push_back(ShowTarget{entry.path, PathInUtf8(entry.path), entry.folderFailure});
    // Only folders that were read and gave no databases can lead here, since an unreadable one
    // leaves an entry. Finding nothing is a warning, not a failure, so the exit status is success.
    if (targets.empty()) {
        WarnNoDatabases(reader.FilesGiven(), recursive);
        return kExitSuccess;
    }
    // The exit status covers the whole run: one target that fails makes it a failure, though the
    // rest are still shown.
    return ShowTargets(targets, settings);
}
