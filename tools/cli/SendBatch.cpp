// tools/cli/SendBatch.cpp -- sending a shelf of files and saying what each send did.
//
// Divisions:
//   1. What a file holds before and after (and the dry run's copy)
//   2. Sending one file: warnings, the plug-in's call, what changed
//   3. Words and JSON for one file
//   4. Progress and the summary
//   5. DescribeResult and SendShelf
//
// What a send did is read off the file, not guessed from the status: its
// size and checksum before and after tell "prepared" from "already
// prepared", the layout read afterwards gives the counts, and a refused
// file's fault is named as `show` names it.
#include "tools/cli/SendBatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "error/HException.h"
#include "file/Checksum.h"
#include "file/HFile.h"
#include "file/Journal.h"
#include "memory/OwnedBlock.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"
#include "platform/os.h"
#include "plugin/SendPrepInfo.h"
#include "tools/text/Charset.h"
#include "tools/inspect/DbInspect.h"
#include "tools/inspect/DbReport.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TerminalText.h"

namespace {

// How much of a file is read at a time, for its checksum and its copy.
constexpr std::uint32_t kReadChunk = 64 * 1024;

// The prefix of the dry run's copies in the temporary folder: a copy left
// by a run that was killed is never taken for one of the plug-in's own
// scratch files, which are the only ones a journal's recovery removes.
constexpr const char kDryRunPrefix[] = "pdp";

// More files than this, and standard error a terminal: a progress line.
constexpr std::size_t kProgressMinFiles = 5;
// The progress line is cut to this width, so that it never wraps.
constexpr std::size_t kProgressWidth = 78;

// ---------------------------------------------------------------------------
// 1. What a file holds, before and after (and the dry run's copy)
// ---------------------------------------------------------------------------
//
// A book may be as large as its disk allows, and pdbprep stays small
// whatever it is sent: no file is ever held whole. A file is read through
// once, in pieces of kReadChunk bytes, for its size and checksum; its
// header, and after a send a PalmDOC book's record list and record 0's
// header, are read with the layout code.

// Runs `work`, which reads or writes through HFile, and answers 0 or the
// status of the failure it raised. The library's error records keep the
// first failure recorded in them until they are cleared, as every exported
// call clears them; each piece of work here is such a call of its own.
template <typename Work>
HStatus RunRaising(Work work) {
    ClearErrorRecords();
    try {
        work();
        return 0;
    } catch (HException* record) {
        return CaughtStatus(record);
    } catch (...) {
        return HERR_UNKNOWN_EXCEPTION;
    }
}

// What a prepared PalmDOC book holds, read off its layout: the size table's
// entries and the bookmark records after its text. Decoding the text again
// would double the cost of a send and tell nothing more.
struct BookCounts {
    Damage damage = Damage::None;  // what the layout shows; None when sound
    std::uint32_t tableEntries = 0;
    std::uint32_t bookmarks = 0;
};

// A file's content at one moment, read with the sharing the plug-in's
// header probe asks for; `status` is the failure when it could not be read.
struct FileSummary {
    HStatus status = 0;
    std::uint8_t header[kPdbHeaderSize] = {};  // a short file's missing bytes are zero
    Checksum content;                          // of every byte; its length is the size
    BookCounts counts;                         // of a PalmDOC book, when asked for

    bool Read() const { return status == 0; }

    // The database type as the dispatcher reads it, from bytes 60 to 63.
    std::uint32_t Type() const {
        PdbView view;
        view.header = header;
        return view.Type();
    }

