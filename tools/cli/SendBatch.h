// tools/cli/SendBatch.h -- `pdbprep send` over a shelf of files.
//
// Each file goes to the plug-in exactly as a lone send would take it, and
// is read before and after with the same layout code that `show` uses, so
// that its line can say in words what the send did: prepared (with the size
// table and the bookmarks counted), already prepared, a titled document
// with what became of its title and flag, some other file left alone, a damaged database, or a
// failure by status. A failure never stops the shelf; an interrupt stops it
// after the file in hand. Then comes a summary.
#ifndef MORVATCH_TOOLS_CLI_SENDBATCH_H
#define MORVATCH_TOOLS_CLI_SENDBATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "error/Status.h"
#include "plugin/Exports.h"
#include "tools/cli/Shelf.h"
#include "tools/cli/TitledSend.h"
#include "tools/inspect/DbInspect.h"
#include "tools/text/Charset.h"

// The plug-in's two preparation exports.
struct PreparationCalls {
    PrepFileForSendingFn prepare = nullptr;
    PrepFileForSendingExFn prepareEx = nullptr;
};

struct SendSettings {
    // --title: the title in the handheld's character set, at most 63 bytes.
    bool hasTitle = false;
    std::string title;
    // --title-from-name: each titled document's own database name.
    bool titleFromName = false;
    bool hasFlag = false;
    std::uint16_t flag = 0;
    // The handheld's character set, for showing titles.
    DeviceCharset titleCharset = kDefaultDeviceCharset;
    // Prepare a copy in the temporary folder and leave the file alone.
    bool dryRun = false;
    // JSON Lines on standard output instead of words.
    bool json = false;
    // One file named, and no folder: its line keeps the status value and
    // no summary line follows, the form that scripts read (--json still
    // ends with its summary object).
    bool single = false;

    // A send descriptor goes with each file (PrepFileForSendingEx);
    // otherwise PrepFileForSending, as a host without one calls it.
    bool Descriptor() const { return hasTitle || hasFlag || titleFromName; }
};

enum class SendResult {
    Prepared,         // a PalmDOC book gained its size table and bookmarks
    Recovered,        // an interrupted preparation was put back, then prepared
    AlreadyPrepared,  // a PalmDOC book that the send left as it was
    Untold,           // a PalmDOC book sent that pdbprep could not read before the send, and
                      // whose directory entry cannot tell whether the send changed it
    Titled,           // a titled document: its title and flag kept or set
    NotABook,         // any other file, left alone
    Damaged,          // refused as damaged, unchanged
    Failed,           // any other failure status
};

// What became of one file.
struct FileReport {
    std::string path;
    // The path in UTF-8, as it is shown and written to JSON.
    std::string shownPath;
    SendResult result = SendResult::Failed;
    HStatus status = 0;
    // Damaged: the first fault found in the database.
    std::string fault;
    // Prepared or Recovered: what the file holds now.
    std::uint32_t tableEntries = 0;
    std::uint32_t bookmarks = 0;
    // Whether the file ended as it began, where that can be known: both
    // reads of it succeeded, or neither could open it.
    bool unchangedKnown = false;
    bool unchanged = false;
    // Said on standard error before the send, and kept for --json.
    std::vector<std::string> warnings;
    // The file is a titled document (its type before the send).
    bool titled = false;
    // Titled: what became of the title and the flag, and whether the send
    // changed nothing at all (it then counts as unchanged).
    TitledOutcome titledOutcome;
    bool titledUnchanged = false;
    DeviceCharset titleCharset = kDefaultDeviceCharset;
    // --dry-run of a PalmDOC book: the bookmarks the prepared copy holds.
    std::vector<BookmarkView> bookmarkList;
    // Only a copy was prepared.
    bool dryRun = false;
    // Failed with a system error: what the file's name has to do with it,
    // as words that follow the status ("" when nothing). (No preparation
    // puts anything in the temporary folder, so it is never named.)
    std::string failureNote;
};

// Sends every file of the shelf and prints a line (or JSON object) for each,
// then the summary. Returns the exit status: 0 when no file failed, 1 when
// any did, kExitInterrupted, kExitTerminated or kExitHungUp when a request
// to stop ended the shelf early.
int SendShelf(const Shelf& shelf, const SendSettings& settings, const PreparationCalls& calls);

#endif  // MORVATCH_TOOLS_CLI_SENDBATCH_H
