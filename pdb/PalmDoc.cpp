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
// PalmDOC header says in TextDescription), the text pass (the bookmarks
// found), and what the rewrite adds (Additions). The rewrite object holds what must be
// released at the end -- the files and the memory blocks -- and what the
// undo needs.
//
// Divisions:
//   1. The phases' results and the scratch file
//   2. PalmDocRewrite: set-up, the phases (layout, record 0, remainder,
//      text, bookmarks, reservation, rewrite), the undo and the clean-up
//   3. PreparePalmDoc
#include "pdb/PalmDoc.h"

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

// What record 0's PalmDOC header says of the text.
struct TextDescription {
    std::uint16_t compression = 0;
    std::int32_t textRecordCount = 0;  // the header's recordCount: records 1..count are text
};

// What the rewrite adds to the database.
struct Additions {
    std::uint32_t tableBytes = 0;     // the size table behind record 0 (0: present already)
    std::uint32_t bookmarkCount = 0;  // bookmark records behind the last record
};

// Set as the first byte is about to be written: from then on a failure is
// undone, and the result's checksum needs byte 3 of record 0 as it was.
struct UndoRecord {
    bool armed = false;
    std::uint32_t record0Length = 0;
    std::uint8_t originalMark = 0;  // byte 3 of record 0 as it was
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

// The 20 bytes of the bookmark record for one scanned bookmark, as the file
// holds them: what the rewrite writes and what the result's checksum sums.
void StoreBookmarkRecord(const std::uint8_t* bookmarks, std::uint32_t k, std::uint8_t* record) {
    const BookmarkEntry* mark =
        reinterpret_cast<const BookmarkEntry*>(bookmarks + k * kBookmarkEntrySize);
    std::memcpy(record, mark->name, kBookmarkRecordNameSize);
    WriteBE32(mark->position, record + kBookmarkPositionOffset);
}

// What the PalmDOC header at the start of record 0 says of the text.
TextDescription DescribeText(const std::uint8_t* docHeader) {
    TextDescription description;
    description.compression = ReadBE16(docHeader + kDocCompressionOffset);
    description.textRecordCount =
        std::int32_t(std::int16_t(ReadBE16(docHeader + kDocRecordCountOffset)));
    return description;
}

std::uint32_t Offset(const std::uint8_t* entries, std::int32_t i) {
    return RecordEntry(const_cast<std::uint8_t*>(entries), i)->offset;
}

// ---------------------------------------------------------------------------
// 2. PalmDocRewrite
// ---------------------------------------------------------------------------

class PalmDocRewrite {
public:
    explicit PalmDocRewrite(HFile* source) : source(source) {}
    ~PalmDocRewrite();
    PalmDocRewrite(const PalmDocRewrite&) = delete;
    PalmDocRewrite& operator=(const PalmDocRewrite&) = delete;

    HStatus Prepare();

private:
    HStatus OpenFiles();
    PdbView ViewOf(const DatabaseLayout& found, const std::uint8_t* entries) const;
    HStatus Work();
    HStatus ReadLayout(DatabaseLayout* layout);
    HStatus ReadRecord0(const DatabaseLayout& layout, std::uint32_t* record0Length,
                        TextDescription* description);
    std::uint32_t ReadFromRecord0(const DatabaseLayout& layout, std::uint8_t* into,
                                  std::uint32_t count);
    HStatus ParkRemainder(const DatabaseLayout& layout);
    HStatus ExpandText(const DatabaseLayout& layout, const TextDescription& text);
    HStatus CollectBookmarks(const DatabaseLayout& layout, bool extraRecords,
                             std::uint32_t* bookmarkCount);
    HStatus ReserveForRewrite(const DatabaseLayout& layout, const Additions& additions);
    HStatus Rewrite(const DatabaseLayout& layout, std::uint32_t record0Length,
                    const Additions& additions);
    void WriteBookmarkRecords(const DatabaseLayout& layout, std::uint32_t bookmarkCount,
                              std::uint8_t* entries);
    Checksum ResultSum(const DatabaseLayout& layout, const Additions& additions,
                       const std::uint8_t* entries, const std::uint8_t* rec0);
    void SealJournal(const DatabaseLayout& layout, const Additions& additions,
                     std::uint32_t newFileSize);
    void CleanUp();

