// tools/inspect/DbInspect.cpp -- reading a database for `pdbprep show`.
//
// Divisions:
//   1. Small helpers: faults, bounded reads, texts from fixed fields
//   2. The header and the record list (pdb/PdbLayout.h)
//   3. PalmDOC: header, decoded lengths (each record expanded in memory),
//      size table, declared marker (from the text's end, as a send looks),
//      bookmarks
//   4. Titled documents: the two titles and the flag bit
//   5. InspectDatabase
//
// Every read is of a range already checked against the file's size, and
// every offset is checked before it is used: a damaged file is reported,
// never followed.
#include "tools/inspect/DbInspect.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/OwnedBlock.h"
#include "pdb/Bookmarks.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PalmDocReader.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"
#include "pdb/TitledLayout.h"
#include "toolkit/PalmDocWords.h"
#include "tools/inspect/NearMiss.h"
#include "tools/text/TextFormat.h"

namespace {

// How much text is read at a bookmark for its preview.
constexpr std::uint32_t kPreviewReadSize = 96;

// How much of record 0 is read: its PalmDOC header and a size table entry
// for every text record a count can name. Record 0 may be as long as the
// file, and what lies beyond the table is never looked at.
constexpr std::uint32_t kRecord0ReadLimit =
    kPalmDocHeaderSize + std::uint32_t(kMaxRecords) * kSizeEntrySize;

// What the reading keeps beside the view it fills: the header and the
// record list as the library reads them, for the library's own checks.
struct Layout {
    std::uint8_t header[kPdbHeaderSize] = {};
    std::vector<std::uint8_t> entries;      // the entries the file holds, offsets in host order
    std::int32_t undecodable = 0;           // the first text record the decoder refused
    DecodeFault fault = DecodeFault::None;  // and why
    std::vector<std::uint8_t> text;         // the text, records 1, 2, ... expanded in memory
    std::uint8_t docHeader[kPalmDocHeaderSize] = {};
    std::uint32_t record0Length = 0;
    bool record0Read = false;
    // The text's end as a send looks at it: the last text records alone.
    TextTail tail;
    bool tailRead = false;

