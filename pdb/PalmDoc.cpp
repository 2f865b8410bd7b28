// pdb/PalmDoc.cpp -- PalmDOC send preparation.
//
// Rewrites a PalmDOC (TEXt) database in place just before it is sent: record
// 0 gains a table of every text record's uncompressed length, its byte 3
// becomes 3, and one bookmark record is appended for every occurrence of the
// marker the text declares at its end. A database that already carries the
// table and has nothing to add is left alone, so preparing twice changes
// nothing.
//
// PalmDocHeader, the first 16 bytes of record 0:
//    0  u16  compression      2: PalmDOC-compressed text records; else plain
//    2  u16  spare            its low byte (byte 3 of record 0) is set to 3
//    4  u32  textLength       carried
//    8  u16  recordCount      text records 1..recordCount, signed
//   10  u16  recordSize       carried
//   12  u32  currentPosition  carried
// Bookmark record, 20 bytes: char[16] name (zero-padded), u32 position
// (big-endian offset of the name's first byte in the joined text); its list
// entry has attributes 0x40 and uniqueID 0.
//
// The user's file must survive every failure. Until the rewrite begins the
// database is only read, and a damaged layout is refused with
// HERR_BAD_DATABASE before anything is written. Everything a rewrite needs
// -- including the memory for the new list entries and the grown record 0 --
// is obtained first; and since the original bytes are all still in hand (the
// bytes up to record 0 and record 0 itself in memory, the rest in the
// remainder file), a rewrite that fails part-way puts the file back byte for
// byte, with its original length.
//
// Divisions:
//   1. Layout constants and small owners (blocks, locks)
//   2. PalmDocRewrite: set-up, the checks, the text pass, the rewrite, the
//      undo and the clean-up
//   3. PreparePalmDoc
#include "pdb/PalmDoc.h"

#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/Block.h"
#include "pdb/Bookmarks.h"
#include "pdb/CopyRemainder.h"
#include "pdb/Decompress.h"
#include "pdb/PdbLayout.h"
#include "sync/HostYield.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Layout constants and small owners
// ---------------------------------------------------------------------------

constexpr std::uint32_t kPalmDocHeaderSize = 16;
constexpr std::uint32_t kCompressionOffset = 0;
constexpr std::uint32_t kPreparedMarkOffset = 3;
constexpr std::uint32_t kRecordCountOffset = 8;
constexpr std::uint16_t kCompressionPalmDoc = 2;
constexpr std::uint8_t kPreparedMark = 3;

constexpr std::uint32_t kSizeEntrySize = 2;
constexpr std::uint32_t kBookmarkRecordSize = 20;
constexpr std::uint32_t kBookmarkPositionOffset = 16;
constexpr std::uint8_t kBookmarkAttributes = 0x40;  // the record's dirty bit

// Seek takes a signed 32-bit offset: a database, before and after the
// rewrite, must lie within its reach.
constexpr std::uint64_t kMaxDatabaseSize = kMaxSeekOffset;

// One memory block, freed when its owner goes.
class OwnedBlock {
public:
    OwnedBlock() = default;
    ~OwnedBlock() { BlockFree(handle); }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;

    void Reset(BlockHandle block) {
        BlockFree(handle);
        handle = block;
    }
    BlockHandle Get() const { return handle; }
    bool Held() const { return handle != nullptr; }

    // Grows the block by `count` bytes from `bytes`; false when it cannot.
    bool Append(const void* bytes, std::uint32_t count) {
        BlockHandle grown = BlockAppend(bytes, handle, std::int32_t(count));
        if (grown == nullptr) {
            return false;
        }
        handle = grown;
        return true;
    }

private:
    BlockHandle handle = nullptr;
};

// A block's data, locked for the life of this object.
class LockedBytes {
public:
    explicit LockedBytes(const OwnedBlock& block) : handle(block.Get()), bytes(BlockLock(handle)) {}
    ~LockedBytes() {
        if (bytes != nullptr) {
            BlockUnlock(handle);
        }
    }
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    std::uint8_t* Get() const { return bytes; }
    bool Held() const { return bytes != nullptr; }

private:
    BlockHandle handle;
    std::uint8_t* bytes;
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
    bool OpenFiles();
    HStatus Work();
    HStatus ReadLayout();
    bool LayoutIsSound(const std::uint8_t* entries) const;
    HStatus ReadRecord0();
    std::uint32_t ReadFromRecord0(std::uint8_t* into, std::uint32_t count);
    HStatus ParkRemainder();
    void ReadPalmDocHeader();
    HStatus ExpandText();
    HStatus CollectBookmarks();
    HStatus ReserveForRewrite();
    HStatus Rewrite();
    void WriteBookmarkRecords(std::uint8_t* entries);
    void PutOriginalBack();
    void UndoRewrite();
    void CleanUp();

