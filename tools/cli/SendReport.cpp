// tools/cli/SendReport.cpp -- what `pdbprep send` says of each file and of the shelf.
//
// Divisions:
//   1. Words and JSON for one file
//   2. The tally and the summary
#include "tools/cli/SendReport.h"

#include <cstdio>

#include "tools/inspect/DbReport.h"
#include "tools/run/Progress.h"
#include "tools/run/StatusWords.h"
#include "tools/text/Charset.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TerminalText.h"
#include "tools/text/TextFormat.h"

// ---------------------------------------------------------------------------
// 1. Words and JSON for one file
// ---------------------------------------------------------------------------

namespace {

// These fixed words are the JSON "result" value, apart from the sentence DescribeResult makes for
// "text", so a reader can match on them while the wording changes. Untold is spelled "sent" here.
// The switch has no default, so a value outside the enumerators ends at the last return and reads
// as "failed".
const char* ResultName(SendResult result) {
    switch (result) {
        case SendResult::Prepared:
            return "prepared";
        case SendResult::Recovered:
            return "recovered";
        case SendResult::AlreadyPrepared:
            return "already-prepared";
        case SendResult::Untold:
            return "sent";
        case SendResult::Titled:
            return "titled";
        case SendResult::NotABook:
            return "not-a-book";
        case SendResult::Damaged:
            return "damaged";
        case SendResult::Failed:
            return "failed";
    }
    return "failed";
}

// Both the choice of stream in PrintReport and the failed count in Tally::Count rest on this test,
// so the two agree on what a failure is. NotABook is not one: its line goes to standard output and
// it counts as unchanged.
bool IsFailure(SendResult result) {
    return result == SendResult::Damaged || result == SendResult::Failed;
}

// A titled document counts as unchanged only with titledUnchanged set; otherwise Tally::Count lets
// it fall through to prepared. The report's `unchanged` and `unchangedKnown` play no part here.
bool IsUnchanged(const FileReport& report) {
    return report.result == SendResult::AlreadyPrepared || report.result == SendResult::NotABook ||
           (report.result == SendResult::Titled && report.titledUnchanged);
}

std::string FileLine(const FileReport& report, const SendSettings& settings) {
    std::string line = report.shownPath + ": " + DescribeResult(report);
    // A lone send shows its status value; scripts read it.
    if (settings.single && report.result != SendResult::Failed)
        line += " (" + DescribeStatus(report.status) + ")";
    return line;
}

// Every key is written for every file, with null or an empty list where it does not apply, so a
// reader can rely on one shape whatever the result. PrintReport adds no newline to the text
// returned.
std::string FileJson(const FileReport& report, const SendSettings& settings) {
    JsonWriter json(true);
    json.BeginObject();
    json.Key("path");
    json.String(report.shownPath);
    json.Key("result");
    json.String(ResultName(report.result));
    json.Key("text");
    json.String(DescribeResult(report));
    json.Key("status");
    json.String(StatusHex(report.status));
    // The name may be null; an empty string then stands in, so statusName is a string in every
    // object.
    const char* name = StatusName(report.status);
    json.Key("statusName");
    json.String(name ? name : "");
    json.Key("statusText");
    json.String(StatusText(report.status));
    json.Key("sizeTableEntries");
    json.Number(report.tableEntries);
    json.Key("bookmarks");
    json.Number(report.bookmarks);
    json.Key("unchanged");
    // Null means that it is not known whether the file changed, which a plain false would hide.
    json.BoolOrNull(report.unchangedKnown, report.unchanged);
    // Title and flag go together: both are null unless the result is Titled and its outcome is
    // known. A Titled report with no known outcome therefore has two nulls here, and its text says
    // "sent".
    const bool titled = report.result == SendResult::Titled && report.titledOutcome.known;
    json.Key("title");
    if (titled)
        json.String(TitleOutcomeName(report.titledOutcome.title));
    else
        json.Null();
    json.Key("flag");
    if (titled)
        json.String(FlagOutcomeName(report.titledOutcome.flag));
    else
        json.Null();
    json.Key("fault");
    if (report.fault.empty())
        json.Null();
    else
        json.String(report.fault);
    json.Key("dryRun");
    json.Bool(settings.dryRun);
    // A dry run's list of the bookmarks the book would hold.
    json.Key("bookmarkList");
    json.BeginArray();
    for (const BookmarkView& b : report.bookmarkList) {
        json.BeginObject();
        json.Key("name");
        // Bookmark names are in the handheld's character set, so they are converted to UTF-8 with
        // the report's charset before they go into the JSON.
        json.String(DeviceTextToUtf8(report.titleCharset, b.name));
        json.Key("position");
        json.Number(b.position);
        json.EndObject();
    }
    json.EndArray();
    json.Key("warnings");
    json.BeginArray();
    // Warn has already said these on standard error. Only warnings added before PrintReport runs
    // can be in the object.
    for (const std::string& warning : report.warnings) json.String(warning);
    json.EndArray();
    json.EndObject();
    return json.Text();
}

}  // namespace