    PdbView View(const DatabaseView& view) const {
        PdbView pdb;
        pdb.fileSize = view.fileSize;
        pdb.header = header;
        pdb.listCount = view.numRecords;
        pdb.entries = entries.data();
        pdb.entriesHeld = std::int32_t(view.recordEntriesInFile);
        return pdb;
    }
};

// ---------------------------------------------------------------------------
// 1. Helpers
// ---------------------------------------------------------------------------

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Fault(DatabaseView* view, const char* format, ...) {
    va_list args;
    va_start(args, format);
    view->faults.push_back(FormatText(format, args));
    va_end(args);
}

// Reads `length` bytes at `offset`; the caller has checked that the range
// lies inside the file, so a read that comes back short has failed.
std::vector<std::uint8_t> ReadAt(HFile& file, std::uint32_t offset, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    if (length == 0 || offset > kMaxSeekOffset) return {};
    file.Seek(std::int32_t(offset), kSeekFromStart);
    file.ReadExactly(bytes.data(), length);
    return bytes;
}

// The text of a fixed field up to its first zero byte; `terminated` tells
// whether there was one.
std::string FieldText(const std::uint8_t* field, std::size_t size, bool* terminated) {
    const std::uint8_t* end = std::find(field, field + size, std::uint8_t(0));
    if (terminated) *terminated = end != field + size;
    return std::string(reinterpret_cast<const char*>(field), std::size_t(end - field));
}

// The text from a bookmark's position on, a few dozen bytes, for its preview.
void ReadTextAt(const std::vector<std::uint8_t>& text, BookmarkView* bookmark) {
    const std::uint32_t textSize = std::uint32_t(text.size());
    std::uint32_t length = std::min(kPreviewReadSize, textSize - bookmark->position);
    const auto from = text.begin() + std::ptrdiff_t(bookmark->position);
    bookmark->textAt.assign(from, from + std::ptrdiff_t(length));
    bookmark->textGoesOn = bookmark->textAt.size() < textSize - bookmark->position;
}

// The text as a scan reads it: pieces of the text in memory.
class TextInMemory : public TextPieces {
public:
    explicit TextInMemory(const std::vector<std::uint8_t>& text) : text(text) {}
    bool NextPiece(std::uint8_t* into, std::uint32_t* length) override {
        if (at >= text.size()) return false;
        const std::size_t take = std::min<std::size_t>(kMaxTextPiece, text.size() - at);
        std::copy_n(text.begin() + std::ptrdiff_t(at), take, into);
        at += take;
        *length = std::uint32_t(take);
        return true;
    }

private:
    const std::vector<std::uint8_t>& text;
    std::size_t at = 0;
};

// A record's bytes read from the file, for the look at the text's end.
class RecordsOfFile : public RecordSource {
public:
    explicit RecordsOfFile(HFile& file) : file(file) {}
    const std::uint8_t* RecordBytes(std::uint32_t offset, std::uint32_t length) override {
        bytes = ReadAt(file, offset, length);
        return bytes.data();
    }

private:
    HFile& file;
    std::vector<std::uint8_t> bytes;
};

// ---------------------------------------------------------------------------
// 2. Header and record list
// ---------------------------------------------------------------------------

void ReadHeader(HFile& file, DatabaseView* view, std::uint8_t* header) {
    ReadPdbHeader(file, header);  // a short file's missing bytes stay zero
    view->headerComplete = view->fileSize >= kPdbHeaderSize;
    if (!view->headerComplete)
        Fault(view, "the file holds %u bytes, fewer than the %u of a database header",
              unsigned(view->fileSize), unsigned(kPdbHeaderSize));

    view->name = FieldText(header + kPdbNameOffset, kPdbNameSize, nullptr);
    view->attributes = ReadBE16(header + kPdbAttributesOffset);
    view->version = ReadBE16(header + kPdbVersionOffset);
    view->appInfoId = ReadBE32(header + kPdbAppInfoIdOffset);
    view->sortInfoId = ReadBE32(header + kPdbSortInfoIdOffset);
    view->type.assign(reinterpret_cast<const char*>(header + kPdbTypeOffset), kFourCCSize);
    view->creator.assign(reinterpret_cast<const char*>(header + kPdbCreatorOffset), kFourCCSize);
    view->numRecords = PdbRecordCount(header);

    std::uint32_t type = ReadBE32(header + kPdbTypeOffset);
    if (type == kTypeTEXt)
        view->kind = DatabaseKind::PalmDoc;
    else if (type == kTypeRCH1)
        view->kind = DatabaseKind::Titled;
}

// Reads the entries the file holds; returns false when none can be had.
bool ReadEntries(HFile& file, DatabaseView* view, Layout* layout) {
    std::int32_t count = view->numRecords;
    if (count < 0) {
        Fault(view, "the record count reads as %d: a count of 32768 or more is not allowed",
              int(count));
        return false;
    }
    if (count == 0) return true;

    BlockHandle handle = nullptr;
    std::uint32_t bytesRead = 0;
    HStatus status = ReadRecordList(file, count, &handle, &bytesRead);
    const OwnedBlock list(handle);
    const LockedBytes entries(list);
    if (status != 0 || !entries.Held()) {
        Fault(view, "no memory for a record list of %d entries", int(count));
        return false;
    }
    std::uint32_t inFile = std::min(bytesRead / kPdbRecordEntrySize, std::uint32_t(count));
    view->recordEntriesInFile = inFile;
    if (inFile < std::uint32_t(count))
        Fault(view, "the record list of %d %s runs past the end of the file: it holds %u",
              int(count), count == 1 ? "entry" : "entries", unsigned(inFile));

    layout->entries.assign(entries.Get(),
                           entries.Get() + std::uint32_t(count) * kPdbRecordEntrySize);
    for (std::uint32_t i = 0; i < inFile; ++i) {
        const PdbRecordEntry* entry = RecordEntry(entries.Get(), std::int32_t(i));
        RecordView record;
        record.offset = entry->offset;
        record.attributes = entry->attributes;
        record.uniqueId = EntryUniqueId(*entry);
        view->records.push_back(record);
    }
    return true;
}

// Works out each record's length from the next one's offset, and names
// where a record does not lie as the library requires (pdb/PdbView.h).
void CheckRecordBounds(DatabaseView* view, const Layout& layout) {
    const PdbView pdb = layout.View(*view);
    bool listComplete = view->recordEntriesInFile == std::uint32_t(view->numRecords);
    std::vector<RecordView>& records = view->records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        RecordView& record = records[i];
        const RecordPlacement place = PlaceOfRecord(pdb, std::int32_t(i));
        if (place.insideList) {
            Fault(view, "record %u starts at %u, inside the header or the record list", unsigned(i),
                  unsigned(record.offset));
            continue;
        }
        if (place.pastEnd) {
            Fault(view, "record %u starts at %u, beyond the end of the file (%u bytes)",
                  unsigned(i), unsigned(record.offset), unsigned(view->fileSize));
            continue;
        }
        std::uint32_t end;
        if (i + 1 < records.size()) {
            end = records[i + 1].offset;
            if (PlaceOfRecord(pdb, std::int32_t(i + 1)).beforePrevious) {
                Fault(view, "record %u starts at %u, before record %u at %u", unsigned(i + 1),
                      unsigned(end), unsigned(i), unsigned(record.offset));
                continue;
            }
            end = std::min(end, view->fileSize);
        } else if (listComplete) {
            end = pdb.End(std::int32_t(i));
        } else {
            continue;  // the next entry is missing, so is this record's length
        }
        record.length = end - record.offset;
        record.readable = true;
    }
}

