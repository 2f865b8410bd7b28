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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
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
#include "tools/book/TextCharsets.h"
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
    "                    [--input-charset NAME] [--charset NAME] [--replace]\n"
    "                    [--keep-line-ends] [--mark PATTERN] [--marker TEXT]\n"
    "\n"
    "Makes a PalmDOC book (type TEXt, creator REAd, compressed, 4,096-byte\n"
    "records) of each text file, already prepared as a send leaves it: the size\n"
    "table, byte 3 and the bookmark records are there, so a send has nothing to\n"
    "do. The book is written beside the text as NAME.pdb, or where -o says; NAME\n"
    "is the text's file name without .txt or .text (any other ending stays:\n"
    "GFDL-1.2 makes GFDL-1.2.pdb). Where two texts of one run would make one\n"
    "name, the second's book takes its text's whole file name (notes.text.pdb),\n"
    "with a warning. The book is written under a scratch name first and renamed\n"
    "once whole, so a stopped run never leaves half a book under the name.\n"
    "\n"
    "  -o OUT           the book's path; with several TEXT files, a folder\n"
    "  --name NAME      the database name (at most 31 bytes on the device, cut\n"
    "                   before a character that would not fit whole; one TEXT\n"
    "                   only); the default is the book's NAME\n"
    "  --fast           a quick greedy compression, about 1 % larger, for very\n"
    "                   large shelves; the default finds the smallest encoding\n"
    "                   the format has\n"
    "  --force          replace a book that is there already, in one step\n"
    "  --json           one JSON object per line for each file, then a summary\n"
    "  --input-charset NAME\n"
    "                   the text's character set, any that --charset takes. A\n"
    "                   text not valid in it is refused, with the line of its\n"
    "                   first bad byte and the sets it is valid in. Without it, a\n"
    "                   text is UTF-8, or windows-1252 when it is not UTF-8\n"
    "                   throughout and windows-1252 holds it (said in a warning)\n"
    "  --charset NAME   the book's character set: windows-1252 (the default, most\n"
    "                   devices), windows-1250 (Central Europe), windows-1251\n"
    "                   (Cyrillic), windows-1253 (Greek), windows-1254 (Turkish),\n"
    "                   windows-1257 (Baltic), windows-874 (Thai), shift-jis\n"
    "                   (Japan), gbk (China), big5 (Taiwan, Hong Kong), cp949\n"
    "                   (Korea), or utf-8 (readers that take it); each also under\n"
    "                   the names iconv gives it (cp1251, sjis, cp936, cp950,\n"
    "                   uhc, ...). A text with characters the set cannot hold is\n"
    "                   refused, with the sets that hold it all\n"
    "  --replace        write such characters as ? instead, with a warning\n"
    "  --keep-line-ends keep CR LF and CR line ends; they become LF otherwise\n"
    "  --mark PATTERN   a bookmark at every line that matches PATTERN (an\n"
    "                   ECMAScript regular expression, searched for in each line):\n"
    "                   the marker is written before the line's first character\n"
    "                   that is not a space or a TAB, and declared at the end of\n"
    "                   the text, after whatever the text ends in\n"
    "  --marker TEXT    the marker for --mark (default ##; 2 to 63 bytes on the\n"
    "                   device, without <, > or line ends); refused when the text\n"
    "                   holds it already\n"
    "\n"
    "An empty text and a file that is no text (a database, a binary) are refused.\n"
    "A book holds at most 32,767 records: record 0, the text's records and the\n"
    "bookmark records. A record holds 4,096 bytes of text, or a byte or a few\n"
    "less in a double-byte set or UTF-8, where it ends before a character it\n"
    "would split; so at most 134,209,536 bytes of text fit in a single-byte set,\n"
    "and at least 134,111,238 in any set. A text beyond that is refused before\n"
    "its book is written; of more bookmarks than the records leave room for,\n"
    "the first that fit are kept, with a warning.\n"
    "Ctrl-C, a request to end and a lost terminal let the book in hand finish.\n"
    "Exit status: 0 when every book was made, 1 when any was not, 2 for bad\n"
    "usage, 130, 143 or 129 when Ctrl-C, a request to end or a lost terminal\n"
    "stopped the run between files.\n";

