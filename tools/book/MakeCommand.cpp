// tools/book/MakeCommand.cpp -- `pdbprep make`: a prepared book of each text.
//
// Each text file becomes a book (tools/book/TextPrep.h turns its text into
// device text, tools/book/BookWriter.h builds the book, file/PublishedFile.h
// gives it its name). Every refusal that can be known before the work -- bad options,
// a name that is empty, a book that is there already, a folder that takes no
// files -- comes before any text is read; a text beyond the format's records
// is refused once it has been measured, before the book is written. Lines,
// warnings, the summary, --json and the progress line follow `send`
// (tools/book/MakeReport.h).
//
// Divisions:
//   1. Usage
//   2. Reading the text
//   3. One book, step by step
//   4. The command
#include "tools/book/MakeCommand.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/PublishedFile.h"
#include "pdb/Bookmarks.h"
#include "platform/program.h"
#include "tools/book/BookArguments.h"
#include "tools/book/BookOutput.h"
#include "tools/book/BookWriter.h"
#include "tools/book/MakeReport.h"
#include "tools/book/TextPrep.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/Paths.h"
#include "tools/run/Progress.h"
#include "tools/run/StatusWords.h"
#include "tools/run/Stops.h"
#include "tools/run/Usage.h"
#include "tools/text/Charset.h"
#include "tools/text/TerminalText.h"
#include "tools/text/TextFormat.h"

// ---------------------------------------------------------------------------
// 1. Usage
// ---------------------------------------------------------------------------

const char kMakeUsage[] =
    "usage: pdbprep make TEXT... [-o OUT] [--name NAME] [--fast] [--force] [--json]\n"
    "                    [--input-charset NAME] [--charset NAME] [--keep-line-ends]\n"
    "                    [--mark PATTERN] [--marker TEXT]\n"
    "\n"
    "Makes a PalmDOC book (type TEXt, creator REAd, compressed, 4,096-byte\n"
    "records) of each text file, already prepared as a send leaves it: the size\n"
    "table, byte 3 and the bookmark records are there, so a send has nothing to\n"
    "do. The book is written beside the text as NAME.pdb (NAME the text's file\n"
    "name without its extension), or where -o says; it is written under a\n"
    "scratch name first and renamed once whole, so a stopped run never leaves\n"
    "half a book under the name.\n"
    "\n"
    "  -o OUT           the book's path; with several TEXT files, a folder\n"
    "  --name NAME      the database name (at most 31 bytes on the device; one\n"
    "                   TEXT only); the default is the text's file name\n"
    "  --fast           a quick greedy compression, about 1 % larger, for very\n"
    "                   large shelves; the default finds the smallest encoding\n"
    "                   the format has\n"
    "  --force          replace a book that is there already\n"
    "  --json           one JSON object per line for each file, then a summary\n"
    "  --input-charset NAME\n"
    "                   the text's character set: utf-8 (the default),\n"
    "                   windows-1252 or shift-jis\n"
    "  --charset NAME   the book's character set: windows-1252 (the default, most\n"
    "                   devices), shift-jis (Japanese ones) or utf-8 (readers that\n"
    "                   take it); characters it cannot hold are written as ? and\n"
    "                   named in a warning\n"
    "  --keep-line-ends keep CR LF and CR line ends; they become LF otherwise\n"
    "  --mark PATTERN   a bookmark at every line that matches PATTERN (an\n"
    "                   ECMAScript regular expression, searched for in each line):\n"
    "                   the marker is written before each such line and declared\n"
    "                   at the end of the text, where a reader shows it\n"
    "  --marker TEXT    the marker for --mark (default ##; 2 to 63 characters,\n"
    "                   without <, > or line ends); refused when the text holds\n"
    "                   it already. A text that declares a marker of its own keeps\n"
    "                   it, and --mark uses that one.\n"
    "\n"
    "A book holds at most 32,767 records: record 0, then the text in records of\n"
    "4,096 bytes and the bookmark records, so at most 134,209,536 bytes of text\n"
    "without bookmarks. A text beyond that is refused before its book is written.\n"
    "Ctrl-C, a request to end and a lost terminal let the book in hand finish.\n"
    "Exit status: 0 when every book was made, 1 when any was not, 2 for bad\n"
    "usage, 130, 143 or 129 when Ctrl-C, a request to end or a lost terminal\n"
    "stopped the run between files.\n";