std::string DescribeResult(const FileReport& report) {
    // The ending has three cases: known and changed gives ", and the file is not as it was", known
    // and unchanged gives ", unchanged", and not known adds nothing. Only Damaged and Failed use
    // it; the other results carry their own words.
    const char* unchanged = report.unchangedKnown && !report.unchanged
                                ? ", and the file is not as it was"
                                : (report.unchangedKnown ? ", unchanged" : "");
    switch (report.result) {
        case SendResult::Prepared:
            return "prepared: size table of " + CountOf(report.tableEntries, "entry", "entries") +
                   ", " + CountOf(report.bookmarks, "bookmark", "bookmarks");
        case SendResult::Recovered:
            // The dry run is read from the report, not from SendSettings, because this function is
            // given the report alone.
            return report.dryRun ? "an interrupted preparation would be put back, then prepared"
                                 : "an interrupted preparation was put back, then prepared";
        case SendResult::AlreadyPrepared:
            return "already prepared, unchanged";
        case SendResult::Untold:
            return "sent, and it holds a size table of " +
                   CountOf(report.tableEntries, "entry", "entries") + ", " +
                   CountOf(report.bookmarks, "bookmark", "bookmarks") +
                   "; whether this send prepared it cannot be told: another program held the "
                   "file when pdbprep looked at it before the send";
        case SendResult::Titled:
            // With no known outcome and titledUnchanged false, the whole text is "titled document:
            // sent".
            return "titled document: " +
                   (report.titledOutcome.known
                        ? DescribeTitled(report.titledOutcome, report.titleCharset)
                        : std::string("sent")) +
                   (report.titledUnchanged ? ", unchanged" : "");
        case SendResult::NotABook:
            return "not a PalmDOC book or titled document, unchanged";
        case SendResult::Damaged:
            // A fault that was named wins over the general words for the status, which serve only
            // when `fault` is empty. A fault "X" in a file known to be unchanged gives "damaged:
            // X, unchanged".
            return "damaged: " + (report.fault.empty() ? StatusText(report.status) : report.fault) +
                   unchanged;
        case SendResult::Failed:
            // failureNote is joined on with no separator, so whoever fills it must supply its
            // leading space or punctuation.
            return "failed: " + DescribeStatus(report.status) + report.failureNote + unchanged;
    }
    return "failed";
}

// The text is escaped for the terminal only; the report keeps it as given, since the JSON needs
// the real characters. `report` must not be null.
void Warn(FileReport* report, const std::string& text) {
    ClearProgressLine();
    std::fprintf(stderr, "pdbprep: warning: %s\n", TerminalUtf8Text(text).c_str());
    std::fflush(stderr);
    report->warnings.push_back(text);
}

