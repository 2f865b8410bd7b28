// pdb/PalmDocLayout.h -- the PalmDOC (TEXt) layout: record 0 and the bookmark record.
//
// PalmDocHeader, the first 16 bytes of record 0:
//    0  u16  compression      2: PalmDOC-compressed text records; else plain
//    2  u16  spare            its low byte (byte 3 of record 0) is set to 3
//    4  u32  textLength       carried
//    8  u16  recordCount      text records 1..recordCount, read as a signed count
//   10  u16  recordSize       carried
//   12  u32  currentPosition  carried
// Once prepared, record 0 goes on with the size table: a u16 for each text
// record 1..recordCount, its length once expanded (the low 16 bits).
//
// Bookmark record, 20 bytes, one after the text records for each bookmark:
//    0  char[16] name         zero-padded
//   16  u32      position     offset of the name's first byte in the joined text
// Its list entry has attributes 0x40 (the record's dirty bit) and uniqueID 0.
#ifndef MORVATCH_PDB_PALMDOCLAYOUT_H
#define MORVATCH_PDB_PALMDOCLAYOUT_H

#include <cstdint>

#include "file/ByteOrder.h"

constexpr std::uint32_t kPalmDocHeaderSize = 16;
constexpr std::uint32_t kDocCompressionOffset = 0;
constexpr std::uint32_t kDocPreparedMarkOffset = 3;  // byte 3 of record 0
constexpr std::uint32_t kDocTextLengthOffset = 4;
constexpr std::uint32_t kDocRecordCountOffset = 8;
// recordCount as the preparation reads it: a signed 16-bit count, so that a
// count of 32768 or more is negative and refused.
inline std::int32_t DocTextRecordCount(const std::uint8_t* docHeader) {
    return std::int32_t(std::int16_t(ReadBE16(docHeader + kDocRecordCountOffset)));
}
constexpr std::uint32_t kDocRecordSizeOffset = 10;
constexpr std::uint32_t kDocPositionOffset = 12;

constexpr std::uint16_t kCompressionPlain = 1;
constexpr std::uint16_t kCompressionPalmDoc = 2;
constexpr std::uint8_t kPreparedMark = 3;

constexpr std::uint32_t kSizeEntrySize = 2;

constexpr std::uint32_t kBookmarkRecordSize = 20;
constexpr std::uint32_t kBookmarkRecordNameSize = 16;
constexpr std::uint32_t kBookmarkPositionOffset = 16;
constexpr std::uint8_t kBookmarkAttributes = 0x40;

#endif  // MORVATCH_PDB_PALMDOCLAYOUT_H