    HFile* source;
    Journal journal;        // the whole original file, which the rewrite copies back
    HFile* text = nullptr;  // the expanded text
    bool sourceOpen = false;

    OwnedBlock recordBuffer;  // one record at a time
    OwnedBlock recordList;    // offsets in host order while we work
    OwnedBlock sizeTable;     // entry i for record i, big-endian
    OwnedBlock record0;       // record 0, then its table
    OwnedBlock bookmarks;     // BookmarkEntry values from the scan
    OwnedBlock head;          // the original bytes before record 0

    std::uint8_t header[kPdbHeaderSize] = {};  // written back last, with the new count
    char marker[kMarkerBufferSize] = {};

    DatabaseLayout layout;  // Work's, kept for the undo
    UndoRecord undo;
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
    journal.Begin(*source, text);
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
    if (undo.armed && status != 0 && !journal.AnotherWriter()) {
        journal.Undo(*source);  // should that fail too, the journal stays for the next call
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
    HStatus status = ReadLayout(&layout);
    if (status != 0 || !layout.isPalmDoc || layout.listCount == 0) {
        return status;
    }
    std::uint32_t record0Length = 0;
    TextDescription description;
    status = ReadRecord0(layout, &record0Length, &description);
    if (status != 0) {
        return status;
    }
    status = ParkRemainder(layout);
    if (status != 0) {
        return status;
    }
    const PdbView view = ViewOf(layout, nullptr);
    PalmDocRecord0 facts;
    facts.length = record0Length;
    facts.textRecordCount = description.textRecordCount;
    if (!PalmDocMayNeedWork(view, facts)) {
        return 0;  // nothing to add
    }
    // From here on a size table may be built: it must describe records the
    // database holds, never entries of memory nothing filled.
    if (PalmDocTextCountDamage(view, facts) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    const bool extraRecords = layout.listCount > description.textRecordCount + 1;
    const bool tablePresent = record0Length > kPalmDocHeaderSize;
    status = ExpandText(layout, description);
    if (status != 0) {
        return status;
    }
    Additions additions;
    status = CollectBookmarks(layout, extraRecords, &additions.bookmarkCount);
    if (status != 0) {
        return status;
    }
    if (tablePresent) {
        if (additions.bookmarkCount == 0) {
            return 0;  // prepared already and nothing to add
        }
    } else {
        additions.tableBytes = kSizeEntrySize * std::uint32_t(description.textRecordCount);
    }
    status = ReserveForRewrite(layout, additions);
    if (status != 0) {
        return status;
    }
    return Rewrite(layout, record0Length, additions);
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
        found->bytesBeforeRecord0 = Offset(entries.Get(), 0);
        found->record1Offset = found->HasRecordsAfter0() ? Offset(entries.Get(), 1) : 0;
    }
    YieldToHost();
    return 0;
}

// Record 0 into its block; answers the bytes of it that were read and what
// its PalmDOC header says (missing bytes of a short lone record 0 read as
// zero).
HStatus PalmDocRewrite::ReadRecord0(const DatabaseLayout& found, std::uint32_t* record0Length,
                                    TextDescription* description) {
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
    *record0Length = ReadFromRecord0(found, bytes.Get(), wanted);
    *description = DescribeText(bytes.Get());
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
HStatus PalmDocRewrite::ParkRemainder(const DatabaseLayout& found) {
    source->Seek(0, kSeekFromStart);
    const HStatus status = journal.CopyOriginalFrom(*source);
    if (status != 0) {
        return status;
    }
    // The copy stops quietly at a short read; the journal must be whole.
    if (journal.DataSum().length != found.fileSize) {
        return HERR_FILE_COPY;
    }
    YieldToHost();
    return 0;
}

// Every record after record 0 into the text file, its expanded length into
// the size table.
HStatus PalmDocRewrite::ExpandText(const DatabaseLayout& found,
                                   const TextDescription& description) {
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

// The checksum of the file the rewrite will leave: the new header and
// record list, what the file holds up to record 0, the new record 0, the
// remainder as the journal holds it, and the bookmark records. The list's
// offsets are final and record 0 carries its mark and table.
Checksum PalmDocRewrite::ResultSum(const DatabaseLayout& found, const Additions& additions,
                                   const std::uint8_t* entries, const std::uint8_t* rec0) {
    const std::int32_t total = found.listCount + std::int32_t(additions.bookmarkCount);
    std::uint8_t stored[kPdbHeaderSize];
    std::memcpy(stored, header, kPdbHeaderSize);
    WriteBE16(std::uint16_t(total), stored + kPdbNumRecordsOffset);
    Checksum sum = ChecksumOf(stored, kPdbHeaderSize);
    for (std::int32_t i = 0; i < total; ++i) {
        std::uint8_t bytes[kPdbRecordEntrySize];
        std::memcpy(bytes, RecordEntry(const_cast<std::uint8_t*>(entries), i), kPdbRecordEntrySize);
        WriteBE32(Offset(entries, i), bytes);
        ChecksumAdd(&sum, bytes, kPdbRecordEntrySize);
    }
    // Between the list and record 0 the file keeps what it held at those
    // places (the longer list covers the start of what was there); a record
    // 0 moved past the old end leaves zeros behind the old end.
    const std::uint32_t listEnd = kPdbHeaderSize + std::uint32_t(total) * kPdbRecordEntrySize;
    const std::uint32_t newOffset0 = Offset(entries, 0);
    const std::uint32_t kept = newOffset0 < found.fileSize ? newOffset0 : found.fileSize;
    if (kept > listEnd) {
        sum = ChecksumJoin(sum, journal.OriginalSum(listEnd, kept - listEnd));
    }
    const std::uint8_t zero = 0;
    for (std::uint32_t at = kept > listEnd ? kept : listEnd; at < newOffset0; ++at) {
        ChecksumAdd(&sum, &zero, 1);
    }
    ChecksumAdd(&sum, rec0, undo.record0Length + additions.tableBytes);

    // The journal holds the whole original; its remainder is what lies
    // behind the bytes up to record 1.
    const LockedBytes original(head);
    Checksum front = ChecksumOf(original.Get(), found.bytesBeforeRecord0);
    ChecksumAdd(&front, rec0, kDocPreparedMarkOffset);
    ChecksumAdd(&front, &undo.originalMark, 1);
    ChecksumAdd(&front, rec0 + kDocPreparedMarkOffset + 1,
                undo.record0Length - kDocPreparedMarkOffset - 1);
    sum = ChecksumJoin(sum, ChecksumBehind(journal.DataSum(), front));

    if (additions.bookmarkCount > 0) {
        const LockedBytes marks(bookmarks);
        for (std::uint32_t k = 0; k < additions.bookmarkCount; ++k) {
            std::uint8_t record[kBookmarkRecordSize];
            StoreBookmarkRecord(marks.Get(), k, record);
            ChecksumAdd(&sum, record, kBookmarkRecordSize);
        }
    }
    return sum;
}

// The journal is completed and on the disk: from here on the file may be
// written.
void PalmDocRewrite::SealJournal(const DatabaseLayout& found, const Additions& additions,
                                 std::uint32_t newFileSize) {
    const LockedBytes entries(recordList);
    const LockedBytes rec0(record0);
    JournalSeal seal;
    seal.coverage = JournalCoverage::WholeFile;
    seal.originalSize = found.fileSize;
    seal.resultSize = newFileSize;
    seal.extentCount = 1;
    seal.extents[0] = {0, found.fileSize};
    seal.originalSum = journal.DataSum().value;
    seal.resultSum = ResultSum(found, additions, entries.Get(), rec0.Get()).value;
    journal.Seal(seal);
}

HStatus PalmDocRewrite::Rewrite(const DatabaseLayout& found, std::uint32_t record0Length,
                                const Additions& additions) {
    const std::uint32_t shift0 = kPdbRecordEntrySize * additions.bookmarkCount;
    const std::uint32_t shift = additions.tableBytes + shift0;
    const std::uint32_t remainderLength = found.fileSize - found.record1Offset;
    std::uint32_t newOffset1 = 0;
    {
        const LockedBytes entries(recordList);
        const LockedBytes rec0(record0);
        RecordEntry(entries.Get(), 0)->offset += shift0;
        for (std::int32_t i = 1; i < found.listCount; ++i) {
            RecordEntry(entries.Get(), i)->offset += shift;
        }
        newOffset1 = Offset(entries.Get(), 1);
        // Where WriteBookmarkRecords will put them, for the result's checksum.
        for (std::uint32_t k = 0; k < additions.bookmarkCount; ++k) {
            RecordEntry(entries.Get(), found.listCount + std::int32_t(k))->offset =
                newOffset1 + remainderLength + k * kBookmarkRecordSize;
        }
        undo.record0Length = record0Length;
        undo.originalMark = rec0.Get()[kDocPreparedMarkOffset];
        rec0.Get()[kDocPreparedMarkOffset] = kPreparedMark;
    }
    const std::uint32_t newFileSize =
        newOffset1 + remainderLength + additions.bookmarkCount * kBookmarkRecordSize;
    SealJournal(found, additions, newFileSize);
    undo.armed = true;

    // Each phase that writes first checks that the file is as long as our
    // own writes have made it: otherwise another program is writing to it.
    std::uint32_t expected = found.fileSize;
    HStatus status = journal.CheckSize(*source, expected);
    if (status != 0) {
        return status;
    }
    {
        const LockedBytes rec0(record0);
        source->Seek(std::int32_t(found.bytesBeforeRecord0 + shift0), kSeekFromStart);
        source->Write(rec0.Get(), record0Length + additions.tableBytes);
    }
    expected = newOffset1 > expected ? newOffset1 : expected;

    status = journal.CheckSize(*source, expected);
    if (status != 0) {
        return status;
    }
    source->Seek(std::int32_t(newOffset1), kSeekFromStart);
    status = journal.CopyOriginalTo(*source, found.record1Offset);
    if (status != 0) {
        return status;  // undone by the caller; nothing more is written
    }
    if (source->Tell() != newOffset1 + remainderLength) {
        return HERR_FILE_COPY;  // a short read of the remainder ended the copy early
    }
    expected = newOffset1 + remainderLength > expected ? newOffset1 + remainderLength : expected;

    status = journal.CheckSize(*source, expected);
    if (status != 0) {
        return status;
    }
    {
        const LockedBytes entries(recordList);
        WriteBookmarkRecords(found, additions.bookmarkCount, entries.Get());
    }
    expected = newFileSize > expected ? newFileSize : expected;

    status = journal.CheckSize(*source, expected);
    if (status != 0) {
        return status;
    }
    WritePdbHeaderAndRecordList(*source, header, recordList.Get(),
                                found.listCount + std::int32_t(additions.bookmarkCount));

    // The file must now be what the journal expects; one that is not was
    // written by someone else meanwhile, and the journal stays for the next
    // call.
    const LockedBytes buffer(recordBuffer);
    if (!buffer.Held()) {
        return HERR_NO_MEMORY;
    }
    return journal.Commit(*source, buffer.Get(), kRecordBufferSize);
}

void PalmDocRewrite::WriteBookmarkRecords(const DatabaseLayout& found, std::uint32_t bookmarkCount,
                                          std::uint8_t* entries) {
    if (bookmarkCount == 0) {
        return;
    }
    const LockedBytes marks(bookmarks);
    for (std::uint32_t k = 0; k < bookmarkCount; ++k) {
        RecordEntry(entries, found.listCount + std::int32_t(k))->offset = source->Tell();
        std::uint8_t stored[kBookmarkRecordSize];
        StoreBookmarkRecord(marks.Get(), k, stored);
        source->Write(stored, kBookmarkRecordSize);
    }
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
        journal.KeepForNextCall();
    }
    delete text;
    text = nullptr;
    try {
        journal.End();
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
