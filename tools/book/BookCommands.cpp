// tools/book/BookCommands.cpp -- `pdbprep make` and `pdbprep text`.
//
// make: each text file becomes a book (tools/book/TextPrep.h turns its text
// into device text, tools/book/BookWriter.h builds the book, Publish.h gives
// it its name). Every refusal that can be known before the work -- bad
// options, a name that is empty, a book that is there already, a folder that
// takes no files -- comes before any text is read; a text beyond the
// format's records is refused once it has been measured, before the book is
// written. Lines, warnings, the summary, --json and the progress line follow
// `send`.
//
// text: each book's text as the device shows it (tools/book/BookReader.h),
// to standard output or to files.
//
// Divisions:
//   1. Usage texts
//   2. The command line
//   3. Shared helpers: paths, lines, progress
//   4. make
//   5. text
#include "tools/book/BookCommands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/PathParts.h"
#include "pdb/Bookmarks.h"
#include "platform/os.h"
#include "platform/program.h"
#include "tools/book/BookReader.h"
#include "tools/book/BookWriter.h"
#include "tools/book/Publish.h"
#include "tools/book/TextPrep.h"
#include "tools/cli/SendBatch.h"
#include "tools/cli/SendReport.h"
#include "tools/cli/Shelf.h"
#include "tools/inspect/DbReport.h"
#include "tools/text/Charset.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TerminalText.h"

// ---------------------------------------------------------------------------
// 1. Usage texts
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

// The blank line after the synopsis matters: UsageError prints a usage only up to its first blank
// line, so the lines before it must name the options by themselves. An option added for text
// belongs in that synopsis and in the list below it.
const char kTextUsage[] =
    "usage: pdbprep text BOOK... [-o OUT] [--force] [--charset NAME] [--raw]\n"
    "                    [--bookmarks]\n"
    "\n"
    "Writes the text of each PalmDOC book as the device shows it: its text\n"
    "records decoded, in the order of the book, and nothing of the records after\n"
    "them (bookmarks and notes). The text is converted to UTF-8 from the\n"
    "handheld's character set. To a terminal, control characters other than line\n"
    "ends and TABs are shown as \\xNN; to a file or a pipe the text goes as it is.\n"
    "\n"
    "  -o OUT           write to this file instead of standard output; with\n"
    "                   several BOOK files, a folder that gets NAME.txt for each\n"
    "  --force          replace a file that is there already\n"
    "  --charset NAME   the book's character set: windows-1252 (the default),\n"
    "                   shift-jis or utf-8\n"
    "  --raw            the device's bytes as they are, not converted\n"
    "  --bookmarks      list the bookmark records instead: the position in the\n"
    "                   text and the name of each\n"
    "\n"
    "A damaged record is named with its number and what is wrong with it; the\n"
    "text before it is written.\n"
    "Exit status: 0 when every book was read whole, 1 when any could not be,\n"
    "2 for bad usage, 130, 143 or 129 when Ctrl-C, a request to end or a lost\n"
    "terminal stopped the run between books.\n";

