// tools/book/BookReader.cpp -- the text of a PalmDOC book as the device shows it, for `pdbprep text`.
//
// The layout is checked with the library's own rules (pdb/PdbView.h) as far
// as the text needs: a header, a list inside the file, record 0 holding the
// PalmDOC header. After that each text record is checked as it comes, so a
// fault in record k costs only the text from record k on.
#include "tools/book/BookReader.h"

#include <algorithm>
#include <memory>

#include "error/HException.h"
#include "file/ByteOrder.h"
#include "file/HFile.h"
#include "memory/OwnedBlock.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"

namespace {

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

// Decodes text record k into `text`; false with the outcome's damage set.
bool DecodeTextRecord(HFile& file, const PdbView& view, std::int32_t k, std::uint16_t compression,
                      std::vector<std::uint8_t>* stored, std::vector<std::uint8_t>* text,
                      std::uint32_t* produced, BookReadOutcome* outcome) {
    const std::uint32_t length = view.End(k) - view.Offset(k);
    if (TextRecordDamage(length) != Damage::None) {
        Damaged(outcome, k,
                "the record holds " + std::to_string(length) +
                    " bytes, more than a record may expand to (" +
                    std::to_string(kRecordBufferSize) + ")");
        return false;
    }
    ReadAt(file, view.Offset(k), stored->data(), length);
    if (compression != kCompressionPalmDoc) {
        std::copy(stored->begin(), stored->begin() + length, text->begin());
        *produced = length;
        return true;
    }
    if (ExpandRecord(stored->data(), length, text->data(), produced) != 0) {
        Damaged(outcome, k, DamageText(Damage::TextUndecodable));
        return false;
    }
    return true;
}

void ReadBookmarkRecords(HFile& file, const PdbView& view, std::int32_t first,
                         BookReadOutcome* outcome) {
    std::uint8_t bytes[kBookmarkRecordSize];
    for (std::int32_t i = first; i < view.listCount; ++i) {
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

void ReadBook(HFile& file, const TextOutput& output, bool wantBookmarks, BookReadOutcome* outcome) {
    PdbView view;
    view.fileSize = file.GetSize();
    std::uint8_t header[kPdbHeaderSize] = {};
    Damage damage = PalmDocFileDamage(view.fileSize);
    if (damage != Damage::None) return Damaged(outcome, 0, DamageText(damage));
    ReadPdbHeader(file, header);
    view.header = header;
    if (view.Type() != kTypeTEXt) {
        outcome->notABook = "its type is '" + FourCCText(header + kPdbTypeOffset) +
                            "', not the PalmDOC type 'TEXt'";
        return;
    }
    view.listCount = PdbRecordCount(header);
    outcome->listCount = view.listCount;
    damage = PalmDocListDamage(view.fileSize, view.listCount);
    if (damage != Damage::None) return Damaged(outcome, 0, DamageText(damage));
    if (view.listCount == 0) return Damaged(outcome, 0, DamageText(Damage::NoRecord0));

    BlockHandle listHandle = nullptr;
    if (ReadRecordList(file, view.listCount, &listHandle, nullptr) != 0) {
        outcome->status = HERR_NO_MEMORY;
        return;
    }
    const OwnedBlock list(listHandle);
    const LockedBytes entries(list);
    if (!entries.Held()) {
        outcome->status = HERR_NO_MEMORY;
        return;
    }
    view.entries = entries.Get();
    view.entriesHeld = view.listCount;

    // Every record must lie in order inside the file, as for a send; the
    // first that does not is where the readable text ends.
    std::int32_t placed = view.listCount;
    for (std::int32_t i = 0; i < view.listCount; ++i) {
        if (PlaceOfRecord(view, i).First() != Damage::None) {
            placed = i;
            break;
        }
    }
    if (placed == 0) return Damaged(outcome, 0, DamageText(PlaceOfRecord(view, 0).First()));
    const std::uint32_t record0Length =
        (placed > 1 ? view.Offset(1) : view.fileSize) - view.Offset(0);
    if (record0Length < kPalmDocHeaderSize) {
        return Damaged(outcome, 0, DamageText(Damage::Record0ShorterThanPalmDocHeader));
    }
    std::uint8_t doc[kPalmDocHeaderSize];
    ReadAt(file, view.Offset(0), doc, kPalmDocHeaderSize);
    outcome->compression = ReadBE16(doc + kDocCompressionOffset);
    outcome->textRecords = std::int32_t(std::int16_t(ReadBE16(doc + kDocRecordCountOffset)));
    if (outcome->textRecords < 0) {
        return Damaged(outcome, 0,
                       "its header counts " + std::to_string(std::uint16_t(outcome->textRecords)) +
                           " text records, beyond the format's " + std::to_string(kMaxRecords));
    }

    std::vector<std::uint8_t> stored(kRecordBufferSize);
    std::vector<std::uint8_t> text(kRecordBufferSize);
    for (std::int32_t k = 1; k <= outcome->textRecords; ++k) {
        if (k >= view.listCount) {
            return Damaged(outcome, k,
                           "the book holds no such record: its header counts " +
                               std::to_string(outcome->textRecords) + " text records, its list " +
                               std::to_string(view.listCount - 1));
        }
        if (k >= placed) return Damaged(outcome, k, DamageText(PlaceOfRecord(view, k).First()));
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
        ReadBookmarkRecords(file, view, std::min(outcome->textRecords + 1, placed), outcome);
    }
}

}  // namespace

BookReadOutcome ReadBookText(const std::string& path, const TextOutput& output,
                             bool wantBookmarks) {
    BookReadOutcome outcome;
    ClearErrorRecords();  // this book's failures only
    try {
        std::unique_ptr<HFile> file(new HFile);
        file->SetPath(path.c_str());
        file->Open(kOpenReadShared);
        ReadBook(*file, output, wantBookmarks, &outcome);
        file->Close();
    } catch (HException* record) {
        outcome.status = CaughtStatus(record);
    }
    return outcome;
}