    std::uint32_t Offset(const std::uint8_t* entries, std::int32_t i) const {
        return RecordEntry(const_cast<std::uint8_t*>(entries), i)->offset;
    }

    HFile* source;
    HFile* remainder = nullptr;
    HFile* text = nullptr;
    bool sourceOpen = false;

    OwnedBlock recordBuffer;  // one record at a time
    OwnedBlock recordList;    // offsets in host order while we work
    OwnedBlock sizeTable;     // entry i for record i, big-endian
    OwnedBlock record0;       // record 0, then its table
    OwnedBlock bookmarks;     // BookmarkEntry values from the scan
    OwnedBlock head;          // the original bytes before record 0

    std::uint8_t header[kPdbHeaderSize] = {};
    std::uint8_t docHeader[kPalmDocHeaderSize] = {};
    char marker[kMarkerBufferSize] = {};

    std::uint32_t fileSize = 0;
    std::int32_t numRecords = 0;
    std::uint32_t offset0 = 0;          // original offset of record 0
    std::uint32_t offset1 = 0;          // original offset of record 1 (N > 1)
    std::uint32_t record0Length = 0;    // original length of record 0
    std::uint8_t originalMark = 0;      // original byte 3 of record 0
    std::uint16_t compression = 0;
    std::int32_t recordCount = 0;
    bool extraRecords = false;
    bool tablePresent = false;
    std::uint32_t bookmarkCount = 0;
    std::uint32_t tableBytes = 0;
    bool rewriting = false;
    HException* deleteFailure = nullptr;
};

PalmDocRewrite::~PalmDocRewrite() {
    // Only reached early when set-up itself fails; the clean-up has already
    // run on every other path.
    if (sourceOpen) {
        source->Close();
    }
    delete text;
    delete remainder;
}

// Set-up: the source and both scratch files. Their failures are not ours to
// turn into a status: they travel on to the caller once what was made is
// released (by the destructor).
bool PalmDocRewrite::OpenFiles() {
    recordBuffer.Reset(BlockNew(std::int32_t(kRecordBufferSize)));
    if (!recordBuffer.Held()) {
        return false;
    }
    source->Open(kOpenReadWriteExclusive);
    sourceOpen = true;
    remainder = MakeScratchFile(kFileTypeBINA);
    text = MakeScratchFile(kFileTypeTEXT);
    return true;
}

HStatus PalmDocRewrite::Prepare() {
    if (!OpenFiles()) {
        return HERR_NO_MEMORY;
    }
    HStatus status = 0;
    try {
        status = Work();
    } catch (HException* record) {
        status = CaughtStatus(record);
    } catch (...) {
        status = HERR_UNKNOWN_EXCEPTION;
    }
    if (rewriting && status != 0) {
        UndoRewrite();
    }
    CleanUp();
    if (deleteFailure != nullptr) {
        throw deleteFailure;
    }
    return status;
}

HStatus PalmDocRewrite::Work() {
    HStatus status = ReadLayout();
    if (status != 0 || numRecords == 0) {
        return status;
    }
    status = ReadRecord0();
    if (status != 0) {
        return status;
    }
    status = ParkRemainder();
    if (status != 0) {
        return status;
    }
    ReadPalmDocHeader();
    extraRecords = numRecords > recordCount + 1;
    tablePresent = record0Length > kPalmDocHeaderSize;
    if (numRecords <= 1 || (extraRecords && tablePresent)) {
        return 0;  // nothing to add
    }
    // From here on a size table may be built: it must describe records the
    // database holds, never entries of memory nothing filled.
    if (recordCount < 0 || recordCount > numRecords - 1) {
        return HERR_BAD_DATABASE;
    }
    status = ExpandText();
    if (status != 0) {
        return status;
    }
    status = CollectBookmarks();
    if (status != 0) {
        return status;
    }
    if (tablePresent) {
        if (bookmarkCount == 0) {
            return 0;  // prepared already and nothing to add
        }
        tableBytes = 0;
    } else {
        tableBytes = kSizeEntrySize * std::uint32_t(recordCount);
    }
    status = ReserveForRewrite();
    if (status != 0) {
        return status;
    }
    return Rewrite();
}

