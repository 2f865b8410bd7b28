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
// the walk of the layout, what makes a book damaged and what a send adds
// are the one reader's (pdb/PalmDocReader.h), which pdbprep's commands ask
// too: the preparation hands it the bytes it reads, in its own order.
//
// The user's file must survive every failure. Until the rewrite begins the
// database is only read, and a damaged layout is refused with
// HERR_BAD_DATABASE before anything is written. What the header, the list
// and record 0 can tell is decided from them alone, before any journal is
// made: a book with its table and no room for bookmarks is left alone, and
// a book the format cannot hold, before or after the preparation, is
// refused. Everything a rewrite needs -- including the memory for the new
// list entries and the grown record 0 -- is obtained first. The rewrite runs
// inside a preparation session (journal/PreparationSession.h), which opens
// the book, recovers an interrupted run and ends the journal; its writes are
// one plan, carried out, checked and undone by the journalled writer
// (journal/Journal.h). The copy of the file that the rewrite works from is
// that journal: the whole original, which the text pass hands to it.
//
// The work runs in phases, each handing the next what it learned in a small
// result: the layout (DatabaseLayout), record 0 (its length, and what its
// PalmDOC header says, PalmDocRecord0), the declaration (read from the
// last text records alone), the text pass (the size table and the bookmarks
// found), and what the rewrite adds (Additions). The text pass reads the
// book once, from its start, in pieces: each piece goes into the journal as
// it is read, and each text record is expanded once, its length going into
// the table and its text straight on to the bookmark scan, which takes the
// records as the pieces of one text (pdb/Bookmarks.h). No text file is made. The last phase lays out the
// result and hands its plan -- record 0 and its table, the rest of the file
// from the journal, the bookmark records, the header and the list -- to the
// journalled writer, which carries it out, checks it and undoes it. The
// rewrite object holds what must be released at the end: the session and
// the memory blocks.
//
// Divisions:
//   1. The phases' results
//   2. The text pass: BookPass (the book read once, in pieces) and
//      RecordText (its text records expanded, as the scan's pieces)
//   3. PalmDocRewrite: set-up, the phases (layout, record 0, early
//      decisions, the declaration, the text pass, reservation, the plan of
//      the rewrite) and the release of its memory
//   4. PreparePalmDoc
#include "pdb/PalmDoc.h"

#include <cstddef>
#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "journal/Journal.h"
#include "journal/PreparationSession.h"
#include "memory/OwnedBlock.h"
#include "pdb/Bookmarks.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PalmDocReader.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"
#include "sync/HostYield.h"

namespace {

// ---------------------------------------------------------------------------
// 1. The phases' results
// ---------------------------------------------------------------------------

// Seek takes a signed 32-bit offset: a database, before and after the
// rewrite, must lie within its reach.
constexpr std::uint64_t kMaxDatabaseSize = kMaxSeekOffset;

// The text pass reads the book in pieces of this many bytes, and the
// writer's checks read the result through the same buffer: pieces that fit
// the processor's cache and the page cache's read-ahead well (measured in
// docs/design.md, Performance).
constexpr std::uint32_t kPassPieceSize = 64 * 1024;

static_assert(kMaxTextPiece >= kRecordBufferSize, "an expanded record is one piece of the text");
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
// 2. The text pass
// ---------------------------------------------------------------------------

// The book read once from `start` to `end`, in pieces of kPassPieceSize, in
// order. When a journal is being made each piece goes into it as it is read
// (the journal's copy of the original is made from the same reads, and
// `start` is 0). The text records are served from the pieces in the order of
// the list, whose offsets never go back (PdbView's checks).
class BookPass {
public:
    BookPass(HFile* book, JournalledWriter* journal, std::uint8_t* piece, std::uint8_t* gathered,
             std::uint32_t start, std::uint32_t end)
        : book(book),
          journal(journal),
          piece(piece),
          gathered(gathered),
          pieceStart(start),
          end(end) {}

