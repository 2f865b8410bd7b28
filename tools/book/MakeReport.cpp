// tools/book/MakeReport.cpp -- the words and JSON of `pdbprep make`.
#include "tools/book/MakeReport.h"

#include <cstdint>
#include <cstdio>

#include "tools/run/Progress.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TerminalText.h"
#include "tools/text/TextFormat.h"

// MakeOne's steps call this as soon as they find something, so in plain mode a warning appears
// before its text's result line, and PrintMade does not repeat it. With --json nothing is printed
// here; MakeJson later writes the stored list. The report's shownPath must be set first, as
// MakeReported does.
void Warn(MakeReport* report, const std::string& text, bool json) {
    if (!json) {
        ClearProgressLine();
        std::fprintf(stderr, "pdbprep: warning: %s: %s\n",
                     TerminalUtf8Text(report->shownPath).c_str(), TerminalUtf8Text(text).c_str());
        std::fflush(stderr);
    }
    // Kept as given: only the printed copy goes through TerminalUtf8Text.
    report->warnings.push_back(text);
}

// Needs figures taken after EndText, since it quotes the text's measured records and bytes. The
// byte limit is for full records: 32,766 beside record 0, at 4,096 bytes each, make 134,209,536.
std::string TooManyRecords(const BookFigures& f) {
    return "a database holds at most " + std::to_string(kMaxBookRecords) +
           " records: this text needs record 0 and " +
           Counted(f.textRecords, "text record", "text records") + " (" +
           WithThousands(f.textBytes) + " bytes of text), and at most " +
           WithThousands(kMaxTextRecords) +
           " text records fit: " + WithThousands(std::uint64_t(kMaxTextRecords) * kTextRecordSize) +
           " bytes of text in a single-byte set, a little less in a double-byte set or UTF-8, "
           "whose records end a byte or a few early rather than split a character";
}

namespace {

// Both output forms use these words: the plain line puts the path before them, and MakeJson stores
// them under "text".
std::string DescribeMade(const MakeReport& report) {
    const BookFigures& f = report.figures;
    switch (report.result) {
        case MakeResult::Made: {
            std::string words = "made " + report.shownOutput + ": " +
                                Counted(f.textRecords, "text record", "text records") + ", " +
                                WithThousands(f.textBytes) + " bytes of text in " +
                                WithThousands(f.compressedBytes);
            // An empty count would divide by zero, so the percentage is left out then. 200,000
            // bytes packed into 90,000 give " (45.0 %)".
            if (f.textBytes > 0) {
                char percent[16];
                std::snprintf(percent, sizeof percent, " (%.1f %%)",
                              100.0 * double(f.compressedBytes) / double(f.textBytes));
                words += percent;
            }
            return words + ", " + Counted(f.bookmarks, "bookmark", "bookmarks");
        }
        case MakeResult::Refused:
            return "refused: " + report.why + "; nothing written";
        case MakeResult::Failed:
            return "failed: " + report.why;
    }
    // The switch names each result without a default; this answers only for a value outside them.
    return "failed";
}

const char* MakeResultName(MakeResult result) {
    switch (result) {
        case MakeResult::Made:
            return "made";
        case MakeResult::Refused:
            return "refused";
        case MakeResult::Failed:
            return "failed";
    }
    return "failed";
}

// The figures are written whatever the result. A text refused for too many records has real
// figures here, because MakeOne fills them in before it checks the fit, so a reader must go by
// "result" to know whether a book exists.
std::string MakeJson(const MakeReport& report) {
    JsonWriter json(true);
    json.BeginObject();
    json.Key("path");
    json.String(report.shownPath);
    json.Key("output");
    json.String(report.shownOutput);
    json.Key("result");
    json.String(MakeResultName(report.result));
    json.Key("text");
    json.String(DescribeMade(report));
    json.Key("textBytes");
    json.Number(std::int64_t(report.figures.textBytes));
    json.Key("compressedBytes");
    json.Number(std::int64_t(report.figures.compressedBytes));
    json.Key("textRecords");
    json.Number(report.figures.textRecords);
    json.Key("bookmarks");
    json.Number(report.figures.bookmarks);
    json.Key("marker");
    // Null tells a book without a declared marker from one whose marker is a string.
    if (report.figures.markerDeclared)
        json.String(report.figures.marker);
    else
        json.Null();
    json.Key("warnings");
    json.BeginArray();
    for (const std::string& warning : report.warnings) json.String(warning);
    json.EndArray();
    json.EndObject();
    return json.Text();
}

}  // namespace

// With --json every result goes to stdout, failures included, so one stream holds them all.
// Otherwise only made books go there, and refusals and failures go to stderr.
void PrintMade(const MakeReport& report, bool json) {
    ClearProgressLine();
    if (json) {
        std::fputs(MakeJson(report).c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    const std::string line = TerminalUtf8Text(report.shownPath + ": " + DescribeMade(report));
    if (report.result == MakeResult::Made) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    } else {
        // Flushed before stderr is written, so earlier results keep their place when both streams
        // reach the same terminal or file.
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: %s\n", line.c_str());
        std::fflush(stderr);
    }
}

// Refused texts count as failed, since MakeAll counts everything but Made there.
void PrintMakeSummary(const MakeTally& tally, bool json) {
    // A plain run of one text has said it all in its own line; JSON gets a summary even then.
    if (!json && tally.total <= 1) return;
    if (json) {
        JsonWriter writer(true);
        writer.BeginObject();
        writer.Key("summary");
        writer.BeginObject();
        writer.Key("files");
        writer.Number(std::int64_t(tally.done));
        writer.Key("made");
        writer.Number(std::int64_t(tally.made));
        writer.Key("failed");
        writer.Number(std::int64_t(tally.failed));
        writer.Key("notMade");
        // Texts never started: a stop before the third of five leaves done at 2 and this at 3.
        // MakeAll raises done at most once per text, so the subtraction cannot wrap.
        writer.Number(std::int64_t(tally.total - tally.done));
        writer.Key("interrupted");
        writer.Bool(tally.interrupted);
        writer.EndObject();
        writer.EndObject();
        std::fputs(writer.Text().c_str(), stdout);
    } else {
        std::string line = "summary: " + Counted(tally.done, "file", "files") + ", " +
                           std::to_string(tally.made) + " made, " + std::to_string(tally.failed) +
                           " failed";
        // Without an interruption done equals total, so there is nothing more to count.
        if (tally.interrupted)
            line += "; interrupted, " + Counted(tally.total - tally.done, "file", "files") +
                    " not made";
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}
