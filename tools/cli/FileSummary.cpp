// tools/cli/FileSummary.cpp -- what a file holds before and after a send, and the dry run's copy.
//
// Divisions:
//   1. Running a piece of work as a call of its own
//   2. A file's summary: its size, the parts a send can change, a book's counts
//   3. The dry run's copy and the checks around it
//
// A book may be as large as its disk allows, and pdbprep stays small
// whatever it is sent: no file is ever held whole, and none is read through
// to tell what a send did. Its size, its header, record list, record 0 and
// a titled document's block are read with the layout code, and after a send
// a PalmDOC book's bookmark records for the counts; only the dry run's copy
// reads a file through, in pieces of kReadChunk bytes.
#include "tools/cli/FileSummary.h"

#include <memory>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/Scratch.h"
#include "memory/OwnedBlock.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PalmDocReader.h"
#include "pdb/TitledLayout.h"
#include "tools/inspect/NearMiss.h"

namespace {

// How much of a file is read at a time, for its checksum and its copy.
constexpr std::uint32_t kReadChunk = 64 * 1024;

// Bookmarks whose names fill their field looked up in the text, at most.
constexpr std::uint32_t kNamesLookedUp = 16;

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
// 2. A file's summary: its size, the parts a send can change, a book's counts
// ---------------------------------------------------------------------------

// A send wrote nothing when no journal was there before it (recovery would
// have put the original back) or stayed after it (a run whose undo failed,
// or that met another writer, leaves its journal and may have written
// anywhere), and the size and the parts are what they were. The plug-in
// writes nothing else: a PalmDOC preparation that finishes always adds to
// the file (a size table, bookmark records), so the size tells; one that
// fails is put back whole from its journal or leaves it; a titled update
// rewrites record 0's head and the block in place, which the parts cover.
// The parts are compared by a 64-bit checksum: a change made in place must
// land on the same value by chance, about one time in 2^64 (one byte
// changed always moves it, as every power of the odd multiplier is odd),
// and all that hangs on the answer is a line's words: nothing is written on
// its strength.
bool SendLeftUnchanged(const FileSummary& before, const FileSummary& after, bool journalBefore,
                       bool journalAfter) {
    return !journalBefore && !journalAfter && before.size == after.size &&
           before.parts.length == after.parts.length && before.parts.value == after.parts.value;
}

namespace {

// The position ReadAllHeld is told of. Sizes here are 32 bits wide, and a
// file of 4 GB or more answers kSizeBeyondReach for its size: up to there a
// short count is still told from a failed read, beyond it a short count is
// taken for the end. The plug-in refuses such a file untouched anyway.
std::uint32_t PositionWithinReach(std::uint64_t position) {
    return std::uint32_t(std::min<std::uint64_t>(position, kSizeBeyondReach));
}

// Adds the `length` bytes at `offset` to `sum`, as far as the file holds
// them, a piece at a time.
void ChecksumRange(HFile& file, std::uint32_t offset, std::uint32_t length,
                   std::vector<std::uint8_t>& piece, Checksum* sum) {
    file.Seek(std::int32_t(offset), kSeekFromStart);
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t want = std::min<std::uint32_t>(kReadChunk, length - done);
        const std::uint32_t got = file.ReadAllHeld(piece.data(), want, offset + done);
        ChecksumAdd(sum, piece.data(), got);
        done += got;
        if (got < want) return;
    }
}

// The parts of the file a send can change in place, after the header
// already in `sum`: the record list, record 0 (its head, and a table behind
// it) and a titled document's block, each as far as the file holds it and
// as the header and the list place it. A file whose header or list does not
// hold together is a file the plug-in refuses untouched.
void ChecksumParts(HFile& file, const FileSummary& summary, Checksum* sum) {
    const std::int32_t count = PdbRecordCount(summary.header);
    std::vector<std::uint8_t> piece(kReadChunk);
    const std::uint64_t listEnd =
        kPdbHeaderSize + std::uint64_t(kPdbRecordEntrySize) * std::uint32_t(count > 0 ? count : 0);
    if (count > 0 && listEnd <= summary.size) {
        std::vector<std::uint8_t> list(std::uint32_t(count) * kPdbRecordEntrySize);
        file.Seek(std::int32_t(kPdbHeaderSize), kSeekFromStart);
        file.ReadExactly(list.data(), std::uint32_t(list.size()));
        ChecksumAdd(sum, list.data(), std::uint32_t(list.size()));
        const std::uint32_t record0 = ReadBE32(list.data() + kEntryOffsetOffset);
        const std::uint32_t end =
            count > 1 ? ReadBE32(list.data() + kPdbRecordEntrySize + kEntryOffsetOffset)
                      : summary.size;
        if (record0 < end && end <= summary.size)
            ChecksumRange(file, record0, end - record0, piece, sum);
    }
    const std::uint32_t block = ReadBE32(summary.header + kPdbAppInfoIdOffset);
    if (summary.Type() == kTypeRCH1 && block > kNoAppInfoBelowOrAt && block < summary.size) {
        ChecksumRange(file, block, std::min(kAppInfoMaxSize, summary.size - block), piece, sum);
    }
}

// The text of a prepared book at a position, from its size table: the
// record that holds it read and expanded on its own, the one before kept.
// Bookmarks come in the order of their positions, so the table is walked
// on from where the last one lay; the buffers are had once.
class TextAtPositions {
public:
    TextAtPositions(HFile& file, const PalmDocReader& reader, const std::uint8_t* entries,
                    const std::vector<std::uint8_t>& table)
        : file(file),
          reader(reader),
          entries(entries),
          table(table),
          stored(kRecordBufferSize),
          text(kRecordBufferSize) {}