// The header and the record list; the checks that keep every later read
// and write inside the file and the buffers.
HStatus PalmDocRewrite::ReadLayout() {
    fileSize = source->GetSize();
    if (fileSize < kPdbHeaderSize || fileSize > kMaxDatabaseSize) {
        return HERR_BAD_DATABASE;
    }
    // The file holds a whole header, so it must come in whole: a failed
    // read would pass for a database of no records.
    ReadPdbHeader(*source, header);
    numRecords = PdbRecordCount(header);
    if (numRecords < 0) {
        return HERR_BAD_DATABASE;  // 32768 or more records
    }
    const std::uint32_t listBytes = std::uint32_t(numRecords) * kPdbRecordEntrySize;
    if (fileSize - kPdbHeaderSize < listBytes) {
        return HERR_BAD_DATABASE;  // the list runs past the end of the file
    }
    // The file holds the whole list, so it comes in whole or the read fails.
    BlockHandle list = nullptr;
    const HStatus status = ReadRecordList(*source, numRecords, &list, nullptr);
    if (status != 0) {
        return status;
    }
    recordList.Reset(list);
    sizeTable.Reset(BlockNew(std::int32_t(kSizeEntrySize * std::uint32_t(numRecords))));
    if (!sizeTable.Held()) {
        return HERR_NO_MEMORY;
    }
    if (numRecords > 0) {
        LockedBytes entries(recordList);
        if (!entries.Held()) {
            return HERR_NO_MEMORY;
        }
        if (!LayoutIsSound(entries.Get())) {
            return HERR_BAD_DATABASE;
        }
        offset0 = Offset(entries.Get(), 0);
        offset1 = numRecords > 1 ? Offset(entries.Get(), 1) : 0;
    }
    YieldToHost();
    return 0;
}

// Record 0 lies behind the list, the offsets never
// fall and none points past the end; record 0 holds its PalmDocHeader when
// other records follow it.
bool PalmDocRewrite::LayoutIsSound(const std::uint8_t* entries) const {
    const std::uint32_t listBytes = std::uint32_t(numRecords) * kPdbRecordEntrySize;
    if (Offset(entries, 0) < kPdbHeaderSize + listBytes) {
        return false;
    }
    for (std::int32_t i = 0; i < numRecords; ++i) {
        const std::uint32_t offset = Offset(entries, i);
        if (offset > fileSize || (i > 0 && offset < Offset(entries, i - 1))) {
            return false;
        }
    }
    if (numRecords > 1 && Offset(entries, 1) - Offset(entries, 0) < kPalmDocHeaderSize) {
        return false;
    }
    return true;
}

HStatus PalmDocRewrite::ReadRecord0() {
    // A database of one record has nothing after record 0 to bound it.
    const std::uint32_t wanted = numRecords > 1 ? offset1 - offset0 : kPalmDocHeaderSize;
    record0.Reset(BlockNew(std::int32_t(wanted)));
    LockedBytes bytes(record0);
    if (!bytes.Held()) {
        return HERR_NO_MEMORY;
    }
    std::memset(bytes.Get(), 0, wanted);
    record0Length = ReadFromRecord0(bytes.Get(), wanted);
    return 0;
}

// Up to `count` bytes from the start of record 0; answers how many came.
// With records after it the layout says they are all there; a lone record 0
// runs to the end of the file and may hold fewer.
std::uint32_t PalmDocRewrite::ReadFromRecord0(std::uint8_t* into, std::uint32_t count) {
    source->Seek(std::int32_t(offset0), kSeekFromStart);
    if (numRecords > 1) {
        source->ReadExactly(into, count);
    } else {
        source->Read(into, &count);
    }
    return count;
}

