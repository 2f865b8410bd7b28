// pdb/PdbView.h -- a read-only view of a database and the verdict on its layout.
//
// A preparation and `pdbprep show` read a database each in its own way: a
// preparation reads as little as it needs, in the order its undo needs, and
// show reads everything it can of a damaged file to show it. Both hand what
// they read to the checks here, so that both reach the same verdict on every
// file: sound, or damaged for a named reason and refused before anything is
// written. The layouts themselves are described in pdb/PdbLayout.h,
// pdb/PalmDocLayout.h and pdb/TitledLayout.h.
#ifndef MORVATCH_PDB_PDBVIEW_H
#define MORVATCH_PDB_PDBVIEW_H

#include <cstdint>

#include "error/Status.h"

// The header, the record list and the file's size, as read.
struct PdbView {
    std::uint32_t fileSize = 0;
    const std::uint8_t* header = nullptr;   // kPdbHeaderSize bytes; missing ones zero
    std::int32_t listCount = 0;             // numRecords, read as a signed count
    const std::uint8_t* entries = nullptr;  // the list, offsets in host order (PdbRecordEntry)
    std::int32_t entriesHeld = 0;           // entries the file holds: listCount, or fewer
                                            // when the list runs past the end of the file

    std::uint32_t Type() const;
    std::uint32_t AppInfoId() const;
    std::uint32_t Offset(std::int32_t i) const;
    // A record's length is not stored: record i runs to the offset of record
    // i + 1, the last one to the end of the file.
    std::uint32_t End(std::int32_t i) const;
    // The end of the record list: where the first record may start.
    std::uint32_t ListEnd() const;
};

// Why a preparation refuses a database.
enum class Damage {
    None,
    // every database
    FileShorterThanHeader,
    FileBeyondSeek,
    NegativeCount,
    ListPastEnd,
    // where the records lie
    RecordInsideList,
    RecordPastEnd,
    RecordRunsPastEnd,  // the next record starts beyond the end: this one is cut short
    RecordBeforePrevious,
    // PalmDOC
    Record0ShorterThanPalmDocHeader,
    TextCountOutOfRange,
    TextRecordTooLong,
    TextUndecodable,
    // titled documents
    NoRecord0,
    TitledHeadPastEnd,
    RecordInsideTitledHead,
    AppInfoBeyondSeek,
};

// What a send does about a damage: the status it refuses the database with.
struct Verdict {
    Damage damage = Damage::None;
    HStatus status = 0;  // 0 when sound

    bool Refused() const { return damage != Damage::None; }
};

// ---------------------------------------------------------------------------
// Where the records lie
// ---------------------------------------------------------------------------

// How record i lies against the list, the end of the file and the record
// before it.
struct RecordPlacement {
    bool insideList = false;      // starts inside the header or the record list
    bool pastEnd = false;         // starts beyond the end of the file
    bool beforePrevious = false;  // starts before record i - 1

    // The first of them, or Damage::None when the record lies soundly.
    Damage First() const;
};
RecordPlacement PlaceOfRecord(const PdbView& view, std::int32_t i);

// ---------------------------------------------------------------------------
// PalmDOC, in the order the preparation applies them
// ---------------------------------------------------------------------------

// Before anything is read: the file holds a header and lies within Seek's
// reach.
Damage PalmDocFileDamage(std::uint32_t fileSize);
// With the header: the count and whether the list fits the file.
Damage PalmDocListDamage(std::uint32_t fileSize, std::int32_t listCount);
// With the list: every record in place, and record 0 holding its PalmDOC
// header when other records follow it.
Damage PalmDocRecordDamage(const PdbView& view);

// What record 0 says, as the preparation reads it: the one description of
// record 0 for the preparation, show and pdbprep's summary.
struct PalmDocRecord0 {
    std::uint32_t length = 0;          // bytes of record 0 read
    std::uint16_t compression = 0;     // the PalmDOC header's compression
    std::int32_t textRecordCount = 0;  // its recordCount, signed (DocTextRecordCount)
};
// Record 0's facts from its first bytes (kPalmDocHeaderSize of them, missing
// ones zero) and the bytes of it read.
PalmDocRecord0 DescribePalmDocRecord0(const std::uint8_t* docHeader, std::uint32_t length);

// The text records must be records the database holds.
Damage PalmDocTextCountDamage(const PdbView& view, const PalmDocRecord0& record0);
// A text record must fit the record buffer.
Damage TextRecordDamage(std::uint32_t length);

// ---------------------------------------------------------------------------
// Titled documents
// ---------------------------------------------------------------------------

// In the order the title update applies them. With the header: a negative
// count is refused, before the list is read, with HERR_UNKNOWN_EXCEPTION;
// a block beyond Seek's reach with HERR_BAD_DATABASE.
Verdict TitledCountVerdict(std::int32_t listCount);
Verdict TitledAppInfoVerdict(std::uint32_t appInfoId);
// With the list and the file's size too: the whole verdict, the two above
// first. The update writes record 0's head and the block, and both must lie
// where writing them overwrites nothing else; refused with
// HERR_BAD_DATABASE.
Verdict TitledVerdict(const PdbView& view);

#endif  // MORVATCH_PDB_PDBVIEW_H
