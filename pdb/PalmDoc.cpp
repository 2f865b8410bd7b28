// pdb/PalmDoc.cpp -- PalmDOC send preparation.
//
// Rewrites a PalmDOC (TEXt) database in place just before it is sent: record
// 0 gains a table of every text record's uncompressed length, its byte 3
// becomes 3, and one bookmark record is appended for every occurrence of the
// marker the text declares at its end. A database that already carries the
// table and has nothing to add is left alone, so preparing twice changes
// nothing.
//
// The layouts are described in pdb/PdbLayout.h and pdb/PalmDocLayout.h;
// what makes a database damaged is decided in pdb/PdbView.h, which
// `pdbprep show` uses too.
//
// The user's file must survive every failure. Until the rewrite begins the
// database is only read, and a damaged layout is refused with
// HERR_BAD_DATABASE before anything is written. Everything a rewrite needs
// -- including the memory for the new list entries and the grown record 0 --
// is obtained first. The copy of the file that the rewrite works from is its
// journal (file/Journal.h): the whole original file, on the disk and flushed
// before the first write, with the checksum of the result we are about to
// write. A rewrite that fails part-way puts the file back from it byte for
// byte, with its original length; one that is stopped without unwinding (the
// process ends, the power goes, the undo fails too) is put back by the next
// call. Before each phase that writes, the file's size is checked, and after
// the last write its checksum, in case another program writes to it
// meanwhile; then it is flushed, and only then does the journal go.
//
// The work runs in phases, each handing the next what it learned in a small
// result: the layout (DatabaseLayout), record 0 (its length, and what its
// PalmDOC header says, PalmDocRecord0), the text pass (the bookmarks
// found), and what the rewrite adds (Additions). The last phase lays out the
// result and hands its plan -- record 0 and its table, the rest of the file
// from the journal, the bookmark records, the header and the list -- to the
// journalled writer (file/Journal.h), which carries it out, checks it and
// undoes it. The rewrite object holds what must be released at the end: the
// files and the memory blocks.
//
// Divisions:
//   1. The phases' results and the scratch file
//   2. PalmDocRewrite: set-up, the phases (layout, record 0, the journal,
//      text, bookmarks, reservation, the plan of the rewrite) and the
//      clean-up
//   3. PreparePalmDoc
#include "pdb/PalmDoc.h"

#include <cstddef>
#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "file/Journal.h"
#include "file/JournalRecovery.h"
#include "memory/OwnedBlock.h"
#include "pdb/Bookmarks.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"
#include "sync/HostYield.h"

namespace {

// ---------------------------------------------------------------------------
// 1. The phases' results and the scratch file
// ---------------------------------------------------------------------------

// Seek takes a signed 32-bit offset: a database, before and after the
// rewrite, must lie within its reach.
constexpr std::uint64_t kMaxDatabaseSize = kMaxSeekOffset;

static_assert(kBookmarkNameSize == kBookmarkRecordNameSize, "a scanned name fills a record's name");
static_assert(kBookmarkEntrySize == kBookmarkRecordSize &&
                  offsetof(BookmarkEntry, position) == kBookmarkPositionOffset,
              "a scanned bookmark becomes its record in place");

// What the layout phase learns of the database; every later phase works
// from it.
struct DatabaseLayout {
    bool isPalmDoc = false;  // the type in the header read here is TEXt
    std::uint32_t fileSize = 0;
    std::int32_t listCount = 0;            // entries in the record list (numRecords)
    std::uint32_t bytesBeforeRecord0 = 0;  // record 0's offset: header, list and gap
    std::uint32_t record1Offset = 0;       // where record 1 starts, when there is one