    // The byte of the text at `position`; false where the text ends there,
    // the table does not reach or the record cannot be had.
    bool ByteAt(std::uint32_t position, std::uint8_t* byte) {
        const PalmDocRecord0& record0 = reader.Record0();
        if (position < start) {
            record = 1;
            start = 0;
        }
        for (; record <= record0.textRecordCount; ++record) {
            const std::uint32_t index = std::uint32_t(record - 1) * kSizeEntrySize;
            if (index + kSizeEntrySize > table.size()) return false;
            const std::uint32_t length = ReadBE16(table.data() + index);
            if (position < start + length) {
                const std::uint32_t at = std::uint32_t(position - start);
                if (!Expand(record, at, record0.compression) || at >= produced) return false;
                *byte = text[at];
                return true;
            }
            start += length;
        }
        return false;
    }

private:
    // Record k's text up to `at` at least: the record in hand may serve the
    // next bookmark too.
    bool Expand(std::int32_t k, std::uint32_t at, std::uint16_t compression) {
        if (k == held && at < produced) return true;
        const PdbView view = reader.View(entries);
        const std::uint32_t length = view.End(k) - view.Offset(k);  // the walk checked it
        file.Seek(std::int32_t(view.Offset(k)), kSeekFromStart);
        if (length > 0) file.ReadExactly(stored.data(), length);
        held = k;
        produced = 0;
        if (compression != kCompressionPalmDoc) {
            std::copy_n(stored.begin(), length, text.begin());
            produced = length;
            return true;
        }
        if (ExpandRecordStart(stored.data(), length, text.data(), at, &produced) != 0) {
            produced = 0;
            return false;
        }
        return true;
    }