    // The database name: the header's first 32 bytes up to their terminator.
    std::string Name() const {
        const std::uint8_t* name = header + kPdbNameOffset;
        const std::uint8_t* end = std::find(name, name + kPdbNameSize, std::uint8_t(0));
        return std::string(reinterpret_cast<const char*>(name), std::size_t(end - name));
    }
};

// Whether two summaries are of the same bytes: the same size and the same
// 64-bit checksum. Nothing a send writes is chosen to defeat the checksum. A
// preparation that changes a book either adds to it (a size table, bookmark
// records), and then the size tells, or rewrites a few words in place (a
// size table, byte 3 of record 0, a title and its flag), and then the change
// has to land on the same value by chance, about one time in 2^64; one byte
// changed always moves the value, as every power of the odd multiplier is
// odd. And all that hangs on the answer is a line's words: nothing is
// written on its strength.
bool SameContent(const FileSummary& before, const FileSummary& after) {
    return before.content.length == after.content.length &&
           before.content.value == after.content.value;
}

// The position ReadAllHeld is told of. Sizes here are 32 bits wide, and a
// file of 4 GB or more answers kSizeBeyondReach for its size: up to there a
// short count is still told from a failed read, beyond it a short count is
// taken for the end. The plug-in refuses such a file untouched anyway.
std::uint32_t PositionWithinReach(std::uint64_t position) {
    return std::uint32_t(std::min<std::uint64_t>(position, kSizeBeyondReach));
}

// Adds everything from the current position to the end of the file to
// `sum`, which covers what came before it.
void ChecksumRest(HFile& file, Checksum* sum) {
    std::vector<std::uint8_t> piece(kReadChunk);
    for (;;) {
        const std::uint32_t got =
            file.ReadAllHeld(piece.data(), kReadChunk, PositionWithinReach(sum->length));
        ChecksumAdd(sum, piece.data(), got);
        if (got < kReadChunk) return;
    }
}

// The counts of a PalmDOC book whose header is in `summary`, and the damage
// its layout shows, in the order the preparation checks it.
BookCounts CountBook(HFile& file, const FileSummary& summary) {
    BookCounts counts;
    if (summary.content.length > kMaxSeekOffset) {
        counts.damage = Damage::FileBeyondSeek;
        return counts;
    }
    const std::uint32_t fileSize = std::uint32_t(summary.content.length);
    counts.damage = PalmDocFileDamage(fileSize);
    if (counts.damage != Damage::None) return counts;
    PdbView view;
    view.fileSize = fileSize;
    view.header = summary.header;
    view.listCount = PdbRecordCount(summary.header);
    counts.damage = PalmDocListDamage(fileSize, view.listCount);
    if (counts.damage != Damage::None) return counts;
    if (view.listCount == 0) {
        counts.damage = Damage::NoRecord0;
        return counts;
    }

    file.Seek(std::int32_t(kPdbHeaderSize), kSeekFromStart);
    BlockHandle handle = nullptr;
    const HStatus status = ReadRecordList(file, view.listCount, &handle, nullptr);
    const OwnedBlock list(handle);
    const LockedBytes entries(list);
    if (status != 0 || !entries.Held()) ThrowError(HERR_NO_MEMORY, "No memory for the record list");
    view.entriesHeld = view.listCount;
    view.entries = entries.Get();
    counts.damage = PalmDocRecordDamage(view);
    if (counts.damage != Damage::None) return counts;

    PalmDocRecord0 record0;
    record0.length = view.End(0) - view.Offset(0);
    if (record0.length < kPalmDocHeaderSize) {
        counts.damage = Damage::Record0ShorterThanPalmDocHeader;
        return counts;
    }
    std::uint8_t docHeader[kPalmDocHeaderSize];
    file.Seek(std::int32_t(view.Offset(0)), kSeekFromStart);
    file.ReadExactly(docHeader, kPalmDocHeaderSize);
    record0.textRecordCount =
        std::int32_t(std::int16_t(ReadBE16(docHeader + kDocRecordCountOffset)));
    counts.damage = PalmDocTextCountDamage(view, record0);
    if (counts.damage != Damage::None) return counts;

    counts.tableEntries = (record0.length - kPalmDocHeaderSize) / kSizeEntrySize;
    for (std::int32_t i = record0.textRecordCount + 1; i < view.listCount; ++i)
        if (view.End(i) - view.Offset(i) == kBookmarkRecordSize) ++counts.bookmarks;
    return counts;
}

// Reads the file at `path` through once: its header and the checksum of
// every byte and, with `countBook`, a PalmDOC book's counts.
FileSummary SummarizeFile(const std::string& path, bool countBook) {
    FileSummary summary;
    summary.status = RunRaising([&] {
        HFile file;
        file.SetPath(path.c_str());
        file.Open(kOpenReadShared);
        const std::uint32_t headerBytes = ReadPdbHeader(file, summary.header);
        summary.content = ChecksumOf(summary.header, headerBytes);
        if (headerBytes == kPdbHeaderSize) ChecksumRest(file, &summary.content);
        if (countBook && summary.Type() == kTypeTEXt) summary.counts = CountBook(file, summary);
    });
    if (summary.Read()) return summary;
    // What was read of a file that failed part-way stands for nothing.
    FileSummary failed;
    failed.status = summary.status;
    return failed;
}

// Opening the file as a preparation does, for reading and writing with no
// sharing, and closing it again at once: 0, or why it cannot be had.
HStatus CheckWritable(const std::string& path) {
    return RunRaising([&] {
        HFile file;
        file.SetPath(path.c_str());
        file.Open(kOpenReadWriteExclusive);
    });
}

// Removes a dry run's copy. A copy that cannot be removed is left: nobody
// is waiting for the reason.
void RemoveCopy(const std::string& copy) {
    RunRaising([&] {
        HFile file;
        file.SetPath(copy.c_str());
        file.Delete();
    });
}

// Copies the file at `path`, a piece at a time, to `copy`, which exists and
// is empty.
void CopyInPieces(const std::string& path, const std::string& copy) {
    HFile source;
    source.SetPath(path.c_str());
    source.Open(kOpenReadShared);
    HFile destination;
    destination.SetPath(copy.c_str());
    destination.Open(kOpenReadWriteExclusive);
    std::vector<std::uint8_t> piece(kReadChunk);
    std::uint64_t done = 0;
    for (;;) {
        const std::uint32_t got =
            source.ReadAllHeld(piece.data(), kReadChunk, PositionWithinReach(done));
        // A write that comes up short names the system's error, or a full
        // disk where there was none.
        destination.Write(piece.data(), got);
        done += got;
        if (got < kReadChunk) return;
    }
}

// A copy of the file at `path` under a fresh name in the temporary folder,
// for the dry run. Returns 0 with the copy's path, or the status of the
// failure (and then no copy is left).
HStatus MakeDryRunCopy(const std::string& path, std::string* copy) {
    char folder[kPathSize];
    char name[kPathSize];
    std::uint32_t length = os::GetTempPath(sizeof folder, folder);
    if (length == 0) return HERR_FROM_OS(os::GetLastError());
    if (length >= sizeof folder) return HERR_FROM_OS(os::kErrorFilenameExcedRange);
    // The system picks the name and makes the file, empty.
    if (os::GetTempFileName(folder, kDryRunPrefix, 0, name) == 0)
        return HERR_FROM_OS(os::GetLastError());
    *copy = name;
    const HStatus status = RunRaising([&] { CopyInPieces(path, *copy); });
    if (status != 0) RemoveCopy(*copy);
    return status;
}

// ---------------------------------------------------------------------------
// 2. Sending one file
// ---------------------------------------------------------------------------

std::string JoinedOptions(const SendSettings& settings) {
    std::string options;
    auto add = [&options](const char* option) {
        options += options.empty() ? "" : ", ";
        options += option;
    };
    if (settings.hasTitle) add("--title");
    if (settings.titleFromName) add("--title-from-name");
    if (settings.hasFlag) add("--flag");
    return options;
}

void KeepText(void* context, const char* text) { *static_cast<std::string*>(context) = text; }

// A path as the file calls take it, in UTF-8 for the terminal and JSON.
std::string PathInUtf8(const std::string& path) {
    std::string utf8;
    return os::PathToUtf8(path.c_str(), KeepText, &utf8) ? utf8 : path;
}

void Warn(FileReport* report, const std::string& text) {
    std::fprintf(stderr, "pdbprep: warning: %s\n", TerminalUtf8Text(text).c_str());
    std::fflush(stderr);
    report->warnings.push_back(text);
}

// What the send is about to do that the user may not expect, said before
// it is done.
void WarnBeforeSending(const SendSettings& settings, std::uint32_t type, FileReport* report) {
    if (type == kTypeRCH1 && !settings.hasTitle && !settings.titleFromName) {
        std::string what = settings.hasFlag ? "the send empties its title"
                                            : "the send empties its title and clears its flag";
        Warn(report, report->shownPath + " is a titled document and no --title was given: " + what +
                         ", as a host without a send descriptor does");
    } else if (type != kTypeRCH1 && settings.single && settings.Descriptor()) {
        Warn(report, report->shownPath + " is not a titled document: " + JoinedOptions(settings) +
                         " only change titled documents");
    }
}

// A preparation of this file was cut off half-way, and the journal it left
// will have the plug-in put the original back before it prepares it.
bool InterruptedPreparationFound(const std::string& path) {
    JournalLook beside;
    JournalLook inTemp;
    LookForJournals(path.c_str(), &beside, &inTemp);
    return beside.finding == JournalFinding::InBetween ||
           inTemp.finding == JournalFinding::InBetween;
}

HStatus CallPlugin(const std::string& path, const SendSettings& settings, const std::string& name,
                   const PreparationCalls& calls) {
    if (!settings.Descriptor()) return calls.prepare(path.c_str(), 0, "");
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = kSendPrepInfoSize;
    const std::string& title = settings.titleFromName ? name : settings.title;
    std::memcpy(info.title, title.data(), std::min(title.size(), kTitleSize - 1));
    info.flag = settings.flag;
    return calls.prepareEx(path.c_str(), &info);
}

// The temporary folder as the plug-in asks for it, and a scratch name in it
// as the plug-in makes one (the system picks the name and makes the file).
constexpr std::uint32_t kTempFolderBufferSize = 260;
constexpr char kScratchPrefix[] = "$QK";
constexpr std::uint32_t kTempUniqueBySystem = 0;

// The temporary folder; empty when the system names none that fits.
std::string TemporaryFolder() {
    char folder[kTempFolderBufferSize];
    const std::uint32_t length = os::GetTempPath(kTempFolderBufferSize, folder);
    if (length == 0 || length >= kTempFolderBufferSize) return "";
    return folder;
}

// Whether a scratch file can be made in `folder` now: 0, or HERR_FROM_OS of
// the system's reason. The file made is removed again at once.
HStatus TryScratchFile(const std::string& folder) {
    char name[kTempFolderBufferSize];
    if (os::GetTempFileName(folder.c_str(), kScratchPrefix, kTempUniqueBySystem, name) == 0)
        return HERR_FROM_OS(os::GetLastError());
    os::DeleteFile(name);
    return 0;
}

// A PalmDOC preparation writes in two places, the database and its scratch
// files in the temporary folder, and a system error from either comes back
// as nothing but the error. When the temporary folder refuses a scratch
// file now for the same reason, it is what failed; a full disk can be
// either place.
std::string TemporaryFolderNote(HStatus status) {
    if ((status & kOsFamilyMask) != kOsFamily) return "";
    const std::string folder = TemporaryFolder();
    if (folder.empty()) return "";
    if (TryScratchFile(folder) == status)
        return ": the temporary folder " + folder + " cannot take the scratch files";
    if (status == HERR_FROM_OS(os::kErrorDiskFull))
        return " (on the database's disk or in the temporary folder " + folder + ")";
    return "";
}

// The first fault of a database the plug-in refused as damaged, as `show`
// names it.
std::string FirstFault(const std::string& path) {
    DatabaseView view;
    if (InspectDatabase(path, &view) != 0 || view.faults.empty()) return std::string();
    return view.faults.front();
}

// The type the send went by: the file's before it, or after it when it could
// not be read before.
std::uint32_t TypeSent(const FileSummary& before, const FileSummary& after) {
    return before.Read() ? before.Type() : after.Type();
}

bool IsPalmDoc(const FileSummary& before, const FileSummary& after) {
    return TypeSent(before, after) == kTypeTEXt;
}

// Sorts out what the send did from the file before and after it.
void Classify(const FileSummary& before, const FileSummary& after, const std::string& target,
              FileReport* report) {
    report->unchangedKnown = (before.Read() && after.Read()) || (!before.Read() && !after.Read());
    report->unchanged = report->unchangedKnown && SameContent(before, after);
    if (report->status != 0) {
        bool damaged = report->status == HERR_BAD_DATABASE;
        report->result = damaged ? SendResult::Damaged : SendResult::Failed;
        if (damaged)
            report->fault = FirstFault(target);
        else
            report->temporaryFolderNote = TemporaryFolderNote(report->status);
        return;
    }
    if (IsPalmDoc(before, after)) {
        if (report->unchanged) {
            report->result = SendResult::AlreadyPrepared;
            return;
        }
        report->result = SendResult::Prepared;
        report->tableEntries = after.counts.tableEntries;
        report->bookmarks = after.counts.bookmarks;
        // The plug-in said it succeeded; a book that does not read back
        // sound is worth knowing about.
        Damage damage = after.Read() ? after.counts.damage : Damage::None;
        if (damage != Damage::None)
            Warn(report, report->shownPath + " reads back damaged: " + DamageText(damage));
    } else if (TypeSent(before, after) == kTypeRCH1) {
        report->result = SendResult::TitleSet;
    } else {
        report->result = SendResult::NotABook;
    }
}

FileReport SendFile(const ShelfEntry& entry, const SendSettings& settings,
                    const PreparationCalls& calls) {
    FileReport report;
    report.path = entry.path;
    report.dryRun = settings.dryRun;
    report.shownPath = PathInUtf8(entry.path);
    if (entry.folderFailure != 0) {
        report.status = entry.folderFailure;
        report.result = SendResult::Failed;
        report.unchangedKnown = report.unchanged = true;
        return report;
    }

    const FileSummary before = SummarizeFile(entry.path, false);
    report.titled = before.Type() == kTypeRCH1;
    WarnBeforeSending(settings, before.Type(), &report);
    bool interrupted = InterruptedPreparationFound(entry.path);
    // A copy elsewhere would not meet the journal, and its bytes are neither
    // the book nor its preparation: say what the send will do instead.
    if (interrupted && settings.dryRun) {
        report.result = SendResult::Recovered;
        report.status = 0;
        report.unchangedKnown = report.unchanged = true;
        return report;
    }

    // The dry run prepares a copy; the original is only read, and opened
    // as the preparation would open it, to learn whether it could be.
    std::string target = entry.path;
    if (settings.dryRun) {
        report.status = before.status;
        if (report.status == 0) report.status = MakeDryRunCopy(entry.path, &target);
        if (report.status != 0) {
            report.result = SendResult::Failed;
            report.unchangedKnown = report.unchanged = true;
            return report;
        }
    }

    report.status = CallPlugin(target, settings, before.Name(), calls);

    // Another program holds the file, so the plug-in never had it. Reading
    // it now would only stand in the way of whoever does.
    if (report.status == HERR_FROM_OS(os::kErrorSharingViolation) ||
        report.status == HERR_FROM_OS(os::kErrorLockViolation)) {
        report.result = SendResult::Failed;
        report.unchangedKnown = report.unchanged = true;
        if (settings.dryRun) RemoveCopy(target);
        return report;
    }

    // Only a book the plug-in has just prepared has counts to tell; a type
    // read after the send stands in only where none could be read before.
    const bool countBook = report.status == 0 && (!before.Read() || before.Type() == kTypeTEXt);
    const FileSummary after = SummarizeFile(target, countBook);
    Classify(before, after, target, &report);
    if (interrupted && report.status == 0) report.result = SendResult::Recovered;

    if (settings.dryRun) {
        RemoveCopy(target);
        std::uint32_t type = before.Type();
        bool writes = type == kTypeTEXt || type == kTypeRCH1;
        HStatus access = writes ? CheckWritable(entry.path) : 0;
        if (access != 0) {
            report.status = access;
            report.result = SendResult::Failed;
        }
        // Whatever the copy went through, the original is as it was.
        report.unchangedKnown = report.unchanged = true;
    }
    return report;
}

// ---------------------------------------------------------------------------
// 3. Words and JSON
// ---------------------------------------------------------------------------

std::string Counted(std::uint32_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* ResultName(SendResult result) {
    switch (result) {
        case SendResult::Prepared:
            return "prepared";
        case SendResult::Recovered:
            return "recovered";
        case SendResult::AlreadyPrepared:
            return "already-prepared";
        case SendResult::TitleSet:
            return "title-set";
        case SendResult::NotABook:
            return "not-a-book";
        case SendResult::Damaged:
            return "damaged";
        case SendResult::Failed:
            return "failed";
    }
    return "failed";
}

bool IsFailure(SendResult result) {
    return result == SendResult::Damaged || result == SendResult::Failed;
}

bool IsUnchanged(SendResult result) {
    return result == SendResult::AlreadyPrepared || result == SendResult::NotABook;
}

std::string FileLine(const FileReport& report, const SendSettings& settings) {
    std::string line = report.shownPath + ": " + DescribeResult(report);
    // A lone send shows its status value; scripts read it.
    if (settings.single && report.result != SendResult::Failed)
        line += " (" + DescribeStatus(report.status) + ")";
    return line;
}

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
    json.BoolOrNull(report.unchangedKnown, report.unchanged);
    json.Key("fault");
    if (report.fault.empty())
        json.Null();
    else
        json.String(report.fault);
    json.Key("dryRun");
    json.Bool(settings.dryRun);
    json.Key("warnings");
    json.BeginArray();
    for (const std::string& warning : report.warnings) json.String(warning);
    json.EndArray();
    json.EndObject();
    return json.Text();
}

// ---------------------------------------------------------------------------
// 4. Progress and the summary
// ---------------------------------------------------------------------------

// Safe UTF-8 cut to at most `columns` columns, between two characters.
std::string CutToWidth(const std::string& utf8, std::size_t columns) {
    std::string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t codePoint = 0;
        std::size_t length = NextUtf8(utf8, at, &codePoint);
        if (length == 0) length = 1;
        std::string next = utf8.substr(at, length);
        if (TerminalWidth(out + next) > columns) break;
        out += next;
        at += length;
    }
    return out;
}

