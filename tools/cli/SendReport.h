// tools/cli/SendReport.h -- what `pdbprep send` says of each file and of the shelf.
//
// A line (or JSON object) per file and the summary at the end (the
// progress line is tools/run/Progress.h's). The words are read off a
// FileReport, which the send loop fills in; nothing here sends or reads a
// database.
#ifndef MORVATCH_TOOLS_CLI_SENDREPORT_H
#define MORVATCH_TOOLS_CLI_SENDREPORT_H

#include <cstddef>
#include <string>

#include "tools/cli/SendBatch.h"

// The words of a report's line, without the path: "prepared: size table of
// 977 entries, 300 bookmarks", "damaged: ..., unchanged" and so on.
std::string DescribeResult(const FileReport& report);

// Says `text` on standard error now, as a warning, and keeps it with the
// report for --json.
void Warn(FileReport* report, const std::string& text);

// Prints the file's line, or its JSON object with --json. A failure's line
// goes to standard error, the rest to standard output.
void PrintReport(const FileReport& report, const SendSettings& settings);

// What the files sent so far came to.
struct Tally {
    std::size_t files = 0;
    std::size_t prepared = 0;
    std::size_t unchanged = 0;
    std::size_t failed = 0;
    std::size_t untold = 0;  // sent, and whether they changed could not be told
    bool titled = false;     // a titled document was among the files

    void Count(const FileReport& report);
};

// The summary of a shelf of `total` files, of which the tally's were sent:
// a line of words, or with --json an object. A lone file named with no
// folder has no summary line (its own line stands alone), but scripts
// reading JSON always get the summary object.
void PrintSummary(const Tally& tally, std::size_t total, bool interrupted,
                  const SendSettings& settings);

#endif  // MORVATCH_TOOLS_CLI_SENDREPORT_H
