// tools/book/MakeReport.h -- what `pdbprep make` says of each text and of
// the run: a line (or JSON object) per text, its warnings, the summary.
#ifndef MORVATCH_TOOLS_BOOK_MAKEREPORT_H
#define MORVATCH_TOOLS_BOOK_MAKEREPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/book/BookWriter.h"

enum class MakeResult { Made, Refused, Failed };

struct MakeReport {
    std::string shownPath;
    std::string shownOutput;
    MakeResult result = MakeResult::Failed;
    std::string why;  // Refused and Failed
    // The book's own file is being written: a failure then is the book's,
    // named with its path and the way to another (-o).
    bool writing = false;
    BookFigures figures;
    std::vector<std::string> warnings;
};

// Says `text` on standard error now, as a warning of the text's (none with
// --json), and keeps it with the report for --json.
void Warn(MakeReport* report, const std::string& text, bool json);

// The refusal of a text beyond the format's records, with the sizes that
// fit. The bookmarks never make a text too long: those that fit are kept.
std::string TooManyRecords(const BookFigures& f);

// Prints the text's line, or its JSON object with --json. A refusal's or a
// failure's line goes to standard error, the rest to standard output.
void PrintMade(const MakeReport& report, bool json);

// What the run came to.
struct MakeTally {
    std::size_t total = 0;  // texts named
    std::size_t done = 0;
    std::size_t made = 0;
    std::size_t failed = 0;
    bool interrupted = false;
};

// The summary line, or with --json the summary object; none for a lone
// text without --json.
void PrintMakeSummary(const MakeTally& tally, bool json);

#endif  // MORVATCH_TOOLS_BOOK_MAKEREPORT_H