// Record 0, when its bounds are known. A database with no records at all
// is faulted here for lacking what record 0 would hold; a record 0 that
// could not be bounded was faulted with the record list.
const RecordView* ReadableRecord0(DatabaseView* view, const char* lacking) {
    if (view->records.empty()) {
        if (view->numRecords == 0) Fault(view, "the database has no record 0, so %s", lacking);
        return nullptr;
    }
    const RecordView& first = view->records[0];
    return first.readable ? &first : nullptr;
}

// ---------------------------------------------------------------------------
// 3. PalmDOC
// ---------------------------------------------------------------------------

void ReadPalmDocHeader(const std::vector<std::uint8_t>& rec0, PalmDocView* doc) {
    doc->headerRead = true;
    doc->compression = ReadBE16(rec0.data() + kDocCompressionOffset);
    doc->byte3 = rec0[kDocPreparedMarkOffset];
    doc->textLength = ReadBE32(rec0.data() + kDocTextLengthOffset);
    doc->recordCount = DocTextRecordCount(rec0.data());
    doc->recordSize = ReadBE16(rec0.data() + kDocRecordSizeOffset);
    doc->currentPosition = ReadBE32(rec0.data() + kDocPositionOffset);
}

// Expands text records 1..count into `text`, noting each decoded length.
// Stops at the first record that cannot be had or decoded.
void DecodeText(HFile& file, DatabaseView* view, std::int32_t count, Layout* layout) {
    std::vector<std::uint8_t>& text = layout->text;
    std::vector<std::uint8_t> expanded(kRecordBufferSize);
    PalmDocView& doc = view->doc;
    doc.textComplete = true;
    for (std::int32_t k = 1; k <= count; ++k) {
        const RecordView& record = view->records[std::size_t(k)];
        if (!record.readable) {
            doc.textComplete = false;
            return;
        }
        // The preparation refuses such a record before it reads it, and
        // reading it whole would cost memory to the size of the file.
        if (TextRecordDamage(record.length) != Damage::None) {
            Fault(view, "record %d holds %u bytes, more than the %u a text record may expand to",
                  int(k), unsigned(record.length), unsigned(kRecordBufferSize));
            doc.textComplete = false;
            return;
        }
        std::vector<std::uint8_t> bytes = ReadAt(file, record.offset, record.length);
        std::uint32_t length = std::uint32_t(bytes.size());
        if (doc.compression == kCompressionPalmDoc) {
            std::uint32_t produced = 0;
            DecodeFault fault = DecodeFault::None;
            if (ExpandRecord(bytes.data(), length, expanded.data(), &produced, &fault) != 0) {
                layout->undecodable = k;
                layout->fault = fault;
                Fault(view, "record %d: its compressed text cannot be decoded: %s (reason %d)",
                      int(k), DecodeFaultText(fault), int(fault));
                doc.textComplete = false;
                return;
            }
            text.insert(text.end(), expanded.begin(), expanded.begin() + produced);
            length = produced;
        } else {
            text.insert(text.end(), bytes.begin(), bytes.end());
        }
        doc.decodedLengths.push_back(length);
        doc.textSize += length;
    }
}

