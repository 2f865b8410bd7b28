// tools/inspect/DbReport.h -- printing a DatabaseView for people and for programs.
//
// The text report is for a terminal: everything that came from the file or
// the command line is escaped (tools/text/TerminalText.h) and device bytes are
// decoded from the device's character set. The JSON report is for scripts:
// complete, with each device text both decoded and as its bytes in hex.
#ifndef MORVATCH_TOOLS_INSPECT_DBREPORT_H
#define MORVATCH_TOOLS_INSPECT_DBREPORT_H

#include <string>
#include <vector>

#include "journal/JournalRecovery.h"
#include "tools/inspect/DbInspect.h"
#include "tools/text/Charset.h"

// A journal found for the file (LookForJournals): where, and what it is.
struct JournalNote {
    const char* place;  // "beside the file" or "in the temporary folder"
    std::string path;
    JournalFinding finding;
};

// A journal kept aside for the file (ListKeptJournals), in the words
// `pdbprep recover` gives it.
struct KeptJournalNote {
    unsigned number = 0;  // the N that `pdbprep recover --apply N` takes
    std::string path;
    const char* owner = "";   // "own", "foreign" or "unsealed"
    std::string whose;        // whose it is, in words
    std::string holds;        // what it holds, in words
    bool applicable = false;  // whole, so `recover --apply` can put its original back
    // The file now there against it: "original", "result", "left-by-its-send",
    // "another-book" (applying needs --force), "no-file" or "unknown"; and
    // that in words.
    const char* file = "unknown";
    std::string fileText;
};

struct ReportOptions {
    // The text report shows every record-list entry, size-table entry and
    // fault, not only the first and last few. The JSON report always does.
    bool all = false;
    // How the database's names and text are decoded.
    DeviceCharset charset = kDefaultDeviceCharset;
    // What lies in the journal's places: both reports say what each is and
    // what the next send does about it.
    std::vector<JournalNote> journals;
    // The journals kept aside for it: the JSON report lists them (the text
    // report leaves them to the caller, who adds the commands).
    std::vector<KeptJournalNote> keptJournals;
    // The JSON document on one line, as JSON Lines of several files want.
    bool compactJson = false;
};

// The view as aligned text: its warnings, then its faults if it has any.
std::string TextReport(const DatabaseView& view, const ReportOptions& options);

// The view as one JSON document.
std::string JsonReport(const DatabaseView& view, const ReportOptions& options);

// The JSON document of a file that could not be read at all: the same
// top-level members as JsonReport's, with "error" naming the failure by
// value, name and text, and the members that describe the database null.
std::string JsonReadFailure(const std::string& path, unsigned long status,
                            const ReportOptions& options);

// What the view shows that is not a fault of the layout but is worth
// knowing: a text length that disagrees with the records, a flag that a
// send cannot set.
std::vector<std::string> ViewWarnings(const DatabaseView& view);

// Of those, the bookmarks' own: an end that looks like a declaration but is
// none, a declared marker found nowhere, names cut to fit, bookmarks the
// record count has no room for. `send` says them of the book it prepared.
std::vector<std::string> BookmarkWarnings(const DatabaseView& view);

#endif  // MORVATCH_TOOLS_INSPECT_DBREPORT_H