// One line on standard error, rewritten in place: files done of the total
// and the one in hand. Cleared before any other line is printed.
class Progress {
public:
    explicit Progress(bool enabled) : enabled(enabled) {}

    void Show(std::size_t done, std::size_t total, const std::string& path) {
        if (!enabled) return;
        std::string text =
            std::to_string(done) + "/" + std::to_string(total) + "  " + TerminalUtf8Text(path);
        if (TerminalWidth(text) > kProgressWidth)
            text = CutToWidth(text, kProgressWidth - 3) + "...";
        Clear();
        std::fprintf(stderr, "%s", text.c_str());
        std::fflush(stderr);
        shown = TerminalWidth(text);
    }

    void Clear() {
        if (!enabled || shown == 0) return;
        std::fprintf(stderr, "\r%s\r", std::string(shown, ' ').c_str());
        std::fflush(stderr);
        shown = 0;
    }

private:
    bool enabled;
    std::size_t shown = 0;
};

struct Tally {
    std::size_t files = 0;
    std::size_t prepared = 0;
    std::size_t unchanged = 0;
    std::size_t failed = 0;
    bool titled = false;  // a titled document was among the files

    void Count(const FileReport& report) {
        ++files;
        if (IsFailure(report.result))
            ++failed;
        else if (IsUnchanged(report.result))
            ++unchanged;
        else
            ++prepared;
        if (report.titled) titled = true;
    }
};

