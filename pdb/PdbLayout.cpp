// pdb/PdbLayout.cpp -- reading and writing a database's header and record list.
//
// Both preparations (the RCH1 title update and the PalmDOC rewrite) read the
// 78-byte header and the record list that follows it the same way, and the
// PalmDOC rewrite writes them back last. The layout itself is described once,
// in pdb/PdbLayout.h.
//
// Divisions:
//   1. Converting a record list between file order and host order
//   2. Reading the header and the record list
//   3. Writing them back
#include "pdb/PdbLayout.h"

#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/OwnedBlock.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Converting a record list between file order and host order
// ---------------------------------------------------------------------------
//
// Only the offset word of an entry changes form; the attribute byte and the
// unique ID stay exactly as stored. The offset bytes are taken and put back
// one by one, so the conversion does not depend on the host's byte order.

void OffsetsToHostOrder(std::uint8_t* list, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* entry = list + std::uint32_t(i) * kPdbRecordEntrySize;
        std::uint32_t offset = ReadBE32(entry + kEntryOffsetOffset);
        std::memcpy(entry + kEntryOffsetOffset, &offset, sizeof offset);
    }
}

void OffsetsToFileOrder(std::uint8_t* list, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* entry = list + std::uint32_t(i) * kPdbRecordEntrySize;
        std::uint32_t offset;
        std::memcpy(&offset, entry + kEntryOffsetOffset, sizeof offset);
        WriteBE32(offset, entry + kEntryOffsetOffset);
    }
}

// Bytes of a record list of `count` entries; count is 0..kMaxRecords, so the
// product stays far below 2^31.
std::uint32_t ListBytes(std::int32_t count) { return std::uint32_t(count) * kPdbRecordEntrySize; }

}  // namespace

// ---------------------------------------------------------------------------
// 2. Reading the header and the record list
// ---------------------------------------------------------------------------

std::uint32_t ReadPdbHeader(HFile& file, std::uint8_t* header) {
    file.Seek(0, kSeekFromStart);
    return file.ReadAllHeld(header, kPdbHeaderSize, 0);
}

HStatus ReadRecordList(HFile& file, std::int32_t count, BlockHandle* list,
                       std::uint32_t* bytesRead) {
    *list = nullptr;
    if (bytesRead) *bytesRead = 0;
    if (count < 0 || count > kMaxRecords) return HERR_NO_MEMORY;

    OwnedBlock block(BlockNew(std::int32_t(ListBytes(count))));
    if (!block.Held()) return HERR_NO_MEMORY;

    std::uint32_t got = 0;
    {
        const LockedBytes bytes(block);
        if (!bytes.Held()) return HERR_NO_MEMORY;
        // A list cut short by the end of the file leaves the missing entries
        // zero rather than whatever the new memory held.
        std::memset(bytes.Get(), 0, ListBytes(count));
        got = file.ReadAllHeld(bytes.Get(), ListBytes(count), kPdbHeaderSize);
        OffsetsToHostOrder(bytes.Get(), count);
    }

    *list = block.Release();
    if (bytesRead) *bytesRead = got;
    return HERR_OK;
}

// ---------------------------------------------------------------------------
// 3. Writing them back
// ---------------------------------------------------------------------------

void PdbHeaderAndListToFileOrder(std::uint8_t* header, std::uint8_t* list, std::int32_t count) {
    if (list != nullptr) OffsetsToFileOrder(list, count);
    WriteBE16(std::uint16_t(count), header + kPdbNumRecordsOffset);
}