// `rec0` holds the first bytes of record 0, which is `record0Length` long:
// at least every entry a text record count can ask for.
void CheckSizeTable(const std::vector<std::uint8_t>& rec0, std::uint32_t record0Length,
                    DatabaseView* view) {
    PalmDocView& doc = view->doc;
    doc.tablePresent = record0Length > kPalmDocHeaderSize;
    if (!doc.tablePresent) return;
    doc.tableEntriesStored = (record0Length - kPalmDocHeaderSize) / kSizeEntrySize;
    std::uint32_t wanted = doc.recordCount > 0 ? std::uint32_t(doc.recordCount) : 0;
    if (doc.tableEntriesStored < wanted)
        Fault(view, "the size table holds %u %s for %u text %s", unsigned(doc.tableEntriesStored),
              doc.tableEntriesStored == 1 ? "entry" : "entries", unsigned(wanted),
              wanted == 1 ? "record" : "records");

    bool allMatch = doc.tableEntriesStored >= wanted;
    bool mismatchNamed = false;
    std::uint32_t shown = std::min(wanted, doc.tableEntriesStored);
    for (std::uint32_t k = 1; k <= shown; ++k) {
        SizeTableEntryView entry;
        entry.record = k;
        entry.stored = ReadBE16(rec0.data() + kPalmDocHeaderSize + (k - 1) * kSizeEntrySize);
        entry.decoded = k <= doc.decodedLengths.size();
        if (entry.decoded) {
            entry.decodedLength = doc.decodedLengths[k - 1];
            entry.matches = entry.stored == std::uint16_t(entry.decodedLength);
        }
        if (entry.decoded && !entry.matches && !mismatchNamed) {
            Fault(view, "size table entry %u holds %u, but record %u decodes to %u bytes",
                  unsigned(k), unsigned(entry.stored), unsigned(k), unsigned(entry.decodedLength));
            mismatchNamed = true;
        }
        allMatch = allMatch && entry.matches;
        doc.table.push_back(entry);
    }
    doc.tableMatches = allMatch;
}

