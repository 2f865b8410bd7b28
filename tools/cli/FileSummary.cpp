// tools/cli/FileSummary.cpp -- what a file holds before and after a send, and the dry run's copy.
//
// Divisions:
//   1. Running a piece of work as a call of its own
//   2. Reading a file through: its summary and a book's counts
//   3. The dry run's copy and the checks around it
//
// A book may be as large as its disk allows, and pdbprep stays small
// whatever it is sent: no file is ever held whole. A file is read through
// once, in pieces of kReadChunk bytes, for its size and checksum; its
// header, and after a send a PalmDOC book's record list and record 0's
// header, are read with the layout code.
#include "tools/cli/FileSummary.h"

#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/Scratch.h"
#include "memory/OwnedBlock.h"
#include "pdb/PalmDocLayout.h"

namespace {

// How much of a file is read at a time, for its checksum and its copy.
constexpr std::uint32_t kReadChunk = 64 * 1024;

// The prefix of the dry run's copies in the temporary folder: a copy left
// by a run that was killed is never taken for one of the plug-in's own
// scratch files, which are the only ones a journal's recovery removes.
constexpr const char kDryRunPrefix[] = "pdp";

// ---------------------------------------------------------------------------
// 1. Running a piece of work as a call of its own
// ---------------------------------------------------------------------------

// Runs `work`, which reads or writes through HFile and raises its failures
// as HFile does, and answers 0 or the status of the failure it raised. The
// library's error records keep the first failure recorded in them until
// they are cleared, as every exported call clears them; each piece of work
// here is such a call of its own.
template <typename Work>
HStatus StatusOfWork(Work work) {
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

}  // namespace

// ---------------------------------------------------------------------------
// 2. Reading a file through: its summary and a book's counts
// ---------------------------------------------------------------------------

// Two summaries are of the same bytes when they have the same size and the
// same 64-bit checksum. Nothing a send writes is chosen to defeat the
// checksum. A preparation that changes a book either adds to it (a size
// table, bookmark records), and then the size tells, or rewrites a few words
// in place (a size table, byte 3 of record 0, a title and its flag), and then
// the change has to land on the same value by chance, about one time in
// 2^64; one byte changed always moves the value, as every power of the odd
// multiplier is odd. And all that hangs on the answer is a line's words:
// nothing is written on its strength.
bool SameContent(const FileSummary& before, const FileSummary& after) {
    return before.content.length == after.content.length &&
           before.content.value == after.content.value;
}

namespace {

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
    record0.textRecordCount = DocTextRecordCount(docHeader);
    counts.damage = PalmDocTextCountDamage(view, record0);
    if (counts.damage != Damage::None) return counts;

    counts.tableEntries = (record0.length - kPalmDocHeaderSize) / kSizeEntrySize;
    counts.listFull = view.listCount == kMaxRecords;
    for (std::int32_t i = record0.textRecordCount + 1; i < view.listCount; ++i) {
        if (view.End(i) - view.Offset(i) == kBookmarkRecordSize) {
            ++counts.bookmarks;
            // A name that fills its field, or nearly (one cut before a
            // character of two bytes), may have been cut to fit.
            std::uint8_t name[kBookmarkRecordNameSize];
            file.Seek(std::int32_t(view.Offset(i)), kSeekFromStart);
            file.ReadExactly(name, kBookmarkRecordNameSize);
            const std::size_t length = std::size_t(
                std::find(name, name + kBookmarkRecordNameSize, std::uint8_t(0)) - name);
            if (length + 2 >= kBookmarkRecordNameSize) ++counts.fullNames;
        }
    }
    return counts;
}

}  // namespace

// Reads the file at `path` through once: its header and the checksum of
// every byte and, with `countBook`, a PalmDOC book's counts.
FileSummary SummarizeFile(const std::string& path, bool countBook) {
    FileSummary summary;
    summary.status = StatusOfWork([&] {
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

// ---------------------------------------------------------------------------
// 3. The dry run's copy and the checks around it
// ---------------------------------------------------------------------------

// Opening the file as a preparation does, for reading and writing with no
// sharing, and closing it again at once: 0, or why it cannot be had.
HStatus CheckWritable(const std::string& path) {
    return StatusOfWork([&] {
        HFile file;
        file.SetPath(path.c_str());
        file.Open(kOpenReadWriteExclusive);
    });
}

// Removes a dry run's copy. A copy that cannot be removed is left: nobody
// is waiting for the reason.
void RemoveCopy(const std::string& copy) {
    StatusOfWork([&] {
        HFile file;
        file.SetPath(copy.c_str());
        file.Delete();
    });
}

namespace {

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

}  // namespace

// A copy of the file at `path` under a fresh name in the temporary folder,
// for the dry run. Returns 0 with the copy's path, or the status of the
// failure (and then no copy is left).
HStatus MakeDryRunCopy(const std::string& path, std::string* copy) {
    char name[kPathSize];
    // The system picks the name and makes the file, empty.
    const HStatus made = MakeScratchFile(kDryRunPrefix, name);
    if (made != 0) return made;
    *copy = name;
    const HStatus status = StatusOfWork([&] { CopyInPieces(path, *copy); });
    if (status != 0) RemoveCopy(*copy);
    return status;
}