    bool HasRecordsAfter0() const { return listCount > 1; }
};

// What the rewrite adds to the database.
struct Additions {
    std::uint32_t tableBytes = 0;     // the size table behind record 0 (0: present already)
    std::uint32_t bookmarkCount = 0;  // bookmark records behind the last record
};

// A temporary file of the preparation: made, created and opened, then
// closed, deleted and destroyed in the clean-up.
HFile* MakeScratchFile(std::uint32_t fileType) {
    HFile* file = new HFile();
    try {
        // A temporary folder that is full, missing or closed to us is the
        // failure to report: the Create that would follow fails on the empty
        // path instead, and its "path not found" would blame the book.
        const HStatus made = file->MakeTemp();
        if (made != HERR_OK) {
            file->RaiseError(made);
        }
        file->Create(fileType, kCreatorAnon);
        file->Open(kOpenReadWriteExclusive);
    } catch (...) {
        delete file;  // removes whatever MakeTemp made
        throw;
    }
    return file;
}

// The scanned bookmarks, in place, as the file holds their records: the
// 16-byte name, then the position big-endian.
void StoreBookmarkRecords(std::uint8_t* bookmarks, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* record = bookmarks + k * kBookmarkEntrySize;
        std::uint32_t position = 0;
        std::memcpy(&position, record + kBookmarkPositionOffset, sizeof position);
        WriteBE32(position, record + kBookmarkPositionOffset);
    }
}

// ---------------------------------------------------------------------------
// 2. PalmDocRewrite
// ---------------------------------------------------------------------------

class PalmDocRewrite {
public:
    explicit PalmDocRewrite(HFile* source) : source(source), writer(*source) {}
    ~PalmDocRewrite();
    PalmDocRewrite(const PalmDocRewrite&) = delete;
    PalmDocRewrite& operator=(const PalmDocRewrite&) = delete;

    HStatus Prepare();

private:
    HStatus OpenFiles();
    PdbView ViewOf(const DatabaseLayout& found, const std::uint8_t* entries) const;
    HStatus Work();
    HStatus ReadLayout(DatabaseLayout* layout);
    HStatus ReadRecord0(const DatabaseLayout& layout, PalmDocRecord0* facts);
    std::uint32_t ReadFromRecord0(const DatabaseLayout& layout, std::uint8_t* into,
                                  std::uint32_t count);
    HStatus JournalTheWholeFile(const DatabaseLayout& layout);
    HStatus ExpandText(const DatabaseLayout& layout, const PalmDocRecord0& record0Facts);
    HStatus CollectBookmarks(const DatabaseLayout& layout, bool extraRecords,
                             std::uint32_t* bookmarkCount);
    HStatus ReserveForRewrite(const DatabaseLayout& layout, const Additions& additions);
    HStatus CarryOutTheRewrite(const DatabaseLayout& layout, std::uint32_t record0Length,
                               const Additions& additions);
    void CleanUp();

    HFile* source;
    JournalledWriter writer;  // its journal holds the whole original file
    HFile* text = nullptr;    // the expanded text
    bool sourceOpen = false;

    OwnedBlock recordBuffer;  // one record at a time
    OwnedBlock recordList;    // offsets in host order while we work
    OwnedBlock sizeTable;     // entry i for record i, big-endian
    OwnedBlock record0;       // record 0, then its table
    OwnedBlock bookmarks;     // BookmarkEntry values from the scan
    OwnedBlock head;          // the original bytes before record 0

    std::uint8_t header[kPdbHeaderSize] = {};  // written back last, with the new count
    char marker[kMarkerBufferSize] = {};

    HException* deleteFailure = nullptr;
};

PalmDocRewrite::~PalmDocRewrite() {
    // Only reached early when set-up itself fails; the clean-up has already
    // run on every other path.
    if (sourceOpen) {
        source->Close();
    }
    delete text;
}

// Set-up: the source, an interrupted run's journal acted on, our own journal
// and the text file. Their failures are not ours to turn into a status: they
// travel on to the caller once what was made is released (by the
// destructor).
HStatus PalmDocRewrite::OpenFiles() {
    recordBuffer.Reset(BlockNew(std::int32_t(kRecordBufferSize)));
    if (!recordBuffer.Held()) {
        return HERR_NO_MEMORY;
    }
    source->Open(kOpenReadWriteExclusive);
    sourceOpen = true;
    const HStatus recovered = RecoverInterruptedPreparation(*source);
    if (recovered != 0) {
        return recovered;
    }
    // The text file first: its name is in the journal from the journal's
    // first write on.
    text = MakeScratchFile(kFileTypeTEXT);
    writer.Begin(text);
    return 0;
}