    // The `length` bytes at `offset` (at or behind every byte asked for
    // before, and at most kRecordBufferSize of them), in one run: inside the
    // piece where they lie in one, else gathered from two or more. Null when
    // the book ends before them (Failure() says why).
    const std::uint8_t* Bytes(std::uint32_t offset, std::uint32_t length) {
        std::uint32_t have = 0;
        while (have < length) {
            const std::uint32_t at = offset + have;
            if (at < pieceStart) {
                failure = HERR_BAD_DATABASE;  // the list's order rules this out
                return nullptr;
            }
            if (at - pieceStart >= pieceLength) {
                if (!NextPiece()) {
                    return nullptr;
                }
                continue;
            }
            const std::uint32_t inPiece = pieceLength - (at - pieceStart);
            if (have == 0 && inPiece >= length) {
                return piece + (at - pieceStart);
            }
            const std::uint32_t take = inPiece < length - have ? inPiece : length - have;
            std::memcpy(gathered + have, piece + (at - pieceStart), take);
            have += take;
        }
        return gathered;
    }

    // The rest of the book, up to `end`; false when it ended early.
    bool ReadToEnd() {
        while (NextPiece()) {
        }
        return failure == 0;
    }

    HStatus Failure() const { return failure; }

private:
    // A read that fails or comes up short while the journal is being made
    // ends the copy, as a file-to-file copy ends (HERR_FILE_COPY); without a
    // journal it is raised as a failed read.
    bool NextPiece() {
        const std::uint32_t next = pieceStart + pieceLength;
        if (next >= end || failure != 0) {
            return false;
        }
        std::uint32_t count = end - next < kPassPieceSize ? end - next : kPassPieceSize;
        book->Seek(std::int32_t(next), kSeekFromStart);
        if (journal != nullptr) {
            const std::uint32_t wanted = count;
            book->Read(piece, &count);
            if (count != wanted) {
                failure = HERR_FILE_COPY;
                return false;
            }
            journal->JournalOriginal(piece, count);
        } else {
            book->ReadExactly(piece, count);
        }
        pieceStart = next;
        pieceLength = count;
        return true;
    }

    HFile* book;
    JournalledWriter* journal;
    std::uint8_t* piece;
    std::uint8_t* gathered;
    std::uint32_t pieceStart;
    std::uint32_t pieceLength = 0;
    std::uint32_t end;
    HStatus failure = 0;
};

// Where each text record's text goes: the length into the size table, the
// text to the caller, record by record, as the pieces of one text for the
// bookmark scan. One yield for every record, as each is done, and one for
// every record after the text when the pass is finished.
class RecordText : public TextPieces {
public:
    RecordText(BookPass& pass, const PdbView& view, const PalmDocRecord0& description,
               std::uint8_t* table)
        : pass(pass), view(view), description(description), table(table) {}

    bool NextPiece(std::uint8_t* into, std::uint32_t* length) override {
        if (next > description.textRecordCount || failure != 0) {
            return false;
        }
        const std::int32_t i = next++;
        const std::uint32_t start = view.Offset(i);
        const std::uint32_t inputLength = view.End(i) - start;  // at most kRecordBufferSize
        const std::uint8_t* bytes = pass.Bytes(start, inputLength);
        if (bytes == nullptr) {
            failure = pass.Failure();
            return false;
        }
        std::uint32_t produced = inputLength;
        if (description.compression == kCompressionPalmDoc) {
            failure = ExpandRecord(bytes, inputLength, into, &produced);
            if (failure != 0) {
                return false;
            }
        } else {
            std::memcpy(into, bytes, inputLength);
        }
        // The low 16 bits, as the table holds them (32768 fits).
        WriteBE16(std::uint16_t(produced), table + std::uint32_t(i) * kSizeEntrySize);
        YieldToHost();
        *length = produced;
        return true;
    }

