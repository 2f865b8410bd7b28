// tools/book/BookReader.cpp -- the text of a PalmDOC book as the device shows it, for `pdbprep text`.
//
// The layout is walked by the one reader of a PalmDOC book
// (pdb/PalmDocReader.h), which names the first damage and its record; each
// text record before it is decoded as it comes, so a fault in record k
// costs only the text from record k on.
#include "tools/book/BookReader.h"

#include <algorithm>
#include <memory>

#include "error/HException.h"
#include "file/ByteOrder.h"
#include "file/HFile.h"
#include "memory/OwnedBlock.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PalmDocReader.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"
#include "toolkit/PalmDocWords.h"

namespace {

// Returns void so that ReadBook can end with "return Damaged(...)". Faults in the file size, the
// record list or the PalmDOC header are all reported against record 0, and text faults against
// their own record number.
void Damaged(BookReadOutcome* outcome, std::int32_t record, const std::string& why) {
    outcome->damaged = true;
    outcome->damagedRecord = record;
    outcome->damage = why;
}

std::string FourCCText(const std::uint8_t* code) {
    std::string text;
    for (std::uint32_t i = 0; i < kFourCCSize; ++i) {
        const char c = char(code[i]);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Reads `length` bytes at `offset`, which the list check has placed inside
// the file: a short read is a failed read, raised as such.
void ReadAt(HFile& file, std::uint32_t offset, std::uint8_t* bytes, std::uint32_t length) {
    file.Seek(std::int32_t(offset), kSeekFromStart);
    if (length > 0) file.ReadExactly(bytes, length);
}

void ReadBookmarkRecords(HFile& file, const PdbView& view, std::int32_t first, std::int32_t end,
                         BookReadOutcome* outcome) {
    std::uint8_t bytes[kBookmarkRecordSize];
    for (std::int32_t i = first; i < end; ++i) {
        if (view.End(i) - view.Offset(i) != kBookmarkRecordSize) {
            outcome->otherRecords.push_back(i);
            continue;
        }
        ReadAt(file, view.Offset(i), bytes, kBookmarkRecordSize);
        BookmarkRecord mark;
        mark.record = i;
        const std::uint8_t* end =
            std::find(bytes, bytes + kBookmarkRecordNameSize, std::uint8_t(0));
        mark.name.assign(reinterpret_cast<const char*>(bytes), std::size_t(end - bytes));
        mark.position = ReadBE32(bytes + kBookmarkPositionOffset);
        outcome->bookmarks.push_back(mark);
    }
}

// Expands text record k into `text`; false with the outcome's damage set,
// the decoder's reason in its words.
bool DecodeTextRecord(HFile& file, const PdbView& view, std::int32_t k, std::uint16_t compression,
                      std::vector<std::uint8_t>* stored, std::vector<std::uint8_t>* text,
                      std::uint32_t* produced, BookReadOutcome* outcome) {
    const std::uint32_t length = view.End(k) - view.Offset(k);  // the walk checked it
    ReadAt(file, view.Offset(k), stored->data(), length);
    if (compression != kCompressionPalmDoc) {
        std::copy(stored->begin(), stored->begin() + length, text->begin());
        *produced = length;
        return true;
    }
    PalmDocDamage damage;
    if (ExpandRecord(stored->data(), length, text->data(), produced, &damage.fault) != 0) {
        damage.damage = Damage::TextUndecodable;
        damage.record = k;
        Damaged(outcome, k, DamageWords(damage));
        return false;
    }
    return true;
}

// The layout walked by the one reader (pdb/PalmDocReader.h); the text
// handed on record by record up to the first damage it or the decoder
// finds, which is then named with its record.
void ReadBook(HFile& file, const TextOutput& output, bool wantBookmarks, BookReadOutcome* outcome) {
    PalmDocLayoutRead read;
    if (ReadPalmDocLayout(file, file.GetSize(), &read) != 0) {
        outcome->status = HERR_NO_MEMORY;
        return;
    }
    const PalmDocReader& reader = read.reader;
    const PalmDocDamage first = reader.FirstDamage();
    const bool headerRead =
        !(first.damage == Damage::FileShorterThanHeader || first.damage == Damage::FileBeyondSeek);
    if (headerRead && ReadBE32(read.header + kPdbTypeOffset) != kTypeTEXt) {
        outcome->notABook = "its type is '" + FourCCText(read.header + kPdbTypeOffset) +
                            "', not the PalmDOC type 'TEXt'";
        return;
    }
    outcome->listCount = reader.ListCount();
    if (first.Found() && first.record == 0) return Damaged(outcome, 0, DamageWords(first));
    if (reader.ListCount() == 0) return Damaged(outcome, 0, DamageText(Damage::NoRecord0));
    outcome->compression = reader.Record0().compression;
    outcome->textRecords = reader.Record0().textRecordCount;

    const LockedBytes entries(read.list);
    if (!entries.Held()) {
        outcome->status = HERR_NO_MEMORY;
        return;
    }
    const PdbView view = reader.View(entries.Get());
    std::vector<std::uint8_t> stored(kRecordBufferSize);
    std::vector<std::uint8_t> text(kRecordBufferSize);
    for (std::int32_t k = 1; k <= outcome->textRecords; ++k) {
        if (first.Found() && k >= first.record)
            return Damaged(outcome, first.record, DamageWords(first));
        std::uint32_t produced = 0;
        if (!DecodeTextRecord(file, view, k, outcome->compression, &stored, &text, &produced,
                              outcome)) {
            return;
        }
        if (produced > 0) output(text.data(), produced);
        outcome->recordsRead = k;
        outcome->textBytes += produced;
    }
    if (wantBookmarks) {
        const std::int32_t placed = reader.RecordsPlaced();
        ReadBookmarkRecords(file, view, std::min(outcome->textRecords + 1, placed), placed,
                            outcome);
    }
    // The text is whole; the records after it are not.
    if (first.Found()) Damaged(outcome, first.record, DamageWords(first));
}

}  // namespace

BookReadOutcome ReadBookText(const std::string& path, const TextOutput& output,
                             bool wantBookmarks) {
    // Declared outside the try, so the counts and bookmarks gathered before an exception are still
    // returned along with the status.
    BookReadOutcome outcome;
    ClearErrorRecords();  // this book's failures only
    try {
        std::unique_ptr<HFile> file(new HFile);
        file->SetPath(path.c_str());
        file->Open(kOpenReadShared);
        ReadBook(*file, output, wantBookmarks, &outcome);
        // Damage and a wrong type return normally from ReadBook and so reach this close; after an
        // exception the unique_ptr destroys the file object instead.
        file->Close();
    } catch (HException* record) {
        outcome.status = CaughtStatus(record);
    }
    return outcome;
}
