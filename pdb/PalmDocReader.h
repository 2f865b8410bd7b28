// pdb/PalmDocReader.h -- one reader of a PalmDOC book: its layout walked once, and what a send adds.
//
// Every reader of a PalmDOC book -- the preparation, the verdict, pdbprep's
// counts after a send, `text` and `show` -- walks the same layout in the
// same order: the file's size, the header, the record list, where each
// record lies, record 0 and the text count it holds, then each text record.
// PalmDocReader is that walk. It reads nothing itself: each reader hands it
// the bytes it already holds, in its own buffers and in the order its own
// reads come (the preparation's order is pinned by its crash and short-read
// tests), and the reader answers from them: the first damage and the record
// it lies in, and what a send adds, decided here and nowhere else.
//
// The layouts are described in pdb/PdbLayout.h and pdb/PalmDocLayout.h.
#ifndef MORVATCH_PDB_PALMDOCREADER_H
#define MORVATCH_PDB_PALMDOCREADER_H

#include <cstdint>

#include "error/Status.h"
#include "memory/Block.h"
#include "pdb/Bookmarks.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"

class HFile;

// A damage and where it lies: the record it is found in (0 for the file,
// the header, the list and record 0; the first record the list lacks for a
// text count beyond it), and for a record the decoder refused, the
// decoder's own reason.
struct PalmDocDamage {
    Damage damage = Damage::None;
    std::int32_t record = 0;
    DecodeFault fault = DecodeFault::None;

    bool Found() const { return damage != Damage::None; }
};

// What a send adds to a book as it stands: the one answer. A size table
// where record 0 has none; bookmark records only for a book with no records
// after its text, and only as many as the record list has room for (its
// count is a signed 16-bit number). A lone record 0 gets nothing.
struct PalmDocAdditions {
    bool addsTable = false;
    std::uint32_t tableEntries = 0;  // entries of the table added, one a text record
    bool scansBookmarks = false;     // the text is scanned for the marker its end declares
    std::uint32_t bookmarkRoom = 0;  // bookmark records the list can still take

    // Before the scan: whether a send may change the book at all.
    bool MayAdd() const { return addsTable || scansBookmarks; }
    // Of `found` bookmarks the scan finds, those a send adds, and those it
    // has no room for.
    std::uint32_t BookmarksAdded(std::uint32_t found) const {
        if (!scansBookmarks) return 0;
        return found < bookmarkRoom ? found : bookmarkRoom;
    }
    std::uint32_t BookmarksLeftOut(std::uint32_t found) const {
        return scansBookmarks ? found - BookmarksAdded(found) : 0;
    }
    // Whether a send with `found` bookmarks changes the book.
    bool Adds(std::uint32_t found) const { return addsTable || BookmarksAdded(found) > 0; }
};

class PalmDocReader {
public:
    // The walk, step by step; each answers the damage it found, and a step
    // is taken only when the ones before it found none.
    //  1. The file's size: it holds a header and lies within Seek's reach.
    Damage TakeFileSize(std::uint32_t fileSize);
    //  2. The header (kPdbHeaderSize bytes, kept by the caller while the
    //     reader is asked): the record count, and whether the list fits.
    Damage TakeHeader(const std::uint8_t* header);
    //  3. The record list (entries in host order, as ReadRecordList gives
    //     them): where each record lies, and record 0 holding its PalmDOC
    //     header when records follow it. The reader keeps no pointer to it.
    Damage TakeList(const std::uint8_t* entries);
    //  4. Record 0: its first kPalmDocHeaderSize bytes (missing ones zero)
    //     and the bytes of it read.
    void TakeRecord0(const std::uint8_t* docHeader, std::uint32_t length);
    //  5. The text records, before any is read: the count names records the
    //     list holds, and each fits the record buffer. `entries` as in 3.
    Damage CheckTextRecords(const std::uint8_t* entries);
    //  6. A text record the decoder refused, and why.
    void TakeUndecodable(std::int32_t record, DecodeFault fault);

    // The view of the walk so far; `entries` is the caller's list, or null
    // where nothing of it is asked.
    PdbView View(const std::uint8_t* entries) const;
    const PalmDocRecord0& Record0() const { return record0; }
    std::int32_t ListCount() const { return listCount; }
    std::uint32_t FileSize() const { return fileSize; }
    std::uint32_t Record0Offset() const { return record0Offset; }
    std::uint32_t Record1Offset() const { return record1Offset; }
    bool HasRecordsAfter0() const { return listCount > 1; }
    bool TablePresent() const { return record0.length > kPalmDocHeaderSize; }
    std::uint32_t TableEntriesHeld() const;
    // Records after the text: notes or bookmark records.
    bool ExtraRecords() const { return listCount > record0.textRecordCount + 1; }
    bool ListFull() const { return listCount == kMaxRecords; }
    // Records 0..n-1 lie where the format wants them; n is the first that
    // does not, or the list's count.
    std::int32_t RecordsPlaced() const { return placed; }

