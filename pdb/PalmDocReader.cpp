// pdb/PalmDocReader.cpp -- one reader of a PalmDOC book: its layout walked once, and what a send adds.
//
// Divisions:
//   1. The walk
//   2. What a send adds
//   3. The end of the text (ReadTextTail)
//   4. A whole walk read from a file (ReadPalmDocLayout)
#include "pdb/PalmDocReader.h"

#include <cstring>

#include "file/HFile.h"
#include "memory/OwnedBlock.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"

// ---------------------------------------------------------------------------
// 1. The walk
// ---------------------------------------------------------------------------

void PalmDocReader::Note(PalmDocDamage* slot, Damage damage, std::int32_t record) const {
    // The first damage a slot takes stays. Callers can therefore pass each result straight in,
    // None included, and a later damage never hides an earlier one.
    if (slot->Found() || damage == Damage::None) return;
    slot->damage = damage;
    slot->record = record;
}

Damage PalmDocReader::TakeFileSize(std::uint32_t size) {
    fileSize = size;
    Note(&layoutDamage, PalmDocFileDamage(size), 0);
    return layoutDamage.damage;
}

Damage PalmDocReader::TakeHeader(const std::uint8_t* bytes) {
    header = bytes;
    listCount = PdbRecordCount(bytes);
    Note(&layoutDamage, PalmDocListDamage(fileSize, listCount), 0);
    return layoutDamage.damage;
}

Damage PalmDocReader::TakeList(const std::uint8_t* entries) {
    const PdbView view = View(entries);
    // Stays at listCount unless the loop below stops early, so RecordsPlaced answers the whole
    // list when no record is out of place.
    placed = listCount;
    for (std::int32_t i = 0; i < listCount; ++i) {
        const Damage damage = PlaceOfRecord(view, i).First();
        if (damage != Damage::None) {
            // A record that starts beyond the end leaves the one before it
            // cut short: that one is where the readable text ends.
            const bool cutBefore = damage == Damage::RecordPastEnd && i > 0;
            // If record 5 starts beyond the end, record 4 is the one named and placed becomes 4,
            // leaving records 0 to 3 as placed. Record 0 has none before it, so it keeps its own
            // damage and placed is 0.
            placed = cutBefore ? i - 1 : i;
            Note(&layoutDamage, cutBefore ? Damage::RecordRunsPastEnd : damage, placed);
            break;
        }
    }
    if (listCount > 0) record0Offset = view.Offset(0);
    if (listCount > 1) record1Offset = view.Offset(1);
    // The difference is record 0's length only when both records are in place; the subtraction is
    // unsigned and would wrap if record 1 lay lower. Offsets 100 and 110 give 10 bytes, too few
    // for the 16-byte header.
    if (placed > 1 && record1Offset - record0Offset < kPalmDocHeaderSize) {
        Note(&layoutDamage, Damage::Record0ShorterThanPalmDocHeader, 0);
    }
    return layoutDamage.damage;
}

void PalmDocReader::TakeRecord0(const std::uint8_t* docHeader, std::uint32_t length) {
    record0 = DescribePalmDocRecord0(docHeader, length);
}

Damage PalmDocReader::CheckTextRecords(const std::uint8_t* entries) {
    const PdbView view = View(entries);
    // A negative count is laid to record 0, which holds it. A count beyond the list is laid to the
    // first record the list lacks: a list of 5 holds records 0 to 4, so record 5 is named.
    if (record0.textRecordCount < 0) {
        Note(&textDamage, Damage::TextCountOutOfRange, 0);
    } else if (PalmDocTextCountDamage(view, record0) != Damage::None) {
        Note(&textDamage, Damage::TextCountOutOfRange, listCount);
    }
    // Testing textDamage first keeps a refused count from indexing entries the list does not have,
    // and ends the loop at the first bad record.
    for (std::int32_t i = 1; !textDamage.Found() && i <= record0.textRecordCount; ++i) {
        Note(&textDamage, TextRecordDamage(view.End(i) - view.Offset(i)), i);
    }
    return textDamage.damage;
}

void PalmDocReader::TakeUndecodable(std::int32_t record, DecodeFault fault) {
    // Note alone would keep the first record, but the assignment after it would still replace that
    // record's fault with a later one's.
    if (decodeDamage.Found()) return;
    Note(&decodeDamage, Damage::TextUndecodable, record);
    decodeDamage.fault = fault;
}

PdbView PalmDocReader::View(const std::uint8_t* entries) const {
    PdbView view;
    view.fileSize = fileSize;
    view.header = header;
    view.listCount = listCount;
    view.entries = entries;
    view.entriesHeld = entries != nullptr ? listCount : 0;
    return view;
}

std::uint32_t PalmDocReader::TableEntriesHeld() const {
    // Without the TablePresent test, a length below 16 would wrap in the unsigned subtraction. An
    // odd last byte is dropped: 37 bytes leave 21 after the header, which is 10 entries.
    return TablePresent() ? (record0.length - kPalmDocHeaderSize) / kSizeEntrySize : 0;
}

// ---------------------------------------------------------------------------
// 2. What a send adds
// ---------------------------------------------------------------------------