namespace {

constexpr std::size_t kReadPiece = 65536;
constexpr char kDefaultMarker[] = "##";
constexpr std::size_t kTailKept = kDeclarationReachSize;

struct MakeSettings {
    BookCharset input{true, kDefaultDeviceCharset};
    BookCharset device;
    ParseMode mode = ParseMode::Optimal;
    bool keepLineEnds = false;
    bool force = false;
    bool json = false;
    bool several = false;
    std::string out;
    bool hasName = false;
    std::string name;  // UTF-8
    bool hasMark = false;
    std::regex mark;
    std::string marker = kDefaultMarker;  // UTF-8
};

// ---------------------------------------------------------------------------
// 2. Reading the text
// ---------------------------------------------------------------------------

// Reads a whole file in pieces, handing each on. Raises file errors.
template <typename Take>
void ReadInPieces(const std::string& path, Take take) {
    std::unique_ptr<HFile> file(new HFile);
    file->SetPath(path.c_str());
    file->Open(kOpenReadShared);
    std::vector<char> piece(kReadPiece);
    for (;;) {
        std::uint32_t count = std::uint32_t(piece.size());
        file->Read(piece.data(), &count);
        if (count == 0) break;
        take(piece.data(), std::size_t(count));
    }
    file->Close();
}

// The text turned into device text, handed to `sink`; the report of it.
TextPrepReport PrepareText(const std::string& path, const TextPrepSettings& prep,
                           const TextPreparer::Sink& sink) {
    TextPreparer preparer(prep, sink);
    ReadInPieces(path, [&](const char* bytes, std::size_t n) { preparer.Feed(bytes, n); });
    preparer.Finish();
    return preparer.Report();
}

// ---------------------------------------------------------------------------
// 3. One book, step by step
// ---------------------------------------------------------------------------

// The database name in the device's set: cut at a character to fit its
// 31 bytes, with a warning for what was cut or could not be written.
std::string DeviceName(const std::string& utf8, const MakeSettings& settings, MakeReport* report) {
    DeviceEncoding name = EncodeBookText(settings.device, utf8, kMaxDatabaseNameBytes);
    if (!name.unwritable.empty() || name.invalidInput) {
        Warn(report,
             std::string("the database name holds characters ") + BookCharsetName(settings.device) +
                 " cannot hold" +
                 (name.unwritable.empty() ? "" : " (" + CharacterList(name.unwritable) + ")") +
                 "; each is written as \"?\"",
             settings.json);
    }
    if (name.cut) {
        Warn(report,
             "the database name is cut to the " + std::to_string(name.bytes.size()) +
                 " bytes that fit (a name holds at most 31): " +
                 BookTextToUtf8(settings.device, name.bytes),
             settings.json);
    }
    return name.bytes;
}

// The marker a text declares at its end, from its last device bytes.
bool DeclaredMarker(const std::string& tail, std::string* marker) {
    char found[kMarkerBufferSize] = {};
    std::uint32_t fromEnd = kNoDeclaration;
    const bool declared = FindDeclarationInTail(reinterpret_cast<const std::uint8_t*>(tail.data()),
                                                std::uint32_t(tail.size()), found,
                                                &fromEnd) == MarkerDeclaration::Declared;
    *marker = declared ? found : "";
    return declared;
}

void WarnAboutText(const TextPrepReport& text, const MakeSettings& settings, MakeReport* report) {
    if (text.firstInvalidLine != 0) {
        Warn(report,
             std::string("the text is not ") + BookCharsetName(settings.input) +
                 " throughout (first at line " + WithThousands(text.firstInvalidLine) +
                 "); bytes that are no character were written as \"?\"",
             settings.json);
    }
    if (text.unwritableCount > 0) {
        Warn(report,
             std::string(BookCharsetName(settings.device)) + " cannot hold " +
                 CharacterList(text.unwritable) +
                 (text.unwritable.size() == kMaxListed ? " and others" : "") + ": " +
                 Counted(text.unwritableCount, "character was", "characters were") +
                 " written as \"?\"",
             settings.json);
    }
}

// Refuses, in the report, what can be known before the text is read: a
// folder named as a text, a book that would take the text's own name.
// False when refused.
bool CheckBeforeReading(const std::string& path, const std::string& output, MakeReport* report) {
    if (IsFolder(path)) {
        report->result = MakeResult::Refused;
        report->why = "it is a folder, not a text file";
        return false;
    }
    if (prog::FullPath(output) == prog::FullPath(path)) {
        report->result = MakeResult::Refused;
        report->why = "the book would take the text's own name; name it with -o";
        return false;
    }
    return true;
}

// What --mark writes before each marked line, and whether make declares it.
struct MarkPlan {
    std::string marker;  // UTF-8
    bool declare = false;
};

// A first look at the text for --mark: the marker it declares, if any,
// which the marked lines then get, and whether it holds ours already (a
// refusal, in the report: false).
bool PlanMarks(const std::string& path, TextPrepSettings prep, const MakeSettings& settings,
               MakeReport* report, MarkPlan* plan) {
    plan->marker = settings.marker;
    prep.watch = plan->marker;
    std::string tail;
    const TextPrepReport look = PrepareText(path, prep, [&](const std::uint8_t* b, std::size_t n) {
        tail.append(reinterpret_cast<const char*>(b), n);
        if (tail.size() > 2 * kTailKept) tail.erase(0, tail.size() - kTailKept);
    });
    if (tail.size() > kTailKept) tail.erase(0, tail.size() - kTailKept);
    std::string declared;
    if (DeclaredMarker(tail, &declared)) {
        plan->marker = BookTextToUtf8(settings.device, declared);
        Warn(report,
             "the text declares its own marker " + QuotedUtf8Text(plan->marker) +
                 "; the marked lines get that one",
             settings.json);
        return true;
    }
    if (look.watchLine != 0) {
        report->result = MakeResult::Refused;
        report->why = "the text holds the marker " + QuotedUtf8Text(plan->marker) +
                      " already (line " + WithThousands(look.watchLine) +
                      "), which would make bookmarks of its own; choose another with --marker";
        return false;
    }
    plan->declare = true;
    return true;
}

// The text into the builder, and make's declaration of the marker after
// it. Returns the text's report.
TextPrepReport BuildText(const std::string& path, const TextPrepSettings& prep,
                         const MakeSettings& settings, const MarkPlan& plan, BookBuilder* builder) {
    bool endsWithLineEnd = true;
    const TextPrepReport text = PrepareText(path, prep, [&](const std::uint8_t* b, std::size_t n) {
        builder->Append(b, n);
        endsWithLineEnd = b[n - 1] == '\n' || b[n - 1] == '\r';
    });
    if (plan.declare && text.marked > 0) {
        // The declaration on a line of its own at the very end, where a send
        // looks for it.
        std::string declaration = endsWithLineEnd ? "" : "\n";
        declaration +=
            "<" + EncodeBookText(settings.device, plan.marker, std::string::npos).bytes + ">\n";
        builder->Append(reinterpret_cast<const std::uint8_t*>(declaration.data()),
                        declaration.size());
    }
    return text;
}

// The book of one text, written under its name when it is whole and fits;
// what came of it in the report. Raises file errors.
void MakeOne(const std::string& path, const std::string& pathUtf8, const MakeSettings& settings,
             MakeReport* report) {
    const std::string output = OutputPathFor(path, settings.out, settings.several, ".pdb");
    report->shownOutput = OutputPathFor(pathUtf8, settings.out, settings.several, ".pdb");
    if (!CheckBeforeReading(path, output, report)) return;
    BookSettings book;
    book.charset = settings.device;
    book.mode = settings.mode;
    book.name = DeviceName(settings.hasName ? settings.name : StemOf(pathUtf8), settings, report);
    if (book.name.empty()) {
        report->result = MakeResult::Refused;
        report->why = "the database name is empty (give one with --name)";
        return;
    }

    // The destination first: a book that is there, or a folder that takes
    // no new file, is refused before the text is read.
    PublishedFile out;
    out.Claim(output.c_str(),
              PublishRules{settings.force ? WhenTaken::Replace : WhenTaken::Refuse});

    TextPrepSettings prep;
    prep.input = settings.input;
    prep.device = settings.device;
    prep.keepLineEnds = settings.keepLineEnds;
    MarkPlan plan;
    if (settings.hasMark) {
        if (!PlanMarks(path, prep, settings, report, &plan)) return;
        prep.mark = &settings.mark;
        prep.marker = plan.marker;
    }

    BookBuilder builder(book);
    builder.Begin();
    const TextPrepReport text = BuildText(path, prep, settings, plan, &builder);
    WarnAboutText(text, settings, report);
    if (settings.hasMark && text.marked == 0)
        Warn(report, "no line matches the --mark pattern", settings.json);
    if (!builder.EndText()) {
        report->result = MakeResult::Failed;
        report->why =
            "internal error: a compressed record did not decode to its text; nothing was written";
        return;
    }
    report->figures = builder.Figures();
    if (!builder.Fits()) {
        report->result = MakeResult::Refused;
        report->why = TooManyRecords(report->figures);
        return;
    }
    if (report->figures.namesCut > 0) {
        Warn(report,
             Counted(report->figures.namesCut, "bookmark name is", "bookmark names are") +
                 " longer than a bookmark holds: cut to 15 bytes (or 14 before a character of "
                 "two bytes)",
             settings.json);
    }
    builder.WriteTo(out);
    out.Publish();
    report->result = MakeResult::Made;
}

// MakeOne with whatever it raised turned into the report's failure.
MakeReport MakeReported(const std::string& path, const std::string& pathUtf8,
                        const MakeSettings& settings) {
    MakeReport report;
    report.shownPath = pathUtf8;
    ClearErrorRecords();  // each file reports its own first failure
    try {
        MakeOne(path, pathUtf8, settings, &report);
    } catch (HException* record) {
        const HStatus status = CaughtStatus(record);
        report.result = IsThereAlready(status) ? MakeResult::Refused : MakeResult::Failed;
        report.why = OutputFailureWords(status);
    } catch (const std::bad_alloc&) {
        report.result = MakeResult::Failed;
        report.why = DescribeStatus(HERR_NO_MEMORY);
    } catch (const std::regex_error&) {
        report.result = MakeResult::Failed;
        report.why = "the --mark pattern is too complex for a line of this text";
    }
    return report;
}

// Checks the marker for --mark: it must be a marker a send can declare
// (pdb/Bookmarks.h's rule), and the device's set must hold it.
bool CheckMarker(const std::string& marker, const BookCharset& device, std::string* why) {
    const DeviceEncoding encoded = EncodeBookText(device, marker, std::string::npos);
    if (!encoded.unwritable.empty() || encoded.invalidInput) {
        *why = std::string("--marker holds characters ") + BookCharsetName(device) + " cannot hold";
        return false;
    }
    const std::string& bytes = encoded.bytes;
    if (bytes.size() < kMinMarkerLength || bytes.size() > kMaxMarkerLength) {
        *why = "--marker takes " + std::to_string(kMinMarkerLength) + " to " +
               std::to_string(kMaxMarkerLength) + " bytes on the device, not " +
               std::to_string(bytes.size());
        return false;
    }
    if (!IsDeclarableMarker(bytes.data(), std::uint32_t(bytes.size()))) {
        *why = "--marker cannot hold <, > or a line end";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 4. The command
// ---------------------------------------------------------------------------

// The settings the arguments ask for. Returns false after a usage error.
bool SettingsFrom(const Arguments& args, MakeSettings* settings) {
    if (!args.inputCharset.empty() && !BookCharsetFromName(args.inputCharset, &settings->input)) {
        UsageError(kMakeUsage, "--input-charset takes " + std::string(BookCharsetNameList()) +
                                   ", not " + QuotedUtf8Text(args.inputCharset));
        return false;
    }
    if (!args.charset.empty() && !BookCharsetFromName(args.charset, &settings->device)) {
        UsageError(kMakeUsage, "--charset takes " + std::string(BookCharsetNameList()) + ", not " +
                                   QuotedUtf8Text(args.charset));
        return false;
    }
    if (args.hasName && args.files.size() > 1) {
        UsageError(kMakeUsage, "--name names one book; give one TEXT with it");
        return false;
    }
    if (args.hasMarker && !args.hasMark) {
        UsageError(kMakeUsage, "--marker is only used with --mark");
        return false;
    }
    if (args.hasMark) {
        try {
            settings->mark = std::regex(args.mark, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            UsageError(kMakeUsage,
                       "--mark takes a regular expression: " + QuotedUtf8Text(args.mark) +
                           " is not one (" + e.what() + ")");
            return false;
        }
        settings->hasMark = true;
        if (args.hasMarker) settings->marker = args.marker;
        std::string why;
        if (!CheckMarker(settings->marker, settings->device, &why)) {
            UsageError(kMakeUsage, why);
            return false;
        }
    }
    settings->several = args.files.size() > 1;
    if (settings->several && !args.out.empty() && !IsFolder(args.out)) {
        UsageError(kMakeUsage, "with several TEXT files, -o names a folder; " +
                                   QuotedUtf8Text(args.out) + " is none");
        return false;
    }
    settings->out = args.out;
    settings->mode = args.fast ? ParseMode::Greedy : ParseMode::Optimal;
    settings->keepLineEnds = args.keepLineEnds;
    settings->force = args.force;
    settings->json = args.json;
    settings->hasName = args.hasName;
    settings->name = args.name;
    return true;
}

// Each text in turn, its line printed as it is done, until the last or a
// request to stop.
MakeTally MakeAll(const Arguments& args, const MakeSettings& settings) {
    MakeTally tally;
    tally.total = args.files.size();
    Progress progress(tally.total, settings.json);
    DeferStops();
    for (std::size_t i = 0; i < tally.total; ++i) {
        if (StopRequested()) {
            tally.interrupted = true;
            break;
        }
        progress.Show(i, args.filesUtf8[i]);
        const MakeReport report = MakeReported(args.files[i], args.filesUtf8[i], settings);
        PrintMade(report, settings.json);
        ++tally.done;
        if (report.result == MakeResult::Made)
            ++tally.made;
        else
            ++tally.failed;
    }
    ClearProgressLine();
    return tally;
}

}  // namespace

int RunMake(int argc, char** argv) {
    Arguments args;
    if (!ReadArguments(argc, argv, Command::Make, kMakeUsage, &args)) return kExitUsage;
    if (args.help) {
        std::fputs(kMakeUsage, stdout);
        return kExitSuccess;
    }
    MakeSettings settings;
    if (!SettingsFrom(args, &settings)) return kExitUsage;
    const MakeTally tally = MakeAll(args, settings);
    PrintMakeSummary(tally, settings.json);
    return RunExit(tally.interrupted, tally.failed != 0);
}