    // The text records the scan did not need (or every one, when there is
    // no scan), expanded into `scratch` (kRecordBufferSize bytes), then the
    // records after the text, which are neither read nor expanded: no table
    // entry and no scan use them. 0, or the failure that ended the text.
    HStatus Finish(std::uint8_t* scratch) {
        std::uint32_t length = 0;
        while (NextPiece(scratch, &length)) {
        }
        if (failure != 0) {
            return failure;
        }
        for (std::int32_t i = description.textRecordCount + 1; i < view.listCount; ++i) {
            YieldToHost();
        }
        return 0;
    }

private:
    BookPass& pass;
    const PdbView& view;
    const PalmDocRecord0& description;
    std::uint8_t* table;
    std::int32_t next = 1;
    HStatus failure = 0;
};

// ---------------------------------------------------------------------------
// 3. PalmDocRewrite
// ---------------------------------------------------------------------------

class PalmDocRewrite {
public:
    explicit PalmDocRewrite(HFile* source) : source(source), session(*source) {}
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
    HStatus RefuseEarly(const DatabaseLayout& layout, const PalmDocRecord0& facts);
    HStatus FindDeclaration(std::uint32_t* fromEnd);
    HStatus ReadTheText(const DatabaseLayout& layout, const PalmDocRecord0& description,
                        bool journalling, std::uint32_t fromEnd, std::uint32_t* bookmarkCount);
    HStatus ReserveForRewrite(const DatabaseLayout& layout, const Additions& additions);
    HStatus CarryOutTheRewrite(const DatabaseLayout& layout, std::uint32_t record0Length,
                               const Additions& additions);
    void ReleaseBlocks();

    HFile* source;
    PalmDocReader reader;        // the walk of the layout, and what the send adds
    PreparationSession session;  // its journal holds the whole original file
    JournalledWriter& writer = session.Writer();

    OwnedBlock passBuffer;    // one piece of the book at a time, then the checks' reads
    OwnedBlock recordBuffer;  // one record, gathered from two pieces
    OwnedBlock textBuffer;    // one record's text, where no scan takes it
    OwnedBlock recordList;    // offsets in host order while we work
    OwnedBlock sizeTable;     // entry i for record i, big-endian
    OwnedBlock record0;       // record 0, then its table
    OwnedBlock bookmarks;     // BookmarkEntry values from the scan

