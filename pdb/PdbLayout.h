// pdb/PdbLayout.h -- the Palm database file layout and its byte order.
//
// A database file is a 78-byte header, then numRecords 8-byte record
// entries, then the data the entries and the header point to. Every number
// in the file is big-endian (the one exception, the length word of an RCH1
// application-info block, belongs to pdb/TitledDocument.cpp).
//
// PdbHeader, 78 bytes at offset 0:
//    0  char[32] name               never read or changed
//   32  u16      attributes         never read or changed
//   34  u16      version            never read or changed
//   36  u32      creationDate       never read or changed
//   40  u32      modificationDate   never read or changed
//   44  u32      lastBackupDate     never read or changed
//   48  u32      modificationNumber never read or changed
//   52  u32      appInfoID          offset of the application-info block, 0 for none
//   56  u32      sortInfoID         never read or changed
//   60  char[4]  type               four-character code, first character first
//   64  char[4]  creator            same form
//   68  u32      uniqueIDSeed       never read or changed
//   72  u32      nextRecordListID   never read or changed
//   76  u16      numRecords         entries in the record list; read as a signed count
//
// PdbRecordEntry, 8 bytes; entry i starts at 78 + 8 * i:
//    0  u32      offset             the record's data, from the start of the file
//    4  u8       attributes         carried unchanged
//    5  u8[3]    uniqueID           24 bits, big-endian, carried unchanged
//
// A record's length is not stored: record i runs to the offset of record
// i + 1, the last one to the end of the file.
//
// In memory the record list is kept in a block of numRecords * 8 bytes,
// entry after entry as in the file, except that each `offset` is held in host
// order while the preparation works on it.
#ifndef MORVATCH_PDB_PDBLAYOUT_H
#define MORVATCH_PDB_PDBLAYOUT_H

#include <cstdint>

#include "error/Status.h"
#include "file/ByteOrder.h"
#include "memory/Block.h"

class HFile;

constexpr std::uint32_t kPdbHeaderSize = 78;
constexpr std::uint32_t kPdbNameOffset = 0;
constexpr std::uint32_t kPdbNameSize = 32;
constexpr std::uint32_t kPdbAttributesOffset = 32;
constexpr std::uint32_t kPdbVersionOffset = 34;
constexpr std::uint32_t kPdbCreationDateOffset = 36;
constexpr std::uint32_t kPdbModificationDateOffset = 40;
constexpr std::uint32_t kPdbAppInfoIdOffset = 52;
constexpr std::uint32_t kPdbSortInfoIdOffset = 56;
constexpr std::uint32_t kPdbTypeOffset = 60;
constexpr std::uint32_t kPdbCreatorOffset = 64;
constexpr std::uint32_t kFourCCSize = 4;
constexpr std::uint32_t kPdbUniqueIdSeedOffset = 68;
constexpr std::uint32_t kPdbNumRecordsOffset = 76;

constexpr std::uint32_t kPdbRecordEntrySize = 8;
constexpr std::uint32_t kEntryOffsetOffset = 0;
constexpr std::uint32_t kEntryAttributesOffset = 4;
constexpr std::uint32_t kEntryUniqueIdOffset = 5;

// The most records a preparation handles: numRecords is read as a signed
// 16-bit count.
constexpr std::int32_t kMaxRecords = 32767;

// One record entry as it lies in the record-list block.
#pragma pack(push, 1)
struct PdbRecordEntry {
    std::uint32_t offset;  // host order in memory, big-endian in the file
    std::uint8_t attributes;
    std::uint8_t uniqueID[3];
};
#pragma pack(pop)
static_assert(sizeof(PdbRecordEntry) == kPdbRecordEntrySize, "record entry is 8 bytes");

// The 24-bit unique ID of an entry.
inline std::uint32_t EntryUniqueId(const PdbRecordEntry& entry) {
    return (std::uint32_t(entry.uniqueID[0]) << 16) | (std::uint32_t(entry.uniqueID[1]) << 8) |
           entry.uniqueID[2];
}

// numRecords of a header, widened as a signed 16-bit count (80 00 is -32768).
inline std::int32_t PdbRecordCount(const std::uint8_t* header) {
    return std::int32_t(std::int16_t(ReadBE16(header + kPdbNumRecordsOffset)));
}

// ---------------------------------------------------------------------------
// Reading and writing the header and the record list
// ---------------------------------------------------------------------------
// (defined in pdb/PdbLayout.cpp)

// Seek(0, 0) and read the 78 header bytes into `header`; answers how many
// came. A file shorter than a header leaves the rest of the buffer as it
// was; a read that stops short of what the file holds is raised as that
// read's failure (HFile::ReadAllHeld), like every other file error.
std::uint32_t ReadPdbHeader(HFile& file, std::uint8_t* header);

// Makes a block of count * 8 bytes, reads that many bytes into it from the
// file's current position, which is just after the header, and turns every
// entry's offset into host order. The block is returned unlocked through
// `list`. Returns 0, or HERR_NO_MEMORY when the block cannot be had (`list`
// is then null). `count` is 0..32767. `bytesRead`, when not null, receives
// how many list bytes the file held: entries missing because the file ends
// are left zero, and a read that stops short of what the file holds is
// raised as that read's failure.
HStatus ReadRecordList(HFile& file, std::int32_t count, BlockHandle* list,
                       std::uint32_t* bytesRead);

// Entry i of a locked record-list block, to change and to read.
inline PdbRecordEntry* RecordEntry(std::uint8_t* list, std::int32_t i) {
    return reinterpret_cast<PdbRecordEntry*>(list + std::uint32_t(i) * kPdbRecordEntrySize);
}
inline const PdbRecordEntry& RecordEntryAt(const std::uint8_t* list, std::int32_t i) {
    return *reinterpret_cast<const PdbRecordEntry*>(list + std::uint32_t(i) * kPdbRecordEntrySize);
}

// The header and the first `count` entries of a locked list as the file
// holds them: `count` stored as numRecords in the header buffer, every
// entry's offset turned back to big-endian, in place.
void PdbHeaderAndListToFileOrder(std::uint8_t* header, std::uint8_t* list, std::int32_t count);

#endif  // MORVATCH_PDB_PDBLAYOUT_H