void PrintReport(const FileReport& report, const SendSettings& settings) {
    ClearProgressLine();
    // With --json a failure's object goes to standard output too, so a script finds each printed
    // file's record in one stream.
    if (settings.json) {
        std::fputs(FileJson(report, settings).c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    // Paths and faults may hold anything; the terminal gets them escaped.
    std::string line = TerminalUtf8Text(FileLine(report, settings));
    // A failure goes where errors go, the rest with the report.
    if (IsFailure(report.result)) {
        // Standard output may be buffered, so it is flushed first; otherwise this failure could
        // show up ahead of lines printed earlier when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: %s\n", line.c_str());
        std::fflush(stderr);
    } else {
        std::printf("%s\n", line.c_str());
        for (const BookmarkView& b : report.bookmarkList)
            std::printf("    bookmark at %u: %s\n", unsigned(b.position),
                        QuotedDeviceText(b.name, report.titleCharset).c_str());
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------
// 2. The tally and the summary
// ---------------------------------------------------------------------------

void Tally::Count(const FileReport& report) {
    // Each file adds one to `files` and one to exactly one of the four counts below, so those four
    // always add up to `files`. The order of the tests matters: what none of them claims, such as
    // Recovered or a titled document that changed, is counted as prepared.
    ++files;
    if (IsFailure(report.result))
        ++failed;
    else if (IsUnchanged(report))
        ++unchanged;
    else if (report.result == SendResult::Untold)
        ++untold;
    else
        ++prepared;
    if (report.titled) titled = true;
}

namespace {

std::string SummaryLine(const Tally& tally, std::size_t total, bool interrupted, bool dryRun) {
    std::string line = "summary: " + CountOf(std::uint32_t(tally.files), "file", "files") + ", " +
                       std::to_string(tally.prepared) + " prepared, " +
                       std::to_string(tally.unchanged) + " unchanged, " +
                       std::to_string(tally.failed) + " failed";
    // Without this part the three counts before it would fall short of the number of files.
    if (tally.untold > 0)
        line += ", " + std::to_string(tally.untold) + " sent that pdbprep could not tell apart";
    // `total` must not be less than the files tallied, as the subtraction is unsigned and would
    // wrap. With 10 files on the shelf and 4 tallied, the line ends with 6 files not sent.
    if (interrupted)
        line += "; interrupted, " + CountOf(std::uint32_t(total - tally.files), "file", "files") +
                " not sent";
    if (dryRun) line += " (dry run: every file left as it was)";
    return line;
}

// Everything sits under one "summary" key, which tells this object from the per-file ones in the
// same output. Unlike the line of words, it gives notSent whether or not the run was interrupted.
// A reader must take a missing "untold" as zero.
std::string SummaryJson(const Tally& tally, std::size_t total, bool interrupted, bool dryRun) {
    JsonWriter json(true);
    json.BeginObject();
    json.Key("summary");
    json.BeginObject();
    json.Key("files");
    json.Number(std::int64_t(tally.files));
    json.Key("prepared");
    json.Number(std::int64_t(tally.prepared));
    json.Key("unchanged");
    json.Number(std::int64_t(tally.unchanged));
    json.Key("failed");
    json.Number(std::int64_t(tally.failed));
    // Only where a send could not be told apart: most runs have none.
    if (tally.untold > 0) {
        json.Key("untold");
        json.Number(std::int64_t(tally.untold));
    }
    json.Key("notSent");
    json.Number(std::int64_t(total - tally.files));
    json.Key("interrupted");
    json.Bool(interrupted);
    json.Key("dryRun");
    json.Bool(dryRun);
    json.EndObject();
    json.EndObject();
    return json.Text();
}

}  // namespace

void PrintSummary(const Tally& tally, std::size_t total, bool interrupted,
                  const SendSettings& settings) {
    if (!settings.json && settings.single) return;
    // The words need their newline added here, while the JSON text is printed just as the writer
    // returns it.
    std::string summary = settings.json
                              ? SummaryJson(tally, total, interrupted, settings.dryRun)
                              : SummaryLine(tally, total, interrupted, settings.dryRun) + "\n";
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);
}