// Everything from record 1 to the end goes to the remainder file, which is
// then reopened for the copy back.
HStatus PalmDocRewrite::ParkRemainder() {
    if (numRecords > 1) {
        source->Seek(std::int32_t(offset1), kSeekFromStart);
    }
    const HStatus status = CopyRemainder(source, remainder);
    if (status != 0) {
        return status;
    }
    // The copy stops quietly at a short read; the remainder must be whole,
    // since the rewrite and its undo take everything after record 0 from it.
    if (numRecords > 1 && remainder->GetSize() != fileSize - offset1) {
        return HERR_FILE_COPY;
    }
    remainder->Close();
    YieldToHost();
    remainder->Open(kOpenReadWriteExclusive);
    return 0;
}

void PalmDocRewrite::ReadPalmDocHeader() {
    ReadFromRecord0(docHeader, kPalmDocHeaderSize);  // with records after it, record 0 holds these
    compression = ReadBE16(docHeader + kCompressionOffset);
    recordCount = std::int32_t(std::int16_t(ReadBE16(docHeader + kRecordCountOffset)));
}

// Every record after record 0 into the text file, its expanded length into
// the size table.
HStatus PalmDocRewrite::ExpandText() {
    LockedBytes entries(recordList);
    LockedBytes table(sizeTable);
    LockedBytes buffer(recordBuffer);
    if (!entries.Held() || !table.Held() || !buffer.Held()) {
        return HERR_NO_MEMORY;
    }
    for (std::int32_t i = 1; i < numRecords; ++i) {
        if (i > recordCount) {
            // Records beyond the text (bookmarks, notes, pictures) are not
            // text: no table entry and no bookmark scan use them, so they are
            // neither read nor expanded, and need not fit the buffer.
            YieldToHost();
            continue;
        }
        const std::uint32_t start = Offset(entries.Get(), i);
        const std::uint32_t end = i + 1 < numRecords ? Offset(entries.Get(), i + 1) : fileSize;
        const std::uint32_t length = end - start;
        if (length > kRecordBufferSize) {
            return HERR_BAD_DATABASE;
        }
        source->Seek(std::int32_t(start), kSeekFromStart);
        source->ReadExactly(buffer.Get(), length);
        std::uint16_t expanded = 0;
        if (compression == kCompressionPalmDoc) {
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
// records beyond its text.
HStatus PalmDocRewrite::CollectBookmarks() {
    bookmarkCount = 0;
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
    bookmarkCount = BlockSize(bookmarks.Get()) / kBookmarkEntrySize;
    // numRecords is a signed 16-bit count: bookmarks beyond it are dropped,
    // as the scan drops those it has no room for.
    const std::uint32_t room = std::uint32_t(kMaxRecords - numRecords);
    if (bookmarkCount > room) {
        bookmarkCount = room;
    }
    return 0;
}

// Everything the rewrite and its undo need, obtained before the first byte
// is written: the original bytes before record 0, the grown record 0 and the
// list entries of the bookmark records.
HStatus PalmDocRewrite::ReserveForRewrite() {
    const std::uint64_t newSize = std::uint64_t(fileSize) + tableBytes +
                                  std::uint64_t(bookmarkCount) *
                                      (kPdbRecordEntrySize + kBookmarkRecordSize);
    if (newSize > kMaxDatabaseSize) {
        return HERR_BAD_DATABASE;
    }

    head.Reset(BlockNew(std::int32_t(offset0)));
    {
        LockedBytes bytes(head);
        if (!bytes.Held()) {
            return HERR_NO_MEMORY;
        }
        source->Seek(0, kSeekFromStart);
        source->ReadExactly(bytes.Get(), offset0);
    }

    if (tableBytes > 0) {
        LockedBytes table(sizeTable);
        if (!table.Held()) {
            return HERR_NO_MEMORY;
        }
        // Entries 1..recordCount; entry 0 is never filled.
        const std::uint8_t* entries = table.Get() + kSizeEntrySize;
        if (!record0.Append(entries, tableBytes)) {
            return HERR_NO_MEMORY;
        }
    }

    if (bookmarkCount > 0) {
        // The new entries are filled in below; BlockAppend only wants bytes
        // to start them from, and the bookmark list has more than enough.
        const std::uint32_t added = bookmarkCount * kPdbRecordEntrySize;
        bool grown = false;
        {
            LockedBytes from(bookmarks);
            grown = from.Held() && recordList.Append(from.Get(), added);
        }
        if (!grown) {
            return HERR_NO_MEMORY;
        }
        LockedBytes entries(recordList);
        if (!entries.Held()) {
            return HERR_NO_MEMORY;
        }
        for (std::uint32_t k = 0; k < bookmarkCount; ++k) {
            PdbRecordEntry* entry = RecordEntry(entries.Get(), numRecords + std::int32_t(k));
            entry->offset = 0;
            entry->attributes = kBookmarkAttributes;
            std::memset(entry->uniqueID, 0, sizeof entry->uniqueID);
        }
    }

    // Every block the rewrite touches must also be lockable.
    LockedBytes rec0(record0);
    LockedBytes list(recordList);
    LockedBytes marks(bookmarks);
    if (!rec0.Held() || !list.Held() || (bookmarkCount > 0 && !marks.Held())) {
        return HERR_NO_MEMORY;
    }
    return 0;
}

HStatus PalmDocRewrite::Rewrite() {
    const std::uint32_t shift0 = kPdbRecordEntrySize * bookmarkCount;
    const std::uint32_t shift = tableBytes + shift0;
    std::uint32_t newOffset1 = 0;
    {
        LockedBytes entries(recordList);
        LockedBytes rec0(record0);
        RecordEntry(entries.Get(), 0)->offset += shift0;
        for (std::int32_t i = 1; i < numRecords; ++i) {
            RecordEntry(entries.Get(), i)->offset += shift;
        }
        newOffset1 = Offset(entries.Get(), 1);

        originalMark = rec0.Get()[kPreparedMarkOffset];
        rewriting = true;
        rec0.Get()[kPreparedMarkOffset] = kPreparedMark;
        source->Seek(std::int32_t(offset0 + shift0), kSeekFromStart);
        source->Write(rec0.Get(), record0Length + tableBytes);
    }

    source->Seek(std::int32_t(newOffset1), kSeekFromStart);
    remainder->Seek(0, kSeekFromStart);
    const HStatus status = CopyRemainder(remainder, source);
    if (status != 0) {
        return status;  // undone by the caller; nothing more is written
    }
    if (source->Tell() != newOffset1 + (fileSize - offset1)) {
        return HERR_FILE_COPY;  // a short read of the remainder ended the copy early
    }

    {
        LockedBytes entries(recordList);
        WriteBookmarkRecords(entries.Get());
    }
    WritePdbHeaderAndRecordList(*source, header, recordList.Get(),
                                numRecords + std::int32_t(bookmarkCount));
    return 0;
}

void PalmDocRewrite::WriteBookmarkRecords(std::uint8_t* entries) {
    if (bookmarkCount == 0) {
        return;
    }
    LockedBytes marks(bookmarks);
    for (std::uint32_t k = 0; k < bookmarkCount; ++k) {
        const BookmarkEntry* mark =
            reinterpret_cast<const BookmarkEntry*>(marks.Get() + k * kBookmarkEntrySize);
        RecordEntry(entries, numRecords + std::int32_t(k))->offset = source->Tell();
        std::uint8_t stored[kBookmarkRecordSize];
        std::memcpy(stored, mark->name, kBookmarkNameSize);
        WriteBE32(mark->position, stored + kBookmarkPositionOffset);
        source->Write(stored, kBookmarkRecordSize);
    }
}

// The file as it was: the bytes before record 0, record 0, the remainder,
// and the original length.
void PalmDocRewrite::PutOriginalBack() {
    LockedBytes original(head);
    LockedBytes rec0(record0);
    source->Seek(0, kSeekFromStart);
    source->Write(original.Get(), offset0);
    rec0.Get()[kPreparedMarkOffset] = originalMark;
    source->Write(rec0.Get(), record0Length);
    remainder->Seek(0, kSeekFromStart);
    if (CopyRemainder(remainder, source) != 0 || source->Tell() != fileSize) {
        return;  // nothing more can be done; the first failure is reported
    }
    source->SetLength(fileSize);
}

void PalmDocRewrite::UndoRewrite() {
    try {
        PutOriginalBack();
    } catch (...) {
        // The status already reports the failure that started this.
    }
}

void PalmDocRewrite::CleanUp() {
    source->Close();
    sourceOpen = false;
    HFile* scratch[] = {text, remainder};
    for (HFile* file : scratch) {
        if (file == nullptr) {
            continue;
        }
        try {
            file->Close();
            file->Delete();
        } catch (HException* record) {
            if (deleteFailure == nullptr) {
                deleteFailure = record;
            }
        }
        delete file;
    }
    text = nullptr;
    remainder = nullptr;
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