namespace {

// Both commands use these: 2 for a command line that is refused before the first file, 1 as soon
// as one file among many fails. The codes of a stopped run come from StoppedExit.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::size_t kReadPiece = 65536;
// CheckMarker holds both limits against the marker's bytes in the device's set, not against the
// characters typed.
constexpr std::size_t kMinMarkerLength = 2;
constexpr std::size_t kMaxMarkerLength = 63;
constexpr char kDefaultMarker[] = "##";
// Tied to the reach of a send's own look for a declaration, so that MakeOne doesn't go by one that
// lies too far from the end for a send to find.
constexpr std::size_t kTailKept = kDeclarationReachSize;
// More files than this, and standard error a terminal: a progress line.
constexpr std::size_t kProgressMinFiles = 5;

// ---------------------------------------------------------------------------
// 2. The command line
// ---------------------------------------------------------------------------

struct Arguments {
    std::vector<std::string> files;      // as the file calls take them
    // Runs index for index with files: ReadArguments adds to both in one step, and RunMake and
    // RunText use a single index for the two.
    std::vector<std::string> filesUtf8;  // as typed, for names and messages
    std::string out;
    std::string name;
    // Kept apart from the string so that an empty value still counts as given: after --name= the
    // name is empty and hasName is true, and MakeOne refuses the book instead of falling back on
    // the file's name.
    bool hasName = false;
    bool fast = false;
    bool force = false;
    bool json = false;
    bool raw = false;
    bool bookmarks = false;
    bool keepLineEnds = false;
    std::string inputCharset;
    std::string charset;
    bool hasMark = false;
    std::string mark;
    bool hasMarker = false;
    std::string marker;
    bool help = false;
};

// Callback for GetArgumentsUtf8, with the vector as its untyped context. It copies the text into a
// string of its own, so the vector doesn't depend on how long the pointer stays valid.
void KeepText(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// A usage error names what is wrong and the command's synopsis (the lines
// of its usage before the first blank one), as send's does.
void UsageError(const char* usage, const std::string& message) {
    const std::string text = usage;
    const std::string::size_type blank = text.find("\n\n");
    // The + 1 keeps the first of the two newlines, so the hint printed after the synopsis starts
    // on its own line. A usage without a blank line is printed whole.
    const std::string synopsis = blank == std::string::npos ? text : text.substr(0, blank + 1);
    std::fprintf(stderr, "pdbprep: %s\n%s(--help tells more)\n", TerminalUtf8Text(message).c_str(),
                 synopsis.c_str());
}

enum class Command { Make, Text };

// Reads argv[2..]; values that are text (--name, --mark, --marker) are taken
// from the system's UTF-8 form of the command line where it has one.
bool ReadArguments(int argc, char** argv, Command command, const char* usage, Arguments* args) {
    std::vector<std::string> typed;
    // typed is indexed with argv's positions below, so a list of another length is of no use:
    // argument i could get its neighbour's text. In that case, or where the system has no UTF-8
    // form to give, a copy of argv takes its place.
    if (!prog::GetArgumentsUtf8(KeepText, &typed) || typed.size() != std::size_t(argc)) {
        typed.assign(argv, argv + argc);
    }
    const bool make = command == Command::Make;
    bool onlyFiles = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string typedArg = typed[std::size_t(i)];
        // A lone "-" and an empty argument count as files. After "--" everything does, so "pdbprep
        // text -- -odd.pdb" reads a file whose name starts with a dash.
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            args->files.push_back(arg);
            args->filesUtf8.push_back(typedArg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Only long options can carry a value after an equals sign, and the first one splits:
        // --name=A=B gives the option --name and the value A=B. A short -o=x is not split and ends
        // as an unknown option.
        if (arg.compare(0, 2, "--") == 0) {
            const std::string::size_type eq = arg.find('=');
            if (eq != std::string::npos) {
                // The typed form is searched for its own equals sign, as its bytes before the sign
                // need not be as many as in argv.
                const std::string::size_type typedEq = typedArg.find('=');
                value = typedEq == std::string::npos ? arg.substr(eq + 1)
                                                     : typedArg.substr(typedEq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        // Uses the value after the equals sign if there was one, else the next argument. i is
        // captured by reference, so ++i moves the loop on and the value isn't read again as an
        // option or a file. What follows is taken whatever it looks like: --name --fast names the
        // book "--fast".
        const auto takeValue = [&](std::string* out, bool asTyped) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                UsageError(usage, arg + " needs a value");
                return false;
            }
            ++i;
            *out = asTyped ? typed[std::size_t(i)] : argv[i];
            return true;
        };
        // A value after a flag is refused, since --force=no would otherwise switch force on.
        const auto flag = [&](bool* out) {
            if (inlineValue) {
                UsageError(usage, arg + " takes no value");
                return false;
            }
            *out = true;
            return true;
        };
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            args->help = true;
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "-o" || arg == "--output") {
            ok = takeValue(&args->out, false);
        } else if (arg == "--force") {
            ok = flag(&args->force);
        } else if (arg == "--charset") {
            ok = takeValue(&args->charset, false);
        } else if (make && arg == "--name") {
            ok = takeValue(&args->name, true);
            args->hasName = true;
        } else if (make && arg == "--fast") {
            ok = flag(&args->fast);
        } else if (make && arg == "--json") {
            ok = flag(&args->json);
        } else if (make && arg == "--input-charset") {
            ok = takeValue(&args->inputCharset, false);
        } else if (make && arg == "--keep-line-ends") {
            ok = flag(&args->keepLineEnds);
        } else if (make && arg == "--mark") {
            ok = takeValue(&args->mark, true);
            args->hasMark = true;
        } else if (make && arg == "--marker") {
            ok = takeValue(&args->marker, true);
            args->hasMarker = true;
        } else if (!make && arg == "--raw") {
            ok = flag(&args->raw);
        } else if (!make && arg == "--bookmarks") {
            ok = flag(&args->bookmarks);
        } else {
            // Options of the other command end here too, because their branches test make:
            // "pdbprep text --fast" is as unknown as a misspelt option. The message relies on
            // argv[1] being the command's name.
            UsageError(usage, "unknown option " + typedArg + " for " + argv[1]);
            return false;
        }
        if (!ok) return false;
    }
    // Help is answered before files are asked for, so "pdbprep make --help" needs none. An unknown
    // option anywhere on the line has returned false by now and wins over the help.
    if (args->help) return true;
    if (args->files.empty()) {
        UsageError(usage,
                   std::string(argv[1]) + (make ? " needs a TEXT file" : " needs a BOOK file"));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 3. Shared helpers
// ---------------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
    return path.substr(0, PathFolderLength(path.c_str()));
}

std::string NameOf(const std::string& path) { return PathFileName(path.c_str()); }

// The file name without its last extension ("notes.txt" -> "notes"); a
// name that is all extension (".profile") keeps it.
std::string StemOf(const std::string& path) {
    const std::string name = NameOf(path);
    // Only the last dot counts, so "book.v2.txt" gives "book.v2".
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // No folder means the current one; adding a slash would turn "notes.pdb" into "/notes.pdb", a
    // file at the root.
    if (folder.empty()) return name;
    const char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

// Where a file made from `input` goes: beside it, into the folder -o names,
// or to -o itself.
std::string OutputPathFor(const std::string& input, const std::string& out, bool several,
                          const char* extension) {
    const std::string name = StemOf(input) + extension;
    // For shelf/notes.txt and ".pdb" the result is shelf/notes.pdb without -o, books/notes.pdb
    // when -o names the folder books, and a.pdb when -o is a.pdb and no folder. With several
    // inputs the folder isn't tested here; RunMake and RunText have done so.
    if (out.empty()) return JoinPath(FolderOf(input), name);
    if (several || IsFolder(out)) return JoinPath(out, name);
    return out;
}

std::string WithThousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Commas go in from the right, so an insertion doesn't shift the places still to come: 1234567
    // has 7 digits, becomes 1234,567 at 4 and 1,234,567 at 1, and the loop ends at -2. The index
    // is signed because numbers of one or two digits start below zero.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
    return digits;
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return WithThousands(count) + " " + (count == 1 ? one : many);
}

std::string StatusWords(HStatus status) {
    // The system has two codes for a name that is taken, and both get the hint about --force.
    // RunMake tests the same pair to tell a refusal from a failure, so the two places must agree.
    if (status == HERR_FROM_OS(os::kErrorFileExists) ||
        status == HERR_FROM_OS(os::kErrorAlreadyExists)) {
        return "the file is there already (--force replaces it)";
    }
    return DescribeStatus(status);
}

// Ctrl-C, a request to end and a lost terminal let the file in hand
// finish; the loop stops before the next, as send's does.
void DeferStops() {
    // Both commands call this once their command line has been accepted, just before the loop that
    // asks InterruptRequested ahead of each file.
    prog::DeferInterrupts(prog::kInterruptFromKeyboard | prog::kInterruptToEnd |
                          prog::kInterruptHangUp);
}

// The exit status of a run that a request stopped: 128 and the signal's
// number, as a shell reports a program it ended, as for send.
int StoppedExit() {
    // Copied before InterruptHandled is called, as the choice below works on the copy. More than
    // one request may have come: a request to end goes before a lost terminal, and Ctrl-C is what
    // remains, so Ctrl-C followed by a request to end gives 143.
    const std::uint32_t requests = prog::InterruptRequested();
    prog::InterruptHandled();
    if ((requests & prog::kInterruptToEnd) != 0) return kExitTerminated;
    if ((requests & prog::kInterruptHangUp) != 0) return kExitHungUp;
    return kExitInterrupted;
}

// Reads a whole file in pieces, handing each on. Raises file errors.
template <typename Take>
void ReadInPieces(const std::string& path, Take take) {
    std::unique_ptr<HFile> file(new HFile);
    file->SetPath(path.c_str());
    file->Open(kOpenReadShared);
    std::vector<char> piece(kReadPiece);
    for (;;) {
        // count goes in as the room in piece and comes back as the bytes read, so it has to be set
        // anew each turn. Zero means the end of the file; take is therefore never handed an empty
        // piece, and for an empty file it isn't called at all.
        std::uint32_t count = std::uint32_t(piece.size());
        file->Read(piece.data(), &count);
        if (count == 0) break;
        take(piece.data(), std::size_t(count));
    }
    file->Close();
}

// ---------------------------------------------------------------------------
// 4. make
// ---------------------------------------------------------------------------

struct MakeSettings {
    // Text files are taken as UTF-8 unless --input-charset says otherwise, while device below
    // starts as BookCharset does, in the default device set. MakeOne converts from the one to the
    // other.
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
    // Compiled once in RunMake, and meaningful only when hasMark is true. MakeOne passes on its
    // address, so the settings must outlive the work on each file.
    std::regex mark;
    std::string marker = kDefaultMarker;  // UTF-8
};

enum class MakeResult { Made, Refused, Failed };

struct MakeReport {
    std::string shownPath;
    std::string shownOutput;
    // Starts as Failed, so a way out of MakeOne that sets no result isn't counted as a book made.
    MakeResult result = MakeResult::Failed;
    std::string why;  // Refused and Failed
    // Filled once the whole text has gone through the builder; a refusal before that leaves the
    // figures as constructed.
    BookFigures figures;
    std::vector<std::string> warnings;
};

void Warn(MakeReport* report, const std::string& text, bool json) {
    // With --json nothing is printed here: the warning is kept, and MakeJson puts it into the
    // file's object. Otherwise it appears at once, ahead of the file's result line.
    if (!json) {
        std::fprintf(stderr, "pdbprep: warning: %s: %s\n",
                     TerminalUtf8Text(report->shownPath).c_str(), TerminalUtf8Text(text).c_str());
        std::fflush(stderr);
    }
    report->warnings.push_back(text);
}

// The database name in the device's set: cut at a character to fit its
// 31 bytes, with a warning for what was cut or could not be written.
std::string DeviceName(const std::string& utf8, const MakeSettings& settings, MakeReport* report) {
    // The limit counts device bytes, not typed characters. A two-byte character after 30 bytes
    // would need 32, so the name ends at 30. One name can bring both warnings below, for
    // characters replaced and for the cut.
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
    // The marker arrives here in device bytes, so the caller has to convert it before showing it
    // or using it where UTF-8 is expected. fromEnd is there because the call asks for it; its
    // value isn't used.
    char found[kMarkerBufferSize] = {};
    std::uint32_t fromEnd = kNoDeclaration;
    const bool declared = FindDeclarationInTail(reinterpret_cast<const std::uint8_t*>(tail.data()),
                                                std::uint32_t(tail.size()), found,
                                                &fromEnd) == MarkerDeclaration::Declared;
    *marker = declared ? found : "";
    return declared;
}

// The refusal of a text beyond the format's records, with the sizes that fit.
std::string TooManyRecords(const BookFigures& f) {
    std::string why = "a database holds at most " + std::to_string(kMaxBookRecords) +
                      " records: this text needs record 0, " +
                      Counted(f.textRecords, "text record", "text records") + " of 4,096 bytes";
    if (f.bookmarks > 0)
        why += " and " + Counted(f.bookmarks, "bookmark record", "bookmark records");
    // 1ull makes the sum 64 bits wide before the counts are added. Record 0 takes one of the
    // 32,767 records, which leaves 32,766 for text, and 32,766 times 4,096 is 134,209,536 bytes.
    why += ", " + WithThousands(1ull + f.textRecords + f.bookmarks) + " in all (" +
           WithThousands(f.textBytes) + " bytes of text). At most " +
           WithThousands(std::uint64_t(kMaxTextRecords) * kTextRecordSize) +
           " bytes of text fit without bookmarks";
    // Left out when the bookmarks alone use up the room, for then no size is left to name. With
    // 100 of them, 32,666 records remain for text, which is 133,799,936 bytes.
    if (f.bookmarks > 0 && f.bookmarks < kMaxTextRecords) {
        why += ", " +
               WithThousands(std::uint64_t(kMaxTextRecords - f.bookmarks) * kTextRecordSize) +
               " with these " + WithThousands(f.bookmarks) + " bookmarks";
    }
    // The other way to make the book fit: fewer bookmarks with the text as it is. A text of 32,760
    // records leaves room for 6; one that fills the limit by itself gets no such advice.
    if (f.textRecords < kMaxTextRecords) {
        why += ", and this text has room for " +
               WithThousands(std::uint64_t(kMaxTextRecords - f.textRecords)) + " bookmarks";
    }
    return why;
}

// The text turned into device text, handed to `sink`; the report of it.
TextPrepReport PrepareText(const std::string& path, const TextPrepSettings& prep,
                           const TextPreparer::Sink& sink) {
    // Each call has a preparer of its own, so MakeOne can run the same text through twice with
    // different settings. Finish has to follow the last piece and come before the report is taken.
    // The report is returned by value and so outlives the preparer.
    TextPreparer preparer(prep, sink);
    ReadInPieces(path, [&](const char* bytes, std::size_t n) { preparer.Feed(bytes, n); });
    preparer.Finish();
    return preparer.Report();
}

void WarnAboutText(const TextPrepReport& text, const MakeSettings& settings, MakeReport* report) {
    // Zero stands for no invalid byte. This test is about bytes the input set can't explain; the
    // one below is about characters that were read well but that the book's set can't hold.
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

// Works from cheap to costly: refusals that need no reading, the claim on the destination, a first
// pass over the text when lines are to be marked, the pass that fills the builder, the size check,
// then writing and publishing. A refusal is put in the report and ends the function. File errors,
// lack of memory and a pattern that proves too complex leave as exceptions, which RunMake turns
// into a result. On each of these ways out the book isn't published.
void MakeOne(const std::string& path, const std::string& pathUtf8, const MakeSettings& settings,
             MakeReport* report) {
    const std::string output = OutputPathFor(path, settings.out, settings.several, ".pdb");
    // The same rule applied to the typed path, for showing only; the files themselves are reached
    // through output.
    std::string outputUtf8 = OutputPathFor(pathUtf8, settings.out, settings.several, ".pdb");
    report->shownOutput = outputUtf8;
    const auto refuse = [&](const std::string& why) {
        report->result = MakeResult::Refused;
        report->why = why;
    };
    if (IsFolder(path)) return refuse("it is a folder, not a text file");
    // Full paths are compared, so that two spellings of one file count as the same. The test must
    // come before the claim: given notes.pdb as the text and no -o, the book would be notes.pdb
    // too, and --force would let it replace its own source.
    if (prog::FullPath(output) == prog::FullPath(path)) {
        return refuse("the book would take the text's own name; name it with -o");
    }
    BookSettings book;
    book.charset = settings.device;
    book.mode = settings.mode;
    // The stem comes from the typed path because DeviceName reads UTF-8, which the path for the
    // file calls need not be.
    book.name = DeviceName(settings.hasName ? settings.name : StemOf(pathUtf8), settings, report);
    if (book.name.empty()) return refuse("the database name is empty (give one with --name)");

    // The destination first: a book that is there, or a folder that takes
    // no new file, is refused before the text is read.
    PublishedFile out;
    // A name that is taken without --force leaves here as an exception, which RunMake reports as
    // refused rather than failed.
    out.Claim(output, settings.force);

    TextPrepSettings prep;
    prep.input = settings.input;
    prep.device = settings.device;
    prep.keepLineEnds = settings.keepLineEnds;
    std::string marker = settings.marker;
    // Becomes true only when --mark is given, the text declares no marker and ours doesn't occur
    // in it yet.
    bool declare = false;
    if (settings.hasMark) {
        // A first look: the marker the text declares, if any, and whether
        // the text holds ours already.
        prep.watch = marker;
        std::string tail;
        const TextPrepReport look =
            PrepareText(path, prep, [&](const std::uint8_t* b, std::size_t n) {
                tail.append(reinterpret_cast<const char*>(b), n);
                // Trimmed only when it is longer than twice what is kept, so bytes aren't moved
                // for each piece that arrives. Every trim leaves kTailKept bytes, so the end that
                // matters is still there.
                if (tail.size() > 2 * kTailKept) tail.erase(0, tail.size() - kTailKept);
            });
        // The trimming above can leave up to twice the reach. Without this last cut a declaration
        // too far from the end could be taken for one that counts.
        if (tail.size() > kTailKept) tail.erase(0, tail.size() - kTailKept);
        std::string declared;
        // A marker the text declares takes the place of ours, and finding ours in the text is then
        // no reason to refuse. It is turned back into UTF-8, the form that prep.marker and the
        // messages take. declare stays false, since the declaration is in the text already.
        if (DeclaredMarker(tail, &declared)) {
            marker = BookTextToUtf8(settings.device, declared);
            Warn(report,
                 "the text declares its own marker " + QuotedUtf8Text(marker) +
                     "; the marked lines get that one",
                 settings.json);
        } else if (look.watchLine != 0) {
            return refuse("the text holds the marker " + QuotedUtf8Text(marker) +
                          " already (line " + WithThousands(look.watchLine) +
                          "), which would make bookmarks of its own; choose another with --marker");
        } else {
            declare = true;
        }
        // The first look's result has been used, so the second pass needn't watch for the marker.
        // From here the same prep marks lines instead; it holds a pointer to the caller's regex,
        // not a copy.
        prep.watch.clear();
        prep.mark = &settings.mark;
        prep.marker = marker;
    }

    // The builder wants its calls in order: Begin, the text through Append, then EndText. Figures,
    // Fits and WriteTo come after that, when all of the text is in.
    BookBuilder builder(book);
    builder.Begin();
    bool endsWithLineEnd = true;
    const TextPrepReport text = PrepareText(path, prep, [&](const std::uint8_t* b, std::size_t n) {
        builder.Append(b, n);
        // Each piece overwrites the last one's answer, so the final piece decides. Reading b[n -
        // 1] relies on n being at least 1. A lone CR counts because --keep-line-ends can leave one
        // at the end.
        endsWithLineEnd = b[n - 1] == '\n' || b[n - 1] == '\r';
    });
    // Without a marked line there is nothing to declare; the book then gets no declaration, and a
    // warning below says that the pattern matched nothing.
    if (declare && text.marked > 0) {
        // The declaration on a line of its own at the very end, where a send
        // looks for it.
        std::string declaration = endsWithLineEnd ? "" : "\n";
        // For the marker ## and a text that ends in "fin", the builder gets a newline, <##> and
        // another newline. The newline in front is left out when the text ends with a line end of
        // its own. The limit npos means that nothing is cut.
        declaration +=
            "<" + EncodeBookText(settings.device, marker, std::string::npos).bytes + ">\n";
        builder.Append(reinterpret_cast<const std::uint8_t*>(declaration.data()),
                       declaration.size());
    }
    WarnAboutText(text, settings, report);
    if (settings.hasMark && text.marked == 0)
        Warn(report, "no line matches the --mark pattern", settings.json);
    // Reported as failed, not refused, since neither the text nor the options are to blame.
    // WriteTo hasn't been called at this point, which is what lets the message say that nothing
    // was written.
    if (!builder.EndText()) {
        report->result = MakeResult::Failed;
        report->why =
            "internal error: a compressed record did not decode to its text; nothing was written";
        return;
    }
    // Taken before the fit is tested, because TooManyRecords works from these numbers and the JSON
    // object of a refused book shows them too.
    report->figures = builder.Figures();
    if (!builder.Fits()) return refuse(TooManyRecords(report->figures));
    if (report->figures.namesCut > 0) {
        Warn(report,
             Counted(report->figures.namesCut, "bookmark name is", "bookmark names are") +
                 " longer than a bookmark holds: cut to 15 bytes (or 14 before a character of "
                 "two bytes)",
             settings.json);
    }
    builder.WriteTo(out);
    out.Publish();
    // Set last: if WriteTo or Publish raises, control never gets here and RunMake fills in the
    // failure.
    report->result = MakeResult::Made;
}

// The printed line and the "text" member of the JSON object both come from here, so a change of
// wording shows in both.
std::string DescribeMade(const MakeReport& report) {
    const BookFigures& f = report.figures;
    switch (report.result) {
        case MakeResult::Made: {
            std::string words = "made " + report.shownOutput + ": " +
                                Counted(f.textRecords, "text record", "text records") + ", " +
                                WithThousands(f.textBytes) + " bytes of text in " +
                                WithThousands(f.compressedBytes);
            // An empty text has no ratio, and the division would be by zero. For 40,000 bytes out
            // of 100,000 this adds " (40.0 %)".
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
    return "failed";
}

// These names are values of "result" in the JSON output, where programs may compare them; changing
// one changes the output format.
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

std::string MakeJson(const MakeReport& report) {
    // Compact, so the object stays on one line. The writer adds the line end itself when the
    // outermost object is closed, which is why PrintMade sends the text out with no newline of its
    // own.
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
    // Exactly one value must follow a key, so each branch below writes one; null tells a program
    // that the book declares no marker.
    json.Key("marker");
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

void PrintMade(const MakeReport& report, bool json) {
    // Refusals and failures go to standard output as well here, so a program has one object for
    // every file on a single stream.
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
        // Flushed first, so that lines of earlier books come before this message when both streams
        // lead to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: %s\n", line.c_str());
        std::fflush(stderr);
    }
}

// Checks the marker for --mark: it must be a marker a send can declare, and
// the device's set must hold it.
bool CheckMarker(const std::string& marker, const BookCharset& device, std::string* why) {
    // The checks are made on the encoded bytes, as these are what the book will hold. Characters
    // the set lacks are refused first, for the encoding has put replacements in their place and
    // the length would count those. A single £ is two bytes in UTF-8 and passes with --charset
    // utf-8, but in windows-1252 it is one byte and too short.
    const DeviceEncoding encoded = EncodeBookText(device, marker, std::string::npos);
    if (!encoded.unwritable.empty() || encoded.invalidInput) {
        *why = std::string("--marker holds characters ") + BookCharsetName(device) + " cannot hold";
        return false;
    }
    if (encoded.bytes.size() < kMinMarkerLength || encoded.bytes.size() > kMaxMarkerLength) {
        *why = "--marker takes 2 to 63 bytes on the device, not " +
               std::to_string(encoded.bytes.size());
        return false;
    }
    // MakeOne writes the marker between < and > on a line of its own, and any of these characters
    // would break that form.
    if (encoded.bytes.find_first_of("<>\r\n") != std::string::npos) {
        *why = "--marker cannot hold <, > or a line end";
        return false;
    }
    return true;
}

}  // namespace

// Settles the whole command line first, so that bad usage exits with 2 before a text is opened,
// then makes the books one by one. What goes wrong with a file ends up in that file's report and
// the loop goes on; the exit status sums them up.
int RunMake(int argc, char** argv) {
    Arguments args;
    if (!ReadArguments(argc, argv, Command::Make, kMakeUsage, &args)) return kExitUsage;
    if (args.help) {
        std::fputs(kMakeUsage, stdout);
        return kExitSuccess;
    }
    MakeSettings settings;
    // An option that isn't given leaves the set that MakeSettings starts with.
    if (!args.inputCharset.empty() && !BookCharsetFromName(args.inputCharset, &settings.input)) {
        UsageError(kMakeUsage, "--input-charset takes " + std::string(BookCharsetNameList()) +
                                   ", not " + QuotedUtf8Text(args.inputCharset));
        return kExitUsage;
    }
    if (!args.charset.empty() && !BookCharsetFromName(args.charset, &settings.device)) {
        UsageError(kMakeUsage, "--charset takes " + std::string(BookCharsetNameList()) + ", not " +
                                   QuotedUtf8Text(args.charset));
        return kExitUsage;
    }
    if (args.hasName && args.files.size() > 1) {
        UsageError(kMakeUsage, "--name names one book; give one TEXT with it");
        return kExitUsage;
    }
    if (args.hasMarker && !args.hasMark) {
        UsageError(kMakeUsage, "--marker is only used with --mark");
        return kExitUsage;
    }
    if (args.hasMark) {
        // std::regex throws on a pattern it can't parse. Compiling it here makes that a usage
        // error, once for the run; the catch inside the loop is for a pattern that compiles but
        // fails while searching.
        try {
            settings.mark = std::regex(args.mark, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            UsageError(kMakeUsage,
                       "--mark takes a regular expression: " + QuotedUtf8Text(args.mark) +
                           " is not one (" + e.what() + ")");
            return kExitUsage;
        }
        settings.hasMark = true;
        if (args.hasMarker) settings.marker = args.marker;
        std::string why;
        // Has to come after --charset has been looked up, since the marker is measured in the
        // device's set. The default marker passes through the same check.
        if (!CheckMarker(settings.marker, settings.device, &why)) {
            UsageError(kMakeUsage, why);
            return kExitUsage;
        }
    }
    settings.several = args.files.size() > 1;
    // OutputPathFor takes -o for a folder whenever there are several files, without testing it,
    // and relies on this check.
    if (settings.several && !args.out.empty() && !IsFolder(args.out)) {
        UsageError(kMakeUsage, "with several TEXT files, -o names a folder; " +
                                   QuotedUtf8Text(args.out) + " is none");
        return kExitUsage;
    }
    settings.out = args.out;
    settings.mode = args.fast ? ParseMode::Greedy : ParseMode::Optimal;
    settings.keepLineEnds = args.keepLineEnds;
    settings.force = args.force;
    settings.json = args.json;
    settings.hasName = args.hasName;
    settings.name = args.name;

    const std::size_t total = args.files.size();
    // The sixth file is the first that brings the line up, as the test is for more than five.
    Progress progress(!settings.json && total > kProgressMinFiles &&
                      prog::IsTerminal(prog::kStandardError));
    DeferStops();
    std::size_t made = 0, failed = 0, done = 0;
    bool interrupted = false;
    for (std::size_t i = 0; i < total; ++i) {
        // Asked ahead of each file, so a request that comes during file 3 of 5 lets that one
        // finish and leaves 4 and 5 unmade.
        if (prog::InterruptRequested() != 0) {
            interrupted = true;
            break;
        }
        progress.Show(i, total, args.filesUtf8[i]);
        MakeReport report;
        report.shownPath = args.filesUtf8[i];
        ClearErrorRecords();  // each file reports its own first failure
        try {
            MakeOne(args.files[i], args.filesUtf8[i], settings, &report);
        } catch (HException* record) {
            const HStatus status = CaughtStatus(record);
            // A name already taken is the user's to settle, so it is a refusal; any other status
            // is a failure. The summary counts both as failed.
            const bool there = status == HERR_FROM_OS(os::kErrorFileExists) ||
                               status == HERR_FROM_OS(os::kErrorAlreadyExists);
            report.result = there ? MakeResult::Refused : MakeResult::Failed;
            report.why = StatusWords(status);
        } catch (const std::bad_alloc&) {
            // Running out of memory ends the work on this text alone: its buffers are released as
            // the exception unwinds MakeOne, and the next file gets its turn.
            report.result = MakeResult::Failed;
            report.why = DescribeStatus(HERR_NO_MEMORY);
        } catch (const std::regex_error&) {
            // A search can give up on a long or awkward line although the pattern compiled, so
            // this belongs to the one text and not to the command line.
            report.result = MakeResult::Failed;
            report.why = "the --mark pattern is too complex for a line of this text";
        }
        // Cleared before printing, so the result doesn't land on the progress line.
        progress.Clear();
        PrintMade(report, settings.json);
        ++done;
        if (report.result == MakeResult::Made)
            ++made;
        else
            ++failed;
    }
    progress.Clear();
    if (settings.json || total > 1) {
        if (settings.json) {
            JsonWriter json(true);
            json.BeginObject();
            json.Key("summary");
            json.BeginObject();
            json.Key("files");
            // done counts files that were worked on, whatever came of them, so made and failed add
            // up to it. A run stopped after 4 of 10 files with 1 refused gives files 4, made 3,
            // failed 1 and notMade 6.
            json.Number(std::int64_t(done));
            json.Key("made");
            json.Number(std::int64_t(made));
            json.Key("failed");
            json.Number(std::int64_t(failed));
            json.Key("notMade");
            json.Number(std::int64_t(total - done));
            json.Key("interrupted");
            json.Bool(interrupted);
            json.EndObject();
            json.EndObject();
            std::fputs(json.Text().c_str(), stdout);
        } else {
            std::string line = "summary: " + Counted(done, "file", "files") + ", " +
                               std::to_string(made) + " made, " + std::to_string(failed) +
                               " failed";
            if (interrupted)
                line += "; interrupted, " + Counted(total - done, "file", "files") + " not made";
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    // A stopped run reports the request even if files failed before it. A request during the last
    // file doesn't set interrupted, since no file was left to skip; it is marked as handled and
    // the usual status is returned.
    if (interrupted) return StoppedExit();
    prog::InterruptHandled();
    return failed == 0 ? kExitSuccess : kExitFailure;
}

// ---------------------------------------------------------------------------
// 5. text
// ---------------------------------------------------------------------------

namespace {

// Where the text goes: standard output or a file being published.
class TextTarget {
public:
    virtual ~TextTarget() = default;
    // Called piece by piece in the order of the book, and once more for what the decoder held
    // back, so bytes can be empty.
    virtual void Put(const std::string& bytes) = 0;
};

class StandardOutput : public TextTarget {
public:
    explicit StandardOutput(bool terminal) : terminal(terminal) {}
    void Put(const std::string& bytes) override {
        // fwrite goes by the size, so zero bytes in the text reach a pipe or a file too.
        if (!terminal) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            return;
        }
        // A terminal gets line ends and TABs as they are, every other
        // control escaped as show escapes it.
        std::string::size_type start = 0;
        // Each turn escapes the stretch up to the next newline or TAB and then writes that one
        // character as it is. For "a", ESC, newline, "b" the first turn writes a, the escaped ESC
        // and the newline; the second finds no stop, writes b and ends.
        while (start < bytes.size()) {
            const std::string::size_type stop = bytes.find_first_of("\n\t", start);
            const std::string piece =
                bytes.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
            const std::string safe = TerminalUtf8Text(piece);
            std::fwrite(safe.data(), 1, safe.size(), stdout);
            if (stop == std::string::npos) break;
            std::fputc(bytes[stop], stdout);
            start = stop + 1;
        }
    }

private:
    bool terminal;
};

class FileOutput : public TextTarget {
public:
    // Holds a reference only: the file must outlive this object, and publishing it is left to
    // RunText.
    explicit FileOutput(PublishedFile& file) : file(file) {}
    void Put(const std::string& bytes) override {
        file.Write(bytes.data(), std::uint32_t(bytes.size()));
    }

private:
    PublishedFile& file;
};

// Device text to UTF-8 a record at a time; a two-byte character that a book
// made elsewhere split between two records is joined again.
class TextDecoder {
public:
    // One decoder serves one book, because carried links a record to the next; TextOfOne makes a
    // new one each time.
    TextDecoder(const BookCharset& charset, bool raw) : charset(charset), raw(raw) {}

    std::string Take(const std::uint8_t* bytes, std::size_t length) {
        // Raw bytes aren't joined, so carried stays empty and Finish has nothing to add.
        if (raw) return std::string(reinterpret_cast<const char*>(bytes), length);
        std::string text = carried;
        text.append(reinterpret_cast<const char*>(bytes), length);
        // A character that goes on in the next record waits for it.
        const std::size_t whole = WholeCharactersLength(
            charset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // In Shift-JIS a record that ends in 0x82 has that byte held back; if the next starts with
        // 0xA0, the two are decoded together. The rest must be copied before the resize drops it.
        // As it begins with a character's first byte, so does the next text, which
        // WholeCharactersLength requires.
        carried = text.substr(whole);
        text.resize(whole);
        if (charset.utf8) return text;
        // ASCII, most of most books, goes across as it is; each stretch of
        // other characters is decoded whole.
        std::string utf8;
        // Room for an eighth more, 4,608 bytes for 4,096. This is only a first guess; the string
        // grows further where many characters take more bytes in UTF-8.
        utf8.reserve(text.size() + text.size() / 8);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t asciiStart = at;
            while (at < text.size() && std::uint8_t(text[at]) < 0x80) ++at;
            utf8.append(text, asciiStart, at - asciiStart);
            const std::size_t otherStart = at;
            // Goes by whole characters, since a trail byte can lie in the ASCII range: 0x83 0x5C
            // is one character in Shift-JIS, and stepping by 1 would take 0x5C for a backslash.
            while (at < text.size() && std::uint8_t(text[at]) >= 0x80) {
                at += IsDoubleByteLead(charset.device, std::uint8_t(text[at])) ? 2 : 1;
            }
            at = std::min(at, text.size());
            if (at > otherStart)
                utf8 += BookTextToUtf8(charset, text.substr(otherStart, at - otherStart));
        }
        return utf8;
    }

    std::string Finish() {
        // Bytes still waiting have no next record to complete them. Converting them by themselves
        // lets a cut character show in the output instead of vanishing.
        std::string rest = carried.empty() ? "" : BookTextToUtf8(charset, carried);
        carried.clear();
        return rest;
    }

private:
    BookCharset charset;
    bool raw;
    std::string carried;
};

// One book: its text or its bookmarks into `target`. Returns true when the
// book was read whole; says why not on stderr.
bool TextOfOne(const std::string& path, const std::string& shown, const Arguments& args,
               const BookCharset& charset, TextTarget& target) {
    // Text goes to the target while the book is being read, so whatever came before a damage is
    // out by the time the outcome is known. The checks below therefore only choose a message and
    // the result.
    TextDecoder decoder(charset, args.raw);
    const TextOutput output = [&](const std::uint8_t* bytes, std::size_t length) {
        // With --bookmarks, text that is handed over is dropped; the list is written further down
        // from the outcome.
        if (!args.bookmarks) target.Put(decoder.Take(bytes, length));
    };
    const BookReadOutcome outcome = ReadBookText(path, output, args.bookmarks);
    // Needed after a damaged book too, or a held-back part of a character would be lost.
    if (!args.bookmarks) target.Put(decoder.Finish());
    const std::string safe = TerminalUtf8Text(shown);
    if (outcome.status != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: cannot read %s: %s\n", safe.c_str(),
                     DescribeStatus(outcome.status).c_str());
        return false;
    }
    if (!outcome.notABook.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: %s is not a PalmDOC book: %s\n", safe.c_str(),
                     outcome.notABook.c_str());
        return false;
    }
    // A damaged book gets no list, not even a partial one; it goes on to the damage message
    // instead.
    if (args.bookmarks && !outcome.damaged) {
        for (const BookmarkRecord& mark : outcome.bookmarks) {
            char position[32];
            // Ten columns hold the largest 32-bit number, 4294967295; position 4096 is printed as
            // six spaces, the number and two spaces. The cast makes the argument match %lu.
            std::snprintf(position, sizeof position, "%10lu  ",
                          static_cast<unsigned long>(mark.position));
            // Names don't pass through the decoder, so they are converted here, and --raw has to
            // be honoured a second time.
            std::string name = args.raw ? mark.name : BookTextToUtf8(charset, mark.name);
            target.Put(position + name + "\n");
        }
    }
    if (outcome.damaged) {
        std::fflush(stdout);
        // No text comes before record 0, so its message leaves out the count of what was written.
        if (outcome.damagedRecord == 0) {
            std::fprintf(stderr, "pdbprep: %s is damaged: %s\n", safe.c_str(),
                         outcome.damage.c_str());
        } else {
            std::fprintf(
                stderr,
                "pdbprep: %s: record %ld is damaged: %s; the text before it (%s bytes of %s "
                "text records) was written\n",
                safe.c_str(), long(outcome.damagedRecord), outcome.damage.c_str(),
                WithThousands(outcome.textBytes).c_str(),
                WithThousands(std::uint64_t(outcome.recordsRead)).c_str());
        }
        return false;
    }
    return true;
}

}  // namespace

// Takes the same course as RunMake, from the checks to the loop that stops between books. A book
// that can't be read whole has had its message by the time it is counted, so at the end only the
// number of failures is needed.
int RunText(int argc, char** argv) {
    Arguments args;
    if (!ReadArguments(argc, argv, Command::Text, kTextUsage, &args)) return kExitUsage;
    if (args.help) {
        std::fputs(kTextUsage, stdout);
        return kExitSuccess;
    }
    BookCharset charset;
    if (!args.charset.empty() && !BookCharsetFromName(args.charset, &charset)) {
        UsageError(kTextUsage, "--charset takes " + std::string(BookCharsetNameList()) + ", not " +
                                   QuotedUtf8Text(args.charset));
        return kExitUsage;
    }
    const bool several = args.files.size() > 1;
    if (several && !args.out.empty() && !IsFolder(args.out)) {
        UsageError(kTextUsage, "with several BOOK files, -o names a folder; " +
                                   QuotedUtf8Text(args.out) + " is none");
        return kExitUsage;
    }
    // A pipe or a file gets the text's bytes as they are.
    if (args.out.empty()) prog::UseBinaryStandardOutput();
    DeferStops();
    std::size_t failed = 0;
    std::size_t done = 0;
    bool interrupted = false;
    for (std::size_t i = 0; i < args.files.size(); ++i) {
        if (prog::InterruptRequested() != 0) {
            interrupted = true;
            break;
        }
        ++done;
        const std::string& path = args.files[i];
        bool whole = false;
        if (args.out.empty()) {
            StandardOutput target(prog::IsTerminal(prog::kStandardOutput));
            whole = TextOfOne(path, args.filesUtf8[i], args, charset, target);
            // Sends the book's text out before a message about the next one can reach standard
            // error.
            std::fflush(stdout);
        } else {
            const std::string output = OutputPathFor(path, args.out, several, ".txt");
            const std::string shownOutput =
                TerminalUtf8Text(OutputPathFor(args.filesUtf8[i], args.out, several, ".txt"));
            ClearErrorRecords();
            try {
                // Declared before target, which refers to it, and so destroyed after it. Claiming
                // comes ahead of reading, so a name that is taken costs no decoding.
                PublishedFile file;
                file.Claim(output, args.force);
                FileOutput target(file);
                whole = TextOfOne(path, args.filesUtf8[i], args, charset, target);
                // What could be read is kept, even of a damaged book. The
                // text can be had again from the book at any time: it is not
                // flushed, as a copy to a pipe is not.
                file.Publish(false);
            } catch (HException* record) {
                // Publish can raise after TextOfOne has returned true, so whole must be set back
                // or the book would count as read.
                whole = false;
                std::fprintf(stderr, "pdbprep: cannot write %s: %s\n", shownOutput.c_str(),
                             StatusWords(CaughtStatus(record)).c_str());
            }
        }
        if (!whole) ++failed;
    }
    if (interrupted) {
        // done includes the book that was in hand, so the difference is what was never started: 3
        // books when the run stopped after 2 of 5.
        std::fprintf(stderr, "pdbprep: interrupted; %s not read\n",
                     Counted(args.files.size() - done, "book", "books").c_str());
        return StoppedExit();
    }
    prog::InterruptHandled();
    return failed == 0 ? kExitSuccess : kExitFailure;
}