PalmDocAdditions PalmDocReader::WhatASendAdds() const {
    PalmDocAdditions adds;
    if (listCount <= 1) return adds;
    adds.addsTable = !TablePresent();
    // A count of zero or less leaves tableEntries at 0, as a negative one would turn into a huge
    // unsigned number.
    if (adds.addsTable && record0.textRecordCount > 0) {
        adds.tableEntries = std::uint32_t(record0.textRecordCount);
    }
    adds.scansBookmarks = !ExtraRecords();
    // A list of 11 records leaves room for 32756 more, and a full list of 32767 leaves 0.
    if (adds.scansBookmarks) adds.bookmarkRoom = std::uint32_t(kMaxRecords - listCount);
    return adds;
}

PalmDocDamage PalmDocReader::FirstDamage() const {
    if (layoutDamage.Found()) return layoutDamage;
    if (textDamage.Found()) return textDamage;
    return decodeDamage;
}

// ---------------------------------------------------------------------------
// 3. The end of the text
// ---------------------------------------------------------------------------

HStatus ReadTextTail(RecordSource& source, const PalmDocReader& reader, const std::uint8_t* entries,
                     std::uint8_t* output, std::uint32_t reach, TextTail* tail) {
    // The tail is filled from the end of its array downwards, so a larger reach would write before
    // the array's start.
    if (reach > kLongestTailReach) reach = kLongestTailReach;
    tail->held = 0;
    tail->wholeText = false;
    tail->firstRecord = 0;
    tail->damage = PalmDocDamage();
    tail->damageInSendsLook = false;
    const PdbView view = reader.View(entries);
    const PalmDocRecord0& record0 = reader.Record0();
    std::int32_t i = record0.textRecordCount;
    for (; i >= 1 && tail->held < reach; --i) {
        // Taken before this record's bytes are counted: a look that stops at kDeclarationReachSize
        // expands this record only if the later ones held less than that.
        const bool sendsLook = tail->held < kDeclarationReachSize;
        const std::uint32_t start = view.Offset(i);
        const std::uint32_t length = view.End(i) - start;  // at most kRecordBufferSize
        const std::uint8_t* stored = source.RecordBytes(start, length);
        if (stored == nullptr) return HERR_BAD_DATABASE;
        tail->firstRecord = i;
        const std::uint8_t* text = stored;
        std::uint32_t produced = length;
        if (record0.compression == kCompressionPalmDoc) {
            DecodeFault fault = DecodeFault::None;
            if (ExpandRecord(stored, length, output, &produced, &fault) != 0) {
                tail->damage.damage = Damage::TextUndecodable;
                tail->damage.record = i;
                tail->damage.fault = fault;
                tail->damageInSendsLook = sendsLook;
                return 0;
            }
            text = output;
        }
        // With a reach of 4096, 3000 bytes held and 4096 produced, room is 1096: the record's last
        // 1096 bytes go to the front of the array, directly before those already held.
        const std::uint32_t room = reach - tail->held;
        const std::uint32_t take = produced < room ? produced : room;
        std::memmove(tail->bytes + kLongestTailReach - tail->held - take, text + produced - take,
                     take);
        tail->held += take;
    }
    // Every record was taken, and the last one whole.
    tail->wholeText = i < 1 && tail->held < reach;
    return 0;
}

// ---------------------------------------------------------------------------
// 4. A whole walk read from a file
// ---------------------------------------------------------------------------

PalmDocLayoutRead::~PalmDocLayoutRead() { BlockFree(list); }

HStatus ReadPalmDocLayout(HFile& file, std::uint32_t fileSize, PalmDocLayoutRead* read) {
    PalmDocReader& reader = read->reader;
    // A damage is no failure of the read: the status stays 0 and the caller finds the damage in
    // the reader.
    if (reader.TakeFileSize(fileSize) != Damage::None) return 0;
    ReadPdbHeader(file, read->header);
    if (reader.TakeHeader(read->header) != Damage::None || reader.ListCount() == 0) return 0;
    // The same object may be read into again, so the earlier list is released and its handle
    // cleared before a new one is made.
    BlockFree(read->list);
    read->list = nullptr;
    // The file holds the whole list (the walk's step 2), so it comes in
    // whole or the read fails.
    if (ReadRecordList(file, reader.ListCount(), &read->list, nullptr) != 0) return HERR_NO_MEMORY;
    const LockedBytes entries(read->list);
    if (!entries.Held()) return HERR_NO_MEMORY;
    // The answer is not tested, because record 0 can still be read when a later record is out of
    // place.
    reader.TakeList(entries.Get());
    if (reader.RecordsPlaced() == 0) return 0;
    // Record 0 runs to record 1, or to the end of the file; it may hold
    // fewer bytes than its header (a damage TakeList named).
    const PdbView view = reader.View(entries.Get());
    // Record 1's offset counts only if that record is placed; otherwise record 0 is taken to run
    // to the end of the file.
    const std::uint32_t end = reader.RecordsPlaced() > 1 ? view.Offset(1) : fileSize;
    const std::uint32_t length = end - view.Offset(0);
    const std::uint32_t head = length < kPalmDocHeaderSize ? length : kPalmDocHeaderSize;
    file.Seek(std::int32_t(view.Offset(0)), kSeekFromStart);
    if (head > 0) file.ReadExactly(read->docHeader, head);
    reader.TakeRecord0(read->docHeader, length);
    // A shorter record 0 may lack the text count itself, so there is nothing to check the list
    // against.
    if (length >= kPalmDocHeaderSize) reader.CheckTextRecords(entries.Get());
    return 0;
}