HStatus PalmDocRewrite::Prepare() {
    HStatus status = OpenFiles();
    if (status != 0) {
        CleanUp();
        return status;
    }
    try {
        status = Work();
    } catch (HException* record) {
        status = CaughtStatus(record);
    } catch (...) {
        status = HERR_UNKNOWN_EXCEPTION;
    }
    CleanUp();
    if (deleteFailure != nullptr) {
        throw deleteFailure;
    }
    return status;
}

// The database as the layout phase found it, for the checks in pdb/PdbView.h;
// `entries` is the locked record list, or null where no check reads it.
PdbView PalmDocRewrite::ViewOf(const DatabaseLayout& found, const std::uint8_t* entries) const {
    PdbView view;
    view.fileSize = found.fileSize;
    view.header = header;
    view.listCount = found.listCount;
    view.entries = entries;
    view.entriesHeld = entries != nullptr ? found.listCount : 0;
    return view;
}

HStatus PalmDocRewrite::Work() {
    DatabaseLayout layout;
    HStatus status = ReadLayout(&layout);
    if (status != 0 || !layout.isPalmDoc || layout.listCount == 0) {
        return status;
    }
    PalmDocRecord0 facts;
    status = ReadRecord0(layout, &facts);
    if (status != 0) {
        return status;
    }
    status = JournalTheWholeFile(layout);
    if (status != 0) {
        return status;
    }
    const PdbView view = ViewOf(layout, nullptr);
    if (!PalmDocNeedsWork(view, facts, kBookmarksNotCounted)) {
        return 0;  // nothing to add
    }
    // From here on a size table may be built: it must describe records the
    // database holds, never entries of memory nothing filled.
    if (PalmDocTextCountDamage(view, facts) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    const bool extraRecords = layout.listCount > facts.textRecordCount + 1;
    status = ExpandText(layout, facts);
    if (status != 0) {
        return status;
    }
    Additions additions;
    status = CollectBookmarks(layout, extraRecords, &additions.bookmarkCount);
    if (status != 0) {
        return status;
    }
    if (!PalmDocNeedsWork(view, facts, additions.bookmarkCount)) {
        return 0;  // prepared already and nothing to add
    }
    if (facts.length <= kPalmDocHeaderSize) {
        additions.tableBytes = kSizeEntrySize * std::uint32_t(facts.textRecordCount);
    }
    status = ReserveForRewrite(layout, additions);
    if (status != 0) {
        return status;
    }
    return CarryOutTheRewrite(layout, facts.length, additions);
}

// The header and the record list; the checks that keep every later read
// and write inside the file and the buffers.
HStatus PalmDocRewrite::ReadLayout(DatabaseLayout* found) {
    found->fileSize = source->GetSize();
    // A read that stops short of the header the file holds is a failed read:
    // it would pass for a database of no records.
    ReadPdbHeader(*source, header);
    // The dispatcher read the type from the file before it was opened here;
    // a file put in its place since is treated as it now is, and one that
    // is no PalmDOC database is left alone, as the dispatcher leaves it.
    found->isPalmDoc = ReadBE32(header + kPdbTypeOffset) == kTypeTEXt;
    if (!found->isPalmDoc) {
        return 0;
    }
    if (PalmDocFileDamage(found->fileSize) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    found->listCount = PdbRecordCount(header);
    if (PalmDocListDamage(found->fileSize, found->listCount) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    // The file holds the whole list, so it comes in whole or the read fails.
    BlockHandle list = nullptr;
    const HStatus status = ReadRecordList(*source, found->listCount, &list, nullptr);
    if (status != 0) {
        return status;
    }
    recordList.Reset(list);
    sizeTable.Reset(BlockNew(std::int32_t(kSizeEntrySize * std::uint32_t(found->listCount))));
    if (!sizeTable.Held()) {
        return HERR_NO_MEMORY;
    }
    if (found->listCount > 0) {
        const LockedBytes entries(recordList);
        if (!entries.Held()) {
            return HERR_NO_MEMORY;
        }
        if (PalmDocRecordDamage(ViewOf(*found, entries.Get())) != Damage::None) {
            return HERR_BAD_DATABASE;
        }
        found->bytesBeforeRecord0 = RecordEntryAt(entries.Get(), 0).offset;
        found->record1Offset =
            found->HasRecordsAfter0() ? RecordEntryAt(entries.Get(), 1).offset : 0;
    }
    YieldToHost();
    return 0;
}

// Record 0 into its block; answers the bytes of it that were read and what
// its PalmDOC header says (missing bytes of a short lone record 0 read as
// zero).
HStatus PalmDocRewrite::ReadRecord0(const DatabaseLayout& found, PalmDocRecord0* facts) {
    // A database of one record has nothing after record 0 to bound it.
    const std::uint32_t wanted = found.HasRecordsAfter0()
                                     ? found.record1Offset - found.bytesBeforeRecord0
                                     : kPalmDocHeaderSize;
    record0.Reset(BlockNew(std::int32_t(wanted)));
    const LockedBytes bytes(record0);
    if (!bytes.Held()) {
        return HERR_NO_MEMORY;
    }
    std::memset(bytes.Get(), 0, wanted);
    const std::uint32_t length = ReadFromRecord0(found, bytes.Get(), wanted);
    *facts = DescribePalmDocRecord0(bytes.Get(), length);
    return 0;
}

// Up to `count` bytes from the start of record 0; answers how many came.
// With records after it the layout says they are all there; a lone record 0
// runs to the end of the file and may hold fewer.
std::uint32_t PalmDocRewrite::ReadFromRecord0(const DatabaseLayout& found, std::uint8_t* into,
                                              std::uint32_t count) {
    source->Seek(std::int32_t(found.bytesBeforeRecord0), kSeekFromStart);
    if (found.HasRecordsAfter0()) {
        source->ReadExactly(into, count);
    } else {
        source->Read(into, &count);
    }
    return count;
}

// The whole file goes into the journal: the rewrite copies everything from
// record 1 on back from there, and the undo all of it.
HStatus PalmDocRewrite::JournalTheWholeFile(const DatabaseLayout& found) {
    const HStatus status = writer.JournalWholeFile(found.fileSize);
    if (status != 0) {
        return status;
    }
    YieldToHost();
    return 0;
}

// Every record after record 0 into the text file, its expanded length into
// the size table.
HStatus PalmDocRewrite::ExpandText(const DatabaseLayout& found, const PalmDocRecord0& description) {
    const LockedBytes entries(recordList);
    const LockedBytes table(sizeTable);
    const LockedBytes buffer(recordBuffer);
    if (!entries.Held() || !table.Held() || !buffer.Held()) {
        return HERR_NO_MEMORY;
    }
    const PdbView view = ViewOf(found, entries.Get());
    for (std::int32_t i = 1; i < found.listCount; ++i) {
        if (i > description.textRecordCount) {
            // Records beyond the text (bookmarks, notes, pictures) are not
            // text: no table entry and no bookmark scan use them, so they are
            // neither read nor expanded, and need not fit the buffer.
            YieldToHost();
            continue;
        }
        const std::uint32_t start = view.Offset(i);
        const std::uint32_t length = view.End(i) - start;
        if (TextRecordDamage(length) != Damage::None) {
            return HERR_BAD_DATABASE;
        }
        source->Seek(std::int32_t(start), kSeekFromStart);
        source->ReadExactly(buffer.Get(), length);
        std::uint16_t expanded = 0;
        if (description.compression == kCompressionPalmDoc) {
            const HStatus status = DecompressRecord(buffer.Get(), length, text, &expanded);
            if (status != 0) {
                return status;
            }
        } else {
            text->Write(buffer.Get(), length);
            expanded = std::uint16_t(length);  // the low 16 bits, as the table holds them
        }
        WriteBE16(expanded, table.Get() + std::uint32_t(i) * kSizeEntrySize);
        YieldToHost();
    }
    return 0;
}

// The marker and its occurrences, looked for only when the database has no
// records beyond its text. Answers how many bookmark records to add.
HStatus PalmDocRewrite::CollectBookmarks(const DatabaseLayout& found, bool extraRecords,
                                         std::uint32_t* bookmarkCount) {
    *bookmarkCount = 0;
    std::uint32_t declaredAt = kNoDeclaration;
    if (extraRecords || FindBookmarkMarker(marker, text, &declaredAt) == 0) {
        return 0;
    }
    bookmarks.Reset(BlockNew(0));
    if (!bookmarks.Held()) {
        return HERR_NO_MEMORY;
    }
    text->Seek(0, kSeekFromStart);
    // A list that could not take every bookmark must not be written as if
    // it were whole: that run would lose bookmarks for good.
    const HStatus status = ScanBookmarks(text, marker, bookmarks.Get(), declaredAt);
    if (status != 0) {
        return status;
    }
    const std::uint32_t held = BlockSize(bookmarks.Get()) / kBookmarkEntrySize;
    // numRecords is a signed 16-bit count: bookmarks beyond it are dropped,
    // as the scan drops those it has no room for.
    const std::uint32_t room = std::uint32_t(kMaxRecords - found.listCount);
    *bookmarkCount = held > room ? room : held;
    return 0;
}

// Everything the rewrite and its undo need, obtained before the first byte
// is written: the original bytes before record 0, the grown record 0 and the
// list entries of the bookmark records.
HStatus PalmDocRewrite::ReserveForRewrite(const DatabaseLayout& found, const Additions& additions) {
    const std::uint64_t newSize =
        std::uint64_t(found.fileSize) + additions.tableBytes +
        std::uint64_t(additions.bookmarkCount) * (kPdbRecordEntrySize + kBookmarkRecordSize);
    if (newSize > kMaxDatabaseSize) {
        return HERR_BAD_DATABASE;
    }

    head.Reset(BlockNew(std::int32_t(found.bytesBeforeRecord0)));
    {
        const LockedBytes bytes(head);
        if (!bytes.Held()) {
            return HERR_NO_MEMORY;
        }
        source->Seek(0, kSeekFromStart);
        source->ReadExactly(bytes.Get(), found.bytesBeforeRecord0);
    }

    if (additions.tableBytes > 0) {
        const LockedBytes table(sizeTable);
        if (!table.Held()) {
            return HERR_NO_MEMORY;
        }
        // Entries 1..textRecordCount; entry 0 is never filled.
        const std::uint8_t* entries = table.Get() + kSizeEntrySize;
        if (!record0.Append(entries, additions.tableBytes)) {
            return HERR_NO_MEMORY;
        }
    }

    if (additions.bookmarkCount > 0) {
        // The new entries are filled in below; BlockAppend only wants bytes
        // to start them from, and the bookmark list has more than enough.
        const std::uint32_t added = additions.bookmarkCount * kPdbRecordEntrySize;
        bool grown = false;
        {
            const LockedBytes from(bookmarks);
            grown = from.Held() && recordList.Append(from.Get(), added);
        }
        if (!grown) {
            return HERR_NO_MEMORY;
        }
        const LockedBytes entries(recordList);
        if (!entries.Held()) {
            return HERR_NO_MEMORY;
        }
        for (std::uint32_t k = 0; k < additions.bookmarkCount; ++k) {
            PdbRecordEntry* entry = RecordEntry(entries.Get(), found.listCount + std::int32_t(k));
            entry->offset = 0;
            entry->attributes = kBookmarkAttributes;
            std::memset(entry->uniqueID, 0, sizeof entry->uniqueID);
        }
    }

    // Every block the rewrite touches must also be lockable.
    const LockedBytes rec0(record0);
    const LockedBytes list(recordList);
    const LockedBytes marks(bookmarks);
    if (!rec0.Held() || !list.Held() || (additions.bookmarkCount > 0 && !marks.Held())) {
        return HERR_NO_MEMORY;
    }
    return 0;
}

// The rewrite's plan, carried out by the journalled writer: record 0 with
// its mark and table where the longer list pushes it, everything from
// record 1 on from the journal behind it, the bookmark records behind that,
// and last the header and the list, whose offsets follow the records. Each
// piece is written after the writer has checked that the file is as long as
// our own writes have made it; the writer commits the result, or puts the
// original back.
HStatus PalmDocRewrite::CarryOutTheRewrite(const DatabaseLayout& found, std::uint32_t record0Length,
                                           const Additions& additions) {
    const LockedBytes entries(recordList);
    const LockedBytes rec0(record0);
    const LockedBytes marks(bookmarks);
    const LockedBytes buffer(recordBuffer);
    if (!entries.Held() || !rec0.Held() || !buffer.Held() ||
        (additions.bookmarkCount > 0 && !marks.Held())) {
        return HERR_NO_MEMORY;
    }
    const std::uint32_t shift0 = kPdbRecordEntrySize * additions.bookmarkCount;
    const std::uint32_t shift = additions.tableBytes + shift0;
    const std::uint32_t remainderLength = found.fileSize - found.record1Offset;
    const std::int32_t total = found.listCount + std::int32_t(additions.bookmarkCount);
    RecordEntry(entries.Get(), 0)->offset += shift0;
    for (std::int32_t i = 1; i < found.listCount; ++i) {
        RecordEntry(entries.Get(), i)->offset += shift;
    }
    const std::uint32_t newOffset1 = RecordEntryAt(entries.Get(), 1).offset;
    const std::uint32_t bookmarksAt = newOffset1 + remainderLength;
    for (std::uint32_t k = 0; k < additions.bookmarkCount; ++k) {
        RecordEntry(entries.Get(), found.listCount + std::int32_t(k))->offset =
            bookmarksAt + k * kBookmarkRecordSize;
    }
    rec0.Get()[kDocPreparedMarkOffset] = kPreparedMark;
    if (additions.bookmarkCount > 0) StoreBookmarkRecords(marks.Get(), additions.bookmarkCount);
    PdbHeaderAndListToFileOrder(header, entries.Get(), total);

    WritePlan plan;
    plan.coverage = JournalCoverage::WholeFile;
    plan.originalSize = found.fileSize;
    plan.resultSize = bookmarksAt + additions.bookmarkCount * kBookmarkRecordSize;
    WritePiece record0Piece;
    record0Piece.at = found.bytesBeforeRecord0 + shift0;
    record0Piece.length = record0Length + additions.tableBytes;
    record0Piece.bytes = rec0.Get();
    plan.Add(record0Piece);
    WritePiece remainder;
    remainder.kind = WritePiece::Kind::Original;
    remainder.at = newOffset1;
    remainder.length = remainderLength;
    remainder.from = found.record1Offset;
    plan.Add(remainder);
    WritePiece bookmarkRecords;
    bookmarkRecords.at = bookmarksAt;
    bookmarkRecords.length = additions.bookmarkCount * kBookmarkRecordSize;
    bookmarkRecords.bytes = marks.Get();
    bookmarkRecords.unit = kBookmarkRecordSize;
    plan.Add(bookmarkRecords);
    WritePiece headerPiece;
    headerPiece.at = 0;
    headerPiece.length = kPdbHeaderSize;
    headerPiece.bytes = header;
    plan.Add(headerPiece);
    WritePiece list;
    list.at = kPdbHeaderSize;
    list.length = std::uint32_t(total) * kPdbRecordEntrySize;
    list.bytes = entries.Get();
    list.joinsPrevious = true;
    plan.Add(list);
    return writer.Carry(plan, buffer.Get(), kRecordBufferSize);
}

// The journal goes last, once the text file is gone: whatever stops the
// clean-up, the next call still finds everything to remove.
void PalmDocRewrite::CleanUp() {
    source->Close();
    sourceOpen = false;
    try {
        if (text != nullptr) {
            text->Close();
            text->Delete();
        }
    } catch (HException* record) {
        deleteFailure = record;
        writer.KeepForNextCall();
    }
    delete text;
    text = nullptr;
    try {
        writer.End();
    } catch (HException* record) {
        if (deleteFailure == nullptr) {
            deleteFailure = record;
        }
    }
    bookmarks.Reset(nullptr);
    head.Reset(nullptr);
    record0.Reset(nullptr);
    sizeTable.Reset(nullptr);
    recordList.Reset(nullptr);
    recordBuffer.Reset(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. PreparePalmDoc
// ---------------------------------------------------------------------------

HStatus PreparePalmDoc(HFile* source) {
    PalmDocRewrite rewrite(source);
    return rewrite.Prepare();
}