    std::uint8_t header[kPdbHeaderSize] = {};  // written back last, with the new count
    char marker[kMarkerBufferSize] = {};
};

// Set-up: the buffers, then the session: the source opened and an
// interrupted run's journal acted on. A refused open is not ours to turn
// into a status: it travels on to the caller once what was made is
// released. Our own journal is begun only once the work is known to need
// it.
HStatus PalmDocRewrite::OpenFiles() {
    passBuffer.Reset(BlockNew(std::int32_t(kPassPieceSize)));
    recordBuffer.Reset(BlockNew(std::int32_t(kRecordBufferSize)));
    textBuffer.Reset(BlockNew(std::int32_t(kRecordBufferSize)));
    if (!passBuffer.Held() || !recordBuffer.Held() || !textBuffer.Held()) {
        return HERR_NO_MEMORY;
    }
    return session.Open();
}

HStatus PalmDocRewrite::Prepare() {
    HStatus status = OpenFiles();
    if (status == 0) {
        try {
            status = Work();
        } catch (HException* record) {
            status = CaughtStatus(record);
        } catch (...) {
            status = HERR_UNKNOWN_EXCEPTION;
        }
    }
    status = session.End(status);
    ReleaseBlocks();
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
    const PalmDocAdditions adds = reader.WhatASendAdds();
    if (!adds.MayAdd()) {
        YieldToHost();  // where the journal's copy would have been made
        return 0;       // nothing to add
    }
    status = RefuseEarly(layout, facts);
    if (status != 0) {
        return status;
    }
    const bool tablePresent = !adds.addsTable;
    // Bookmarks are looked for only where the reader says a send scans for
    // them, and only for a marker the text's end declares.
    std::uint32_t fromEnd = kNoDeclaration;
    if (adds.scansBookmarks) {
        status = FindDeclaration(&fromEnd);
        if (status != 0) {
            return status;
        }
    }
    if (tablePresent && fromEnd == kNoDeclaration) {
        // Prepared already and nothing to add. The host has its yields as
        // if the text had been expanded: one for the journal, one a record.
        for (std::int32_t i = 0; i < layout.listCount; ++i) {
            YieldToHost();
        }
        return 0;
    }
    // A book without its table is rewritten whatever the scan finds: its
    // journal is made as the text is read. One with its table is rewritten
    // only for bookmarks, so its text is read first and the journal made
    // only when there are some.
    Additions additions;
    if (!tablePresent) {
        writer.Begin();
        additions.tableBytes = kSizeEntrySize * adds.tableEntries;
    }
    status = ReadTheText(layout, facts, !tablePresent, fromEnd, &additions.bookmarkCount);
    if (status != 0) {
        return status;
    }
    if (!adds.Adds(additions.bookmarkCount)) {
        return 0;  // prepared already and nothing to add
    }
    if (tablePresent) {
        writer.Begin();
        status = writer.JournalWholeFile(layout.fileSize);
        if (status != 0) {
            return status;
        }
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
    if (reader.TakeFileSize(found->fileSize) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    if (reader.TakeHeader(header) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    found->listCount = reader.ListCount();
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
        if (reader.TakeList(entries.Get()) != Damage::None) {
            return HERR_BAD_DATABASE;
        }
        found->bytesBeforeRecord0 = reader.Record0Offset();
        found->record1Offset = reader.Record1Offset();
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
    reader.TakeRecord0(bytes.Get(), length);
    *facts = reader.Record0();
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

// What the header, the list and record 0 can refuse, before anything is
// copied: a text-record count the list contradicts, a text record longer
// than a record can expand to (or beyond the end of the file, which the
// layout's checks have refused already), and a size table that would take
// the file past Seek's reach. (Bookmark records that would do so are known
// only once the text is scanned.)
HStatus PalmDocRewrite::RefuseEarly(const DatabaseLayout& found, const PalmDocRecord0& facts) {
    const LockedBytes entries(recordList);
    if (!entries.Held()) {
        return HERR_NO_MEMORY;
    }
    // From here on a size table may be built: it must describe records the
    // database holds, never entries of memory nothing filled.
    if (reader.CheckTextRecords(entries.Get()) != Damage::None) {
        return HERR_BAD_DATABASE;
    }
    const std::uint64_t tableBytes =
        std::uint64_t(kSizeEntrySize) * reader.WhatASendAdds().tableEntries;
    if (std::uint64_t(found.fileSize) + tableBytes > kMaxDatabaseSize) {
        return HERR_BAD_DATABASE;
    }
    return 0;
}

// The marker the text declares at its end, from the last text records
// alone: they are expanded, last first, until they hold the bytes a
// declaration is looked for in (or the text runs out). Answers where the
// declaration stands, counted from the end of the text, or kNoDeclaration;
// the marker goes into `marker`. The records are expanded again, in order,
// by the text pass: a declaration takes one record or two, a small price
// for reading the text once.
HStatus PalmDocRewrite::FindDeclaration(std::uint32_t* fromEnd) {
    *fromEnd = kNoDeclaration;
    const LockedBytes entries(recordList);
    const LockedBytes input(recordBuffer);
    const LockedBytes output(textBuffer);
    if (!entries.Held() || !input.Held() || !output.Held()) {
        return HERR_NO_MEMORY;
    }
    // Each record read whole into the record buffer, as it lies.
    class FromTheBook : public RecordSource {
    public:
        FromTheBook(HFile* book, std::uint8_t* buffer) : book(book), buffer(buffer) {}
        const std::uint8_t* RecordBytes(std::uint32_t offset, std::uint32_t length) override {
            book->Seek(std::int32_t(offset), kSeekFromStart);
            book->ReadExactly(buffer, length);
            return buffer;
        }

    private:
        HFile* book;
        std::uint8_t* buffer;
    } records(source, input.Get());
    TextTail tail;
    const HStatus status =
        ReadTextTail(records, reader, entries.Get(), output.Get(), kDeclarationReachSize, &tail);
    if (status != 0) {
        return status;
    }
    if (tail.damage.Found()) {
        return HERR_BAD_DATABASE;
    }
    FindDeclarationInTail(tail.DeclarationStart(), tail.DeclarationReach(), marker, fromEnd);
    return 0;
}

// The text pass: every record after record 0 read once and, when
// `journalling`, the whole file into the journal on the way; each text
// record expanded once, its length into the size table, its text to the
// bookmark scan when the end declares a marker (`fromEnd`). Answers how
// many bookmark records to add.
HStatus PalmDocRewrite::ReadTheText(const DatabaseLayout& found, const PalmDocRecord0& description,
                                    bool journalling, std::uint32_t fromEnd,
                                    std::uint32_t* bookmarkCount) {
    *bookmarkCount = 0;
    const LockedBytes entries(recordList);
    const LockedBytes table(sizeTable);
    const LockedBytes piece(passBuffer);
    const LockedBytes gathered(recordBuffer);
    const LockedBytes scratch(textBuffer);
    if (!entries.Held() || !table.Held() || !piece.Held() || !gathered.Held() || !scratch.Held()) {
        return HERR_NO_MEMORY;
    }
    const PdbView view = ViewOf(found, entries.Get());
    // Without a journal only the text is needed.
    const std::uint32_t start = journalling ? 0 : found.record1Offset;
    const std::uint32_t end = journalling ? found.fileSize : view.End(description.textRecordCount);
    BookPass pass(source, journalling ? &writer : nullptr, piece.Get(), gathered.Get(), start, end);
    RecordText text(pass, view, description, table.Get());
    HStatus scanned = 0;
    if (fromEnd != kNoDeclaration) {
        bookmarks.Reset(BlockNew(0));
        if (!bookmarks.Held()) {
            return HERR_NO_MEMORY;
        }
        std::uint32_t consumed = 0;
        scanned = ScanBookmarkPieces(text, marker, bookmarks.Get(), fromEnd, &consumed);
    }
    HStatus status = text.Finish(scratch.Get());
    if (status != 0) {
        return status;  // a record that cannot be expanded, or a copy cut short
    }
    if (!pass.ReadToEnd()) {
        return pass.Failure();
    }
    // A list that could not take every bookmark must not be written as if
    // it were whole: that run would lose bookmarks for good.
    if (scanned != 0) {
        return scanned;
    }
    YieldToHost();  // the journal's copy is made
    if (fromEnd == kNoDeclaration) {
        return 0;
    }
    const std::uint32_t held = BlockSize(bookmarks.Get()) / kBookmarkEntrySize;
    // Bookmarks the list has no room for are dropped, as the scan drops
    // those it has no memory for.
    *bookmarkCount = reader.WhatASendAdds().BookmarksAdded(held);
    return 0;
}

// Everything the rewrite needs, obtained before the first byte is written:
// the grown record 0 and the list entries of the bookmark records.
HStatus PalmDocRewrite::ReserveForRewrite(const DatabaseLayout& found, const Additions& additions) {
    const std::uint64_t newSize =
        std::uint64_t(found.fileSize) + additions.tableBytes +
        std::uint64_t(additions.bookmarkCount) * (kPdbRecordEntrySize + kBookmarkRecordSize);
    if (newSize > kMaxDatabaseSize) {
        return HERR_BAD_DATABASE;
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
    const LockedBytes buffer(passBuffer);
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
    return writer.Carry(plan, buffer.Get(), kPassPieceSize);
}

// The memory, once the session has ended.
void PalmDocRewrite::ReleaseBlocks() {
    bookmarks.Reset(nullptr);
    record0.Reset(nullptr);
    sizeTable.Reset(nullptr);
    recordList.Reset(nullptr);
    textBuffer.Reset(nullptr);
    recordBuffer.Reset(nullptr);
    passBuffer.Reset(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. PreparePalmDoc
// ---------------------------------------------------------------------------

HStatus PreparePalmDoc(HFile* source) {
    PalmDocRewrite rewrite(source);
    return rewrite.Prepare();
}