    HFile& file;
    const PalmDocReader& reader;
    const std::uint8_t* entries;
    const std::vector<std::uint8_t>& table;
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> text;
    std::int32_t held = 0;
    std::uint32_t produced = 0;  // bytes of `text` that hold record `held`'s text
    std::int32_t record = 1;     // the record the walk of the table stands at
    std::uint64_t start = 0;     // where its text starts
};

bool IsNameEnd(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r'; }

// The last text records, where the end declares a marker or nearly does:
// its near miss, and whether it declares one.
void LookAtTheEnd(HFile& file, const PalmDocReader& reader, const std::uint8_t* entries,
                  BookCounts* counts) {
    class FromFile : public RecordSource {
    public:
        explicit FromFile(HFile& file) : file(file) {}
        const std::uint8_t* RecordBytes(std::uint32_t offset, std::uint32_t length) override {
            bytes.resize(length);
            file.Seek(std::int32_t(offset), kSeekFromStart);
            if (length > 0) file.ReadExactly(bytes.data(), length);
            return bytes.data();
        }

    private:
        HFile& file;
        std::vector<std::uint8_t> bytes;
    } records(file);
    std::vector<std::uint8_t> output(kRecordBufferSize);
    std::unique_ptr<TextTail> tail(new TextTail);
    if (ReadTextTail(records, reader, entries, output.data(), kLongestTailReach, tail.get()) != 0 ||
        tail->damageInSendsLook)
        return;
    char marker[kMarkerBufferSize] = {};
    std::uint32_t fromEnd = kNoDeclaration;
    counts->markerDeclared =
        FindDeclarationInTail(tail->DeclarationStart(), tail->DeclarationReach(), marker,
                              &fromEnd) == MarkerDeclaration::Declared;
    if (!counts->markerDeclared) counts->nearMiss = NearMissOfDeclaration(*tail);
}

// The counts of a PalmDOC book whose header is in `summary`, the damage its
// layout shows (as the one reader walks it, pdb/PalmDocReader.h), and what
// the warnings after a send need: the names that fill their field looked up
// in the text, and the end of a text that got no bookmarks.
BookCounts CountBook(HFile& file, const FileSummary& summary) {
    BookCounts counts;
    if (summary.size > kMaxSeekOffset) {
        counts.damage = Damage::FileBeyondSeek;
        return counts;
    }
    PalmDocLayoutRead read;
    if (ReadPalmDocLayout(file, summary.size, &read) != 0)
        ThrowError(HERR_NO_MEMORY, "No memory for the record list");
    const PalmDocReader& reader = read.reader;
    counts.damage = reader.FirstDamage().damage;
    if (counts.damage == Damage::None && reader.ListCount() == 0) counts.damage = Damage::NoRecord0;
    if (counts.damage != Damage::None) return counts;
    const LockedBytes entries(read.list);
    if (!entries.Held()) ThrowError(HERR_NO_MEMORY, "No memory for the record list");
    const PdbView view = reader.View(entries.Get());
    const PalmDocRecord0& record0 = reader.Record0();

    counts.tableEntries = reader.TableEntriesHeld();
    counts.listFull = reader.ListFull();
    counts.scansBookmarks = reader.WhatASendAdds().scansBookmarks;
    std::vector<std::uint8_t> table(std::min<std::uint32_t>(
        counts.tableEntries * kSizeEntrySize,
        std::uint32_t(std::max(record0.textRecordCount, 0)) * kSizeEntrySize));
    if (!table.empty()) {
        file.Seek(std::int32_t(view.Offset(0) + kPalmDocHeaderSize), kSeekFromStart);
        file.ReadExactly(table.data(), std::uint32_t(table.size()));
    }
    TextAtPositions text(file, reader, entries.Get(), table);
    // The bookmark records lie one after another behind the text: they are
    // read a piece at a time, not with a read each.
    std::vector<std::uint8_t> piece(kReadChunk);
    std::uint32_t pieceStart = 0;
    std::uint32_t pieceLength = 0;
    for (std::int32_t i = record0.textRecordCount + 1; i < view.listCount; ++i) {
        if (view.End(i) - view.Offset(i) != kBookmarkRecordSize) continue;
        ++counts.bookmarks;
        const std::uint32_t at = view.Offset(i);  // the record lies inside the file
        if (at < pieceStart || at - pieceStart + kBookmarkRecordSize > pieceLength) {
            pieceStart = at;
            pieceLength = std::min(kReadChunk, summary.size - at);
            file.Seek(std::int32_t(at), kSeekFromStart);
            file.ReadExactly(piece.data(), pieceLength);
        }
        // A name that fills its field, or nearly (one cut before a
        // character of two bytes), may have been cut to fit: it was when
        // the text goes on past it with no end of a name.
        const std::uint8_t* name = piece.data() + (at - pieceStart);
        const std::size_t length =
            std::size_t(std::find(name, name + kBookmarkRecordNameSize, std::uint8_t(0)) - name);
        if (length + 2 < kBookmarkRecordNameSize) continue;
        ++counts.fullNames;
        // The first few tell whether names were cut, at a record each; a
        // book of hundreds of long chapter names would cost a tenth of a
        // send more to count them all.
        if (counts.fullNames > kNamesLookedUp) continue;
        ++counts.namesLookedUp;
        const std::uint32_t position = ReadBE32(name + kBookmarkPositionOffset);
        std::uint8_t next = 0;
        if (position <= kMaxSeekOffset - length &&
            text.ByteAt(position + std::uint32_t(length), &next) && !IsNameEnd(next))
            ++counts.namesCut;
    }
    if (counts.bookmarks == 0 && counts.scansBookmarks)
        LookAtTheEnd(file, reader, entries.Get(), &counts);
    return counts;
}

}  // namespace

FileSummary SummarizeFile(const std::string& path, bool countBook) {
    FileSummary summary;
    summary.status = StatusOfWork([&] {
        HFile file;
        file.SetPath(path.c_str());
        file.Open(kOpenReadShared);
        const std::uint32_t headerBytes = ReadPdbHeader(file, summary.header);
        summary.size = file.GetSize();
        summary.parts = ChecksumOf(summary.header, headerBytes);
        if (headerBytes == kPdbHeaderSize) ChecksumParts(file, summary, &summary.parts);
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
HStatus RemoveCopy(const std::string& copy) {
    return StatusOfWork([&] {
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