void ReadBookmark(DatabaseView* view, std::uint32_t index, const std::vector<std::uint8_t>& bytes,
                  const std::vector<std::uint8_t>& text) {
    PalmDocView& doc = view->doc;
    BookmarkView bookmark;
    bookmark.record = index;
    bool terminated = false;
    bookmark.name = FieldText(bytes.data(), kBookmarkRecordNameSize, &terminated);
    if (!terminated)
        Fault(view, "bookmark record %u: its name is not ended by a zero byte", unsigned(index));
    bookmark.position = ReadBE32(bytes.data() + kBookmarkPositionOffset);
    if (doc.textComplete) {
        bookmark.positionInText = bookmark.position < doc.textSize;
        if (!bookmark.positionInText)
            Fault(view, "bookmark record %u points at %u, beyond the text (%u bytes)",
                  unsigned(index), unsigned(bookmark.position), unsigned(doc.textSize));
    }
    if (bookmark.positionInText) ReadTextAt(text, &bookmark);
    doc.bookmarks.push_back(bookmark);
}

// ---------------------------------------------------------------------------
// 3a. What a send makes of the text's bookmarks
// ---------------------------------------------------------------------------

bool IsNameEnd(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r'; }

// Whether the name in the text at the bookmark goes on past the bytes the
// bookmark holds: a name of 14 or 15 bytes followed by neither a name's end
// nor the end of the text. `textAt` holds the text from the name on.
bool NameWasCut(const BookmarkView& bookmark) {
    const std::size_t held = bookmark.name.size();
    if (held + 1 < kBookmarkNameSize - 1) return false;
    if (held >= bookmark.textAt.size()) return false;  // the text ends there
    return !IsNameEnd(std::uint8_t(bookmark.textAt[held]));
}

// Scans the text as a send does and works out what a send adds, what it
// has no room for, and which names it cuts.
void LookAtBookmarks(const Layout& layout, DatabaseView* view) {
    PalmDocView& doc = view->doc;
    BookmarkOutlook& outlook = doc.outlook;
    if (layout.tailRead && !doc.markerDeclared)
        outlook.lookalike = NearMissOfDeclaration(layout.tail);
    if (!doc.textComplete || !doc.markerDeclared) return;
    OwnedBlock list(BlockNew(0));
    if (!list.Held()) ThrowError(HERR_NO_MEMORY, "No memory for the bookmark list");
    char marker[kMarkerBufferSize] = {};
    std::copy(doc.marker.begin(), doc.marker.end(), marker);
    TextInMemory text(layout.text);
    std::uint32_t consumed = 0;
    if (ScanBookmarkPieces(text, marker, list.Get(), doc.markerFromEnd, &consumed) != 0)
        ThrowError(HERR_NO_MEMORY, "No memory for the bookmark list");
    outlook.scanned = true;
    const std::uint32_t held = BlockSize(list.Get()) / kBookmarkEntrySize;
    {
        const LockedBytes entries(list);
        for (std::uint32_t k = 0; k < held && entries.Held(); ++k) {
            BookmarkEntry entry;
            std::memcpy(&entry, entries.Get() + k * kBookmarkEntrySize, sizeof entry);
            BookmarkView bookmark;
            bookmark.name = FieldText(reinterpret_cast<const std::uint8_t*>(entry.name),
                                      kBookmarkNameSize, nullptr);
            bookmark.position = entry.position;
            bookmark.positionInText = entry.position < doc.textSize;
            outlook.found.push_back(bookmark);
        }
    }
    for (BookmarkView& bookmark : outlook.found) {
        if (bookmark.positionInText) ReadTextAt(layout.text, &bookmark);
        bookmark.nameCut = NameWasCut(bookmark);
        if (bookmark.nameCut) ++outlook.namesCut;
    }
}

// What a send adds, as the reader decides it (pdb/PalmDocReader.h), once the
// verdict is known; and for a book whose full list a send has filled
// already, the bookmarks it left out.
void DecideWhatASendAdds(DatabaseView* view, const PalmDocReader& reader) {
    PalmDocView& doc = view->doc;
    BookmarkOutlook& outlook = doc.outlook;
    const PalmDocAdditions adds = reader.WhatASendAdds();
    const std::uint32_t found = std::uint32_t(outlook.found.size());
    if (view->refusal == 0) {
        outlook.addsTable = adds.addsTable;
        outlook.tableEntries = adds.tableEntries;
        outlook.scansBookmarks = adds.scansBookmarks;
    }
    if (!outlook.scanned) return;
    if (adds.scansBookmarks && view->refusal == 0) {
        outlook.adds = adds.BookmarksAdded(found);
        outlook.sendAdds = outlook.adds > 0;
        outlook.noRoom = adds.BookmarksLeftOut(found);
    } else if (!adds.scansBookmarks && reader.ListFull() && found > doc.bookmarks.size()) {
        outlook.noRoom = found - std::uint32_t(doc.bookmarks.size());
    }
}

void ReadBookmarkRecords(HFile& file, DatabaseView* view, const std::vector<std::uint8_t>& text);

// The text's end as a send looks at it, from the last text records alone,
// and what it declares: asked of a book whose every text record lies where
// the list says and fits a record's buffer.
void ReadTail(HFile& file, DatabaseView* view, Layout* layout) {
    PalmDocView& doc = view->doc;
    const std::int32_t count = doc.recordCount;
    if (count < 0 || std::size_t(count) >= view->records.size() ||
        view->recordEntriesInFile != std::uint32_t(view->numRecords))
        return;
    for (std::int32_t k = 1; k <= count; ++k) {
        const RecordView& record = view->records[std::size_t(k)];
        if (!record.readable || TextRecordDamage(record.length) != Damage::None) return;
    }
    for (std::int32_t k = 1; k < view->numRecords; ++k)
        if (!view->records[std::size_t(k)].readable) return;
    PalmDocReader reader;
    reader.TakeFileSize(view->fileSize);
    reader.TakeHeader(layout->header);
    reader.TakeRecord0(layout->docHeader, layout->record0Length);
    RecordsOfFile records(file);
    std::vector<std::uint8_t> output(kRecordBufferSize);
    if (ReadTextTail(records, reader, layout->entries.data(), output.data(), kLongestTailReach,
                     &layout->tail) != 0)
        return;
    layout->tailRead = true;
    // A record the send's own look meets leaves the declaration unknown.
    if (layout->tail.damageInSendsLook) return;
    char marker[kMarkerBufferSize] = {};
    doc.markerDeclaration =
        FindDeclarationInTail(layout->tail.DeclarationStart(), layout->tail.DeclarationReach(),
                              marker, &doc.markerFromEnd);
    doc.markerDeclared = doc.markerDeclaration == MarkerDeclaration::Declared;
    if (doc.markerDeclared)
        doc.marker =
            FieldText(reinterpret_cast<const std::uint8_t*>(marker), kMaxMarkerLength + 1, nullptr);
}

void InspectPalmDoc(HFile& file, DatabaseView* view, Layout* layout) {
    PalmDocView& doc = view->doc;
    const RecordView* first = ReadableRecord0(view, "no PalmDOC header");
    if (!first) return;
    std::vector<std::uint8_t> rec0 =
        ReadAt(file, first->offset, std::min(first->length, kRecord0ReadLimit));
    if (rec0.size() < kPalmDocHeaderSize) {
        Fault(view, "record 0 holds %u bytes, fewer than the %u of the PalmDOC header",
              unsigned(rec0.size()), unsigned(kPalmDocHeaderSize));
        return;
    }
    ReadPalmDocHeader(rec0, &doc);
    std::copy_n(rec0.begin(), kPalmDocHeaderSize, layout->docHeader);
    layout->record0Length = first->length;
    layout->record0Read = true;

    std::int32_t afterRecord0 = std::int32_t(view->records.size()) - 1;
    if (doc.recordCount < 0)
        Fault(view, "the PalmDOC header's text record count reads as %d", int(doc.recordCount));
    else if (doc.recordCount > afterRecord0)
        Fault(view,
              "the PalmDOC header counts %d text records, the database holds %d after "
              "record 0",
              int(doc.recordCount), int(afterRecord0));
    std::int32_t textRecords = std::max(0, std::min(doc.recordCount, afterRecord0));

    DecodeText(file, view, textRecords, layout);
    CheckSizeTable(rec0, first->length, view);
    ReadTail(file, view, layout);

    if (doc.recordCount < 0 || doc.recordCount > afterRecord0) return;
    ReadBookmarkRecords(file, view, layout->text);
    LookAtBookmarks(*layout, view);
}

// The records after the text: bookmark records, and any others.
void ReadBookmarkRecords(HFile& file, DatabaseView* view, const std::vector<std::uint8_t>& text) {
    PalmDocView& doc = view->doc;
    for (std::size_t i = std::size_t(doc.recordCount) + 1; i < view->records.size(); ++i) {
        const RecordView& record = view->records[i];
        if (!record.readable) continue;
        if (record.length < kBookmarkRecordSize) {
            // Only bookmark records follow the text of a prepared database;
            // one this short is a bookmark cut off.
            Fault(view,
                  "record %u after the text holds %u bytes, too few for a %u-byte "
                  "bookmark record",
                  unsigned(i), unsigned(record.length), unsigned(kBookmarkRecordSize));
            doc.otherRecords.push_back(std::uint32_t(i));
            continue;
        }
        if (record.length != kBookmarkRecordSize) {
            doc.otherRecords.push_back(std::uint32_t(i));
            continue;
        }
        std::vector<std::uint8_t> bytes = ReadAt(file, record.offset, record.length);
        if (bytes.size() == kBookmarkRecordSize) ReadBookmark(view, std::uint32_t(i), bytes, text);
    }
}

// ---------------------------------------------------------------------------
// 4. Titled documents
// ---------------------------------------------------------------------------

void InspectTitledRecord0(HFile& file, DatabaseView* view) {
    TitledView& titled = view->titled;
    const RecordView* first = ReadableRecord0(view, "no title");
    if (!first) return;
    if (first->length < kTitledHeadSize)
        Fault(view, "record 0 holds %u bytes, fewer than the %u that end with its title",
              unsigned(first->length), unsigned(kTitledHeadSize));
    std::vector<std::uint8_t> head =
        ReadAt(file, first->offset, std::min(first->length, kTitledHeadSize));
    if (head.size() <= kTitledHeadTitleOffset) return;
    titled.record0Read = true;
    bool terminated = false;
    titled.titleRecord0 = FieldText(head.data() + kTitledHeadTitleOffset,
                                    head.size() - kTitledHeadTitleOffset, &terminated);
    if (!terminated && head.size() == kTitledHeadSize)
        Fault(view, "the title in record 0 is not ended by a zero byte within its %u bytes",
              unsigned(kTitleFieldSize));
}

void InspectTitledAppInfo(HFile& file, DatabaseView* view) {
    TitledView& titled = view->titled;
    if (view->appInfoId <= kNoAppInfoBelowOrAt) return;
    titled.appInfoPresent = true;
    if (view->appInfoId >= view->fileSize) {
        Fault(view,
              "the application-info block starts at %u, beyond the end of the file (%u "
              "bytes)",
              unsigned(view->appInfoId), unsigned(view->fileSize));
        return;
    }
    std::uint32_t avail = view->fileSize - view->appInfoId;
    std::vector<std::uint8_t> block =
        ReadAt(file, view->appInfoId, std::min(avail, kAppInfoMaxSize));
    // Missing bytes of the length word (a block at the end of the file)
    // count as zero, as the update reads them.
    std::uint8_t lengthWord[kAppInfoLengthWordSize] = {};
    std::copy_n(block.begin(), std::min<std::size_t>(block.size(), kAppInfoLengthWordSize),
                lengthWord);
    const std::uint32_t word = AppInfoLengthWord(lengthWord);
    titled.appInfoLengthWord = word;
    titled.appInfoBytes = std::min({word, kAppInfoMaxSize, std::uint32_t(block.size())});
    std::uint32_t used = titled.appInfoBytes;
    if (used > kAppInfoTitleOffset) {
        titled.appInfoTitlePresent = true;
        std::uint32_t titleEnd =
            std::min(used, kAppInfoTitleOffset + std::uint32_t(kTitleFieldSize));
        titled.titleAppInfo =
            FieldText(block.data() + kAppInfoTitleOffset, titleEnd - kAppInfoTitleOffset, nullptr);
    }
    if (used >= kAppInfoFlagEnd) {
        titled.flagPresent = true;
        titled.flagWord = ReadBE16(block.data() + kAppInfoFlagOffset);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. InspectDatabase
// ---------------------------------------------------------------------------

namespace {

// The walk of the one PalmDOC reader (pdb/PalmDocReader.h) over what show
// has read, as far as it goes.
void WalkAsTheReader(const DatabaseView& view, const Layout& layout, PalmDocReader* reader) {
    if (reader->TakeFileSize(view.fileSize) != Damage::None) return;
    if (reader->TakeHeader(layout.header) != Damage::None || view.numRecords == 0) return;
    if (reader->TakeList(layout.entries.data()) != Damage::None) return;
    if (!layout.record0Read) return;
    reader->TakeRecord0(layout.docHeader, layout.record0Length);
    if (reader->CheckTextRecords(layout.entries.data()) != Damage::None) return;
    if (layout.undecodable > 0) reader->TakeUndecodable(layout.undecodable, layout.fault);
}

// What a send does about the layout, by the preparations' own checks.
void JudgeAsASendWould(DatabaseView* view, const Layout& layout) {
    const PdbView pdb = layout.View(*view);
    Verdict verdict;
    if (view->kind == DatabaseKind::PalmDoc) {
        PalmDocReader reader;
        WalkAsTheReader(*view, layout, &reader);
        const bool sendMeets = layout.tailRead && layout.tail.damageInSendsLook;
        verdict = PalmDocVerdict(reader, view->doc.markerDeclared,
                                 sendMeets ? layout.tail.damage : PalmDocDamage());
        view->refusal = verdict.status;
        view->damage = DamageText(verdict.damage);
        DecideWhatASendAdds(view, reader);
        return;
    } else if (view->kind == DatabaseKind::Titled) {
        verdict = TitledVerdict(pdb);
    }
    view->refusal = verdict.status;
    view->damage = DamageText(verdict.damage);
}

// Everything show reads of the file; false where it must stop.
bool ReadDatabase(HFile& file, DatabaseView* view, Layout* layout) {
    ReadHeader(file, view, layout->header);
    if (!view->headerComplete) return true;
    if (!ReadEntries(file, view, layout)) return view->numRecords < 0;
    CheckRecordBounds(view, *layout);

    if (view->kind == DatabaseKind::PalmDoc) {
        InspectPalmDoc(file, view, layout);
    } else if (view->kind == DatabaseKind::Titled) {
        InspectTitledRecord0(file, view);
        InspectTitledAppInfo(file, view);
    }
    return true;
}

}  // namespace

HStatus InspectDatabase(const std::string& path, DatabaseView* view) {
    view->path = path;
    try {
        std::unique_ptr<HFile> file(new HFile);
        file->SetPath(path.c_str());
        file->Open(kOpenReadShared);
        view->fileSize = file->GetSize();

        Layout layout;
        if (ReadDatabase(*file, view, &layout)) {
            JudgeAsASendWould(view, layout);
            // A file a send leaves alone may still be far from sound.
            if (view->refusal == 0 && !view->faults.empty()) view->damage = view->faults.front();
        }
        file->Close();
        return 0;
    } catch (HException* record) {
        return CaughtStatus(record);
    } catch (...) {
        return HERR_UNKNOWN_EXCEPTION;
    }
}
