// tools/DbReport.h -- printing a DatabaseView for people and for programs.
#ifndef MORVATCH_TOOLS_DBREPORT_H
#define MORVATCH_TOOLS_DBREPORT_H

#include <string>

#include "tools/DbInspect.h"

struct ReportOptions {
    // Every record-list entry, not only the first and last few.
    bool allRecords = false;
};

// The view as aligned text, ending with the database's fault if it has one.
std::string TextReport(const DatabaseView& view, const ReportOptions& options);

// The view as one JSON document.
std::string JsonReport(const DatabaseView& view, const ReportOptions& options);

// The JSON document of a file that could not be read at all: its path and
// the status of the failure, by value, name and text.
std::string JsonReadFailure(const std::string& path, unsigned long status);

// A status as "0x80080002 HERR_FROM_OS: file not found": its value, its
// name, and the system's text for an operating-system error (the meaning
// of the library's own codes otherwise).
std::string DescribeStatus(unsigned long status);

// A text as it should appear between quotes: bytes outside printable ASCII
// as \xNN, quotes and backslashes escaped.
std::string QuotedText(const std::string& text);

#endif  // MORVATCH_TOOLS_DBREPORT_H