std::string SummaryLine(const Tally& tally, std::size_t total, bool interrupted, bool dryRun) {
    std::string line = "summary: " + Counted(std::uint32_t(tally.files), "file", "files") + ", " +
                       std::to_string(tally.prepared) + " prepared, " +
                       std::to_string(tally.unchanged) + " unchanged, " +
                       std::to_string(tally.failed) + " failed";
    if (interrupted)
        line += "; interrupted, " + Counted(std::uint32_t(total - tally.files), "file", "files") +
                " not sent";
    if (dryRun) line += " (dry run: every file left as it was)";
    return line;
}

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

void PrintReport(const FileReport& report, const SendSettings& settings) {
    if (settings.json) {
        std::fputs(FileJson(report, settings).c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    // Paths and faults may hold anything; the terminal gets them escaped.
    std::string line = TerminalUtf8Text(FileLine(report, settings));
    // A failure goes where errors go, the rest with the report.
    if (IsFailure(report.result)) {
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: %s\n", line.c_str());
        std::fflush(stderr);
    } else {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. DescribeResult and SendShelf
// ---------------------------------------------------------------------------

std::string DescribeResult(const FileReport& report) {
    const char* unchanged = report.unchangedKnown && !report.unchanged
                                ? ", and the file is not as it was"
                                : (report.unchangedKnown ? ", unchanged" : "");
    switch (report.result) {
        case SendResult::Prepared:
            return "prepared: size table of " + Counted(report.tableEntries, "entry", "entries") +
                   ", " + Counted(report.bookmarks, "bookmark", "bookmarks");
        case SendResult::Recovered:
            return report.dryRun ? "an interrupted preparation would be put back, then prepared"
                                 : "an interrupted preparation was put back, then prepared";
        case SendResult::AlreadyPrepared:
            return "already prepared, unchanged";
        case SendResult::TitleSet:
            return "titled document: title and flag set";
        case SendResult::NotABook:
            return "not a PalmDOC book or titled document, unchanged";
        case SendResult::Damaged:
            return "damaged: " + (report.fault.empty() ? StatusText(report.status) : report.fault) +
                   unchanged;
        case SendResult::Failed:
            return "failed: " + DescribeStatus(report.status) + report.temporaryFolderNote +
                   unchanged;
    }
    return "failed";
}

int SendShelf(const Shelf& shelf, const SendSettings& settings, const PreparationCalls& calls) {
    std::size_t total = shelf.entries.size();
    Progress progress(!settings.json && total > kProgressMinFiles &&
                      os::IsTerminal(os::kStandardError));
    // Ctrl-C lets the file in hand finish; the loop stops before the next.
    os::DeferInterrupts();
    Tally tally;
    bool interrupted = false;
    for (std::size_t i = 0; i < total; ++i) {
        if (os::InterruptRequested()) {
            interrupted = true;
            break;
        }
        progress.Show(i, total, PathInUtf8(shelf.entries[i].path));
        FileReport report = SendFile(shelf.entries[i], settings, calls);
        progress.Clear();
        PrintReport(report, settings);
        tally.Count(report);
    }
    progress.Clear();

    if (!settings.single && !tally.titled && settings.Descriptor() && tally.files > 0)
        std::fprintf(stderr,
                     "pdbprep: warning: %s given, but none of the files sent is a "
                     "titled document\n",
                     JoinedOptions(settings).c_str());
    // Scripts reading JSON always get the summary; a lone file's words
    // stand alone, as they always have.
    if (settings.json || !settings.single) {
        std::string summary = settings.json
                                  ? SummaryJson(tally, total, interrupted, settings.dryRun)
                                  : SummaryLine(tally, total, interrupted, settings.dryRun) + "\n";
        std::fputs(summary.c_str(), stdout);
        std::fflush(stdout);
    }
    if (interrupted) return kExitInterrupted;
    return tally.failed == 0 ? 0 : 1;
}