    // What a send adds (PalmDocAdditions), from the walk up to record 0.
    PalmDocAdditions WhatASendAdds() const;

    // The first damage of the walk, whatever a send would make of it; and
    // the first of each part of it: the layout (steps 1 to 3), the text
    // records (5), the decoder (6). What a send refuses of them is
    // pdbprep's question (toolkit/PalmDocWords.h); the preparation refuses
    // as it walks.
    PalmDocDamage FirstDamage() const;
    const PalmDocDamage& LayoutDamage() const { return layoutDamage; }
    const PalmDocDamage& TextRecordsDamage() const { return textDamage; }
    const PalmDocDamage& DecodeDamage() const { return decodeDamage; }

private:
    void Note(PalmDocDamage* slot, Damage damage, std::int32_t record) const;

    std::uint32_t fileSize = 0;
    const std::uint8_t* header = nullptr;
    std::int32_t listCount = 0;
    std::int32_t placed = 0;
    std::uint32_t record0Offset = 0;
    std::uint32_t record1Offset = 0;
    PalmDocRecord0 record0;
    PalmDocDamage layoutDamage;  // steps 1 to 3
    PalmDocDamage textDamage;    // step 5
    PalmDocDamage decodeDamage;  // step 6
};

// ---------------------------------------------------------------------------
// The end of the text, from the last text records alone
// ---------------------------------------------------------------------------

// The bytes of one record, for a reader that fetches them its own way: a
// pointer to `length` bytes at `offset` (valid until the next call), or
// null when they cannot be had (the source knows why).
class RecordSource {
public:
    virtual const std::uint8_t* RecordBytes(std::uint32_t offset, std::uint32_t length) = 0;

protected:
    ~RecordSource() = default;
};

// The most of the text's end a tool looks at for a declaration that nearly
// is one; a send's own look takes kDeclarationReachSize.
constexpr std::uint32_t kLongestTailReach = 4096;

// The last min(text, reach) bytes of the text, where a declaration is
// looked for.
struct TextTail {
    std::uint8_t bytes[kLongestTailReach] = {};
    std::uint32_t held = 0;        // the last `held` bytes of `bytes` are the text's last
    bool wholeText = false;        // they are the whole text
    std::int32_t firstRecord = 0;  // the first text record expanded for them (0: none)
    PalmDocDamage damage;          // a record among them the decoder refused
    // The refused record is one a send's own look at the end expands (it
    // lies within kDeclarationReachSize of the end): the send meets it.
    bool damageInSendsLook = false;
    const std::uint8_t* Start() const { return bytes + kLongestTailReach - held; }
    // The last kDeclarationReachSize of them (or fewer), as a send looks.
    std::uint32_t DeclarationReach() const {
        return held < kDeclarationReachSize ? held : kDeclarationReachSize;
    }
    const std::uint8_t* DeclarationStart() const {
        return bytes + kLongestTailReach - DeclarationReach();
    }
};

// Expands the last text records, last first, until they hold `reach` bytes
// (at most kLongestTailReach; a send's look for a declaration takes
// kDeclarationReachSize), or the text runs out, with `output`
// (kRecordBufferSize bytes) for the expanded text. The walk must have
// checked the text records (CheckTextRecords). Answers 0, or
// HERR_BAD_DATABASE when the source could not give a record; a record the
// decoder refused is tail->damage, and the look ends there.
HStatus ReadTextTail(RecordSource& source, const PalmDocReader& reader, const std::uint8_t* entries,
                     std::uint8_t* output, std::uint32_t reach, TextTail* tail);

// ---------------------------------------------------------------------------
// A whole walk for a reader that holds nothing yet
// ---------------------------------------------------------------------------

// The walk's bytes read from a file opened for reading: the header, the
// list and the first bytes of record 0, each as far as the walk gets before
// a damage stops it.
struct PalmDocLayoutRead {
    std::uint8_t header[kPdbHeaderSize] = {};
    BlockHandle list = nullptr;  // freed with the object
    std::uint8_t docHeader[kPalmDocHeaderSize] = {};
    PalmDocReader reader;

    PalmDocLayoutRead() = default;
    PalmDocLayoutRead(const PalmDocLayoutRead&) = delete;
    PalmDocLayoutRead& operator=(const PalmDocLayoutRead&) = delete;
    ~PalmDocLayoutRead();
};

// Reads and walks `file` (open, of `fileSize` bytes) up to record 0 and
// the check of its text records: 0, or HERR_NO_MEMORY; reads that fail are
// raised as HFile raises them. The type is not looked at.
HStatus ReadPalmDocLayout(HFile& file, std::uint32_t fileSize, PalmDocLayoutRead* read);

#endif  // MORVATCH_PDB_PALMDOCREADER_H