namespace {

constexpr std::size_t kReadPiece = 65536;
constexpr char kDefaultMarker[] = "##";
// The first bytes of a text that tell the set it most likely is.
constexpr std::size_t kSampleBytes = 65536;
// Characters a refusal names, with their lines.
constexpr std::size_t kNamedCharacters = 5;

struct MakeSettings {
    BookCharset input{true, kDefaultDeviceCharset};
    bool inputGiven = false;  // --input-charset
    BookCharset device;
    bool replace = false;  // --replace: '?' for what the book's set cannot hold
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

// Refuses the text, in the report; false, for the caller to return.
bool Refuse(MakeReport* report, const std::string& why) {
    report->result = MakeResult::Refused;
    report->why = why;
    return false;
}

// "it is valid in windows-1251, cp949": every set the text's bytes are
// valid in throughout, from a read of the whole text.
std::string ValidIn(const std::string& path) {
    const std::vector<BookCharset> all = AllBookCharsets();
    CharsetScan scan(all);
    ReadInPieces(path, [&](const char* bytes, std::size_t n) { scan.Feed(bytes, n); });
    scan.Finish();
    std::vector<BookCharset> valid;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (scan.FirstBadLine(i) == 0) valid.push_back(all[i]);
    }
    if (valid.empty()) return "it is valid in none of the sets pdbprep knows";
    return "it is valid in " + BookCharsetList(valid) + " (name its set with --input-charset)";
}

// The set the text is read in, from a first read of it: the one
// --input-charset names, which must hold every byte, or else UTF-8 when the
// text is UTF-8 throughout and windows-1252 when that holds it (said in a
// warning). An empty text, a file that is no text (it holds NUL bytes, as
// databases and other binary files do) and a text its set does not hold
// are refused: false.
bool ChooseInput(const std::string& path, const MakeSettings& settings, MakeReport* report,
                 BookCharset* input) {
    const BookCharset utf8{true, kDefaultDeviceCharset};
    const BookCharset western{false, DeviceCharset::Windows1252};
    const std::vector<BookCharset> tried = settings.inputGiven
                                               ? std::vector<BookCharset>{settings.input}
                                               : std::vector<BookCharset>{utf8, western};
    CharsetScan scan(tried);
    std::uint64_t size = 0;
    bool nul = false;
    std::string sample;
    ReadInPieces(path, [&](const char* bytes, std::size_t n) {
        scan.Feed(bytes, n);
        size += n;
        nul = nul || std::memchr(bytes, 0, n) != nullptr;
        if (sample.size() < kSampleBytes)
            sample.append(bytes, std::min(n, kSampleBytes - sample.size()));
    });
    scan.Finish();
    if (size == 0) return Refuse(report, "the text is empty: there is nothing to make a book of");
    if (nul) {
        return Refuse(report,
                      "it is not a text: it holds NUL bytes, as a database or another binary "
                      "file does (a UTF-16 text: convert it to UTF-8 first)");
    }
    if (settings.inputGiven) {
        if (scan.FirstBadLine(0) == 0) {
            *input = settings.input;
            return true;
        }
        return Refuse(report, std::string("the text is not ") + BookCharsetName(settings.input) +
                                  ": line " + WithThousands(scan.FirstBadLine(0)) +
                                  " holds a byte that is no character of it; " + ValidIn(path));
    }
    if (scan.FirstBadLine(0) == 0) {
        *input = utf8;
        return true;
    }
    if (scan.FirstBadLine(1) == 0) {
        *input = western;
        std::string words = "the text is not UTF-8 (line " + WithThousands(scan.FirstBadLine(0)) +
                            "): it is read as windows-1252, which holds it";
        BookCharset likely;
        if (GuessBookCharset(sample, &likely) && !SameBookCharset(likely, western)) {
            words += std::string(", though it reads best as ") + BookCharsetName(likely);
        }
        Warn(report, words + " (--input-charset names its set)", settings.json);
        return true;
    }
    return Refuse(report, "the text is neither UTF-8 (line " + WithThousands(scan.FirstBadLine(0)) +
                              ") nor windows-1252 (line " + WithThousands(scan.FirstBadLine(1)) +
                              "); " + ValidIn(path));
}

// The refusal of a text with characters the book's set cannot hold: how
// many, the first few with their lines, and the sets that hold the whole
// text (from a second read of it, collecting its characters).
bool RefuseUnwritable(const std::string& path, TextPrepSettings prep, const TextPrepReport& text,
                      const MakeSettings& settings, MakeReport* report) {
    std::string first;
    for (std::size_t i = 0; i < text.unwritable.size() && i < kNamedCharacters; ++i) {
        if (!first.empty()) first += ", ";
        first += CharacterList({text.unwritable[i]}) + " (line " +
                 WithThousands(text.unwritableLines[i]) + ")";
    }
    if (text.unwritable.size() > kNamedCharacters) first += " and others";
    prep.collect = true;
    prep.mark = nullptr;
    const TextPrepReport all = PrepareText(path, prep, [](const std::uint8_t*, std::size_t) {});
    const std::vector<BookCharset> holding = CharsetsHolding(all.characters);
    return Refuse(report, std::string(BookCharsetName(settings.device)) + " cannot hold " +
                              Counted(text.unwritableCount, "character", "characters") +
                              " of the text: " + first + ". " + BookCharsetList(holding) +
                              (holding.size() == 1 ? " holds" : " hold") +
                              " the whole text (name one with --charset), or --replace writes "
                              "\"?\" for each");
}

// What --replace wrote as '?'.
void WarnAboutText(const TextPrepReport& text, const MakeSettings& settings, MakeReport* report) {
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

// The marker --mark declares is the user's: whatever the text's own end
// looks like, make's declaration comes after it, where a send looks, and
// the marked lines get that marker. A first look at the text refuses one
// that holds the marker already (it would make bookmarks of its own):
// false, in the report.
bool PlanMarks(const std::string& path, TextPrepSettings prep, const MakeSettings& settings,
               MakeReport* report, MarkPlan* plan) {
    plan->marker = settings.marker;
    plan->declare = true;
    prep.watch = plan->marker;
    const TextPrepReport look = PrepareText(path, prep, [](const std::uint8_t*, std::size_t) {});
    if (look.watchLine != 0) {
        return Refuse(report,
                      "the text holds the marker " + QuotedUtf8Text(plan->marker) +
                          " already (line " + WithThousands(look.watchLine) +
                          "), which would make bookmarks of its own; choose another with --marker");
    }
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

// A text of the run and the book it becomes.
struct PlannedBook {
    std::string path;      // as the file calls take it
    std::string pathUtf8;  // as typed
    std::string stem;      // UTF-8: the book's file name less ".pdb", the default database name
    std::string output;
    std::string outputUtf8;
    std::string renamedFrom;  // UTF-8: the book another text of the run makes under its name
};

// The book of each text, before any is made: a text's book takes the name
// BookStemOf gives, unless an earlier text of the run takes that one; then
// it takes its text's whole file name, or else that with " (2)", " (3)"...
std::vector<PlannedBook> PlanBooks(const Arguments& args, const MakeSettings& settings) {
    std::vector<PlannedBook> books;
    std::set<std::string> taken;
    for (std::size_t i = 0; i < args.files.size(); ++i) {
        PlannedBook b;
        b.path = args.files[i];
        b.pathUtf8 = args.filesUtf8[i];
        const auto place = [&](const std::string& stem, const std::string& nativeStem) {
            b.stem = stem;
            b.output =
                OutputPathWithStem(b.path, nativeStem, settings.out, settings.several, ".pdb");
            b.outputUtf8 =
                OutputPathWithStem(b.pathUtf8, stem, settings.out, settings.several, ".pdb");
            return taken.insert(prog::FullPath(b.output)).second;
        };
        const std::string stem = BookStemOf(b.pathUtf8);
        const std::string nativeStem = BookStemOf(b.path);
        if (!place(stem, nativeStem)) {
            const std::string first = b.outputUtf8;
            bool placed = NameOf(b.pathUtf8) != stem && place(NameOf(b.pathUtf8), NameOf(b.path));
            for (int n = 2; !placed; ++n) {
                const std::string suffix = " (" + std::to_string(n) + ")";
                placed = place(stem + suffix, nativeStem + suffix);
            }
            b.renamedFrom = first;
        }
        books.push_back(b);
    }
    return books;
}

// The book of one text, written under its name when it is whole and fits;
// what came of it in the report. Raises file errors.
void MakeOne(const PlannedBook& planned, const MakeSettings& settings, MakeReport* report) {
    const std::string& path = planned.path;
    report->shownOutput = planned.outputUtf8;
    if (!CheckBeforeReading(path, planned.output, report)) return;
    if (!planned.renamedFrom.empty()) {
        Warn(report,
             "another text of this run makes " + planned.renamedFrom + "; this one is made as " +
                 planned.outputUtf8,
             settings.json);
    }
    BookSettings book;
    book.charset = settings.device;
    book.mode = settings.mode;
    book.name = DeviceName(settings.hasName ? settings.name : planned.stem, settings, report);
    if (book.name.empty()) {
        Refuse(report, "the database name is empty (give one with --name)");
        return;
    }

    // The destination first: a book that is there, or a folder that takes
    // no new file, is refused before the text is read.
    PublishedFile out;
    report->writing = true;
    out.Claim(planned.output.c_str(),
              PublishRules{settings.force ? WhenTaken::Replace : WhenTaken::Refuse});
    report->writing = false;

    TextPrepSettings prep;
    if (!ChooseInput(path, settings, report, &prep.input)) return;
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
    if (text.unwritableCount > 0 && !settings.replace) {
        RefuseUnwritable(path, prep, text, settings, report);
        return;
    }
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
    const BookFigures& figures = report->figures;
    if (!builder.Fits()) {
        Refuse(report, TooManyRecords(figures));
        return;
    }
    if (figures.bookmarksLeftOut > 0) {
        // As a send says it of the same text.
        Warn(report,
             WithThousands(figures.bookmarksLeftOut) + " of the " +
                 WithThousands(figures.bookmarksFound) +
                 " bookmarks the text asks for were left out: a database holds at most " +
                 std::to_string(kMaxBookRecords) + " records",
             settings.json);
    }
    if (figures.namesCut > 0) {
        Warn(report,
             Counted(figures.namesCut, "bookmark name is", "bookmark names are") +
                 " longer than a bookmark holds: cut to 15 bytes (or 14 before a character of "
                 "two bytes)",
             settings.json);
    }
    report->writing = true;
    builder.WriteTo(out);
    out.Publish();
    report->writing = false;
    report->result = MakeResult::Made;
}

// MakeOne with whatever it raised turned into the report's failure; a
// failure to write the book names it and the way to another place.
MakeReport MakeReported(const PlannedBook& planned, const MakeSettings& settings) {
    MakeReport report;
    report.shownPath = planned.pathUtf8;
    ClearErrorRecords();  // each file reports its own first failure
    try {
        MakeOne(planned, settings, &report);
    } catch (HException* record) {
        const HStatus status = CaughtStatus(record);
        report.result = IsThereAlready(status) ? MakeResult::Refused : MakeResult::Failed;
        if (IsThereAlready(status)) {
            report.why = report.shownOutput +
                         " is there already (--force replaces it, -o names another place)";
        } else if (report.writing) {
            report.why = "cannot write the book " + report.shownOutput + ": " +
                         DescribeStatus(status) + "; name another place with -o";
        } else {
            report.why = "cannot read the text: " + DescribeStatus(status);
        }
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
    settings->inputGiven = !args.inputCharset.empty();
    settings->replace = args.replace;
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
    const std::vector<PlannedBook> books = PlanBooks(args, settings);
    Progress progress(tally.total, settings.json);
    DeferStops();
    for (std::size_t i = 0; i < tally.total; ++i) {
        if (StopRequested()) {
            tally.interrupted = true;
            break;
        }
        progress.Show(i, args.filesUtf8[i]);
        const MakeReport report = MakeReported(books[i], settings);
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
