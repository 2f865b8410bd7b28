// bench/TextRecords.h -- the text records of a PalmDOC book held in memory.
//
// The decoding benchmark and the in-memory floor both start from the whole
// book in one buffer and walk its record list. Books here are bench's own
// (made by txt2pdbdoc from bookgen's text), so a book that does not hold
// together is simply rejected rather than explained.
#ifndef MORVATCH_BENCH_TEXTRECORDS_H
#define MORVATCH_BENCH_TEXTRECORDS_H

#include <cstdint>
#include <vector>

#include "file/ByteOrder.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"

namespace bench {

struct RecordSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

struct BookRecords {
    std::uint32_t listCount = 0;
    std::uint16_t compression = 0;
    std::uint32_t textRecordCount = 0;
    std::vector<RecordSpan> records;  // every record of the list, record 0 first
};

// Walks the header and the list of `db`; false when they do not describe a
// PalmDOC book whose records lie in order inside the buffer.
inline bool FindRecords(const std::vector<std::uint8_t>& db, BookRecords* book) {
    if (db.size() < kPdbHeaderSize) return false;
    book->listCount = ReadBE16(db.data() + kPdbNumRecordsOffset);
    const std::uint64_t listEnd =
        std::uint64_t(kPdbHeaderSize) + std::uint64_t(book->listCount) * kPdbRecordEntrySize;
    if (book->listCount == 0 || listEnd > db.size()) return false;
    book->records.clear();
    for (std::uint32_t i = 0; i < book->listCount; ++i) {
        const std::uint8_t* entry = db.data() + kPdbHeaderSize + i * kPdbRecordEntrySize;
        const std::uint32_t start = ReadBE32(entry + kEntryOffsetOffset);
        const std::uint32_t end = i + 1 < book->listCount
                                      ? ReadBE32(entry + kPdbRecordEntrySize + kEntryOffsetOffset)
                                      : std::uint32_t(db.size());
        if (start < listEnd || end < start || end > db.size()) return false;
        book->records.push_back({start, end - start});
    }
    const RecordSpan record0 = book->records[0];
    if (record0.length < kPalmDocHeaderSize) return false;
    book->compression = ReadBE16(db.data() + record0.offset + kDocCompressionOffset);
    book->textRecordCount = ReadBE16(db.data() + record0.offset + kDocRecordCountOffset);
    return book->textRecordCount < book->listCount;
}

}  // namespace bench

#endif  // MORVATCH_BENCH_TEXTRECORDS_H
