// pdb/PdbView.cpp -- the verdict on a database's layout.
//
// Divisions:
//   1. The view
//   3. Where the records lie
//   4. PalmDOC
//   5. Titled documents
// (The words for each damage are pdbprep's: toolkit/PalmDocWords.h.)
#include "pdb/PdbView.h"

#include "file/HFile.h"
#include "pdb/Decompress.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"
#include "pdb/TitledLayout.h"

// ---------------------------------------------------------------------------
// 1. The view
// ---------------------------------------------------------------------------

std::uint32_t PdbView::Type() const { return ReadBE32(header + kPdbTypeOffset); }

std::uint32_t PdbView::AppInfoId() const { return ReadBE32(header + kPdbAppInfoIdOffset); }

std::uint32_t PdbView::Offset(std::int32_t i) const { return RecordEntryAt(entries, i).offset; }

std::uint32_t PdbView::End(std::int32_t i) const {
    return i + 1 < listCount ? Offset(i + 1) : fileSize;
}

std::uint32_t PdbView::ListEnd() const {
    // listCount is 0..32767 wherever a list is looked at: far below 2^32.
    return kPdbHeaderSize + std::uint32_t(listCount) * kPdbRecordEntrySize;
}

namespace {

// Seek takes a signed 32-bit offset: a database must lie within its reach.
constexpr std::uint32_t kMaxDatabaseSize = kMaxSeekOffset;

Verdict Refuse(Damage damage, HStatus status = HERR_BAD_DATABASE) {
    Verdict verdict;
    verdict.damage = damage;
    verdict.status = damage == Damage::None ? 0 : status;
    return verdict;
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. Where the records lie
// ---------------------------------------------------------------------------

Damage RecordPlacement::First() const {
    if (insideList) return Damage::RecordInsideList;
    if (pastEnd) return Damage::RecordPastEnd;
    if (beforePrevious) return Damage::RecordBeforePrevious;
    return Damage::None;
}

RecordPlacement PlaceOfRecord(const PdbView& view, std::int32_t i) {
    const std::uint32_t offset = view.Offset(i);
    RecordPlacement place;
    place.insideList = offset < view.ListEnd();
    place.pastEnd = offset > view.fileSize;
    place.beforePrevious = i > 0 && offset < view.Offset(i - 1);
    return place;
}

// ---------------------------------------------------------------------------
// 4. PalmDOC
// ---------------------------------------------------------------------------

Damage PalmDocFileDamage(std::uint32_t fileSize) {
    if (fileSize < kPdbHeaderSize) return Damage::FileShorterThanHeader;
    if (fileSize > kMaxDatabaseSize) return Damage::FileBeyondSeek;
    return Damage::None;
}

Damage PalmDocListDamage(std::uint32_t fileSize, std::int32_t listCount) {
    if (listCount < 0) return Damage::NegativeCount;
    if (fileSize - kPdbHeaderSize < std::uint32_t(listCount) * kPdbRecordEntrySize) {
        return Damage::ListPastEnd;
    }
    return Damage::None;
}

Damage PalmDocRecordDamage(const PdbView& view) {
    for (std::int32_t i = 0; i < view.listCount; ++i) {
        const Damage damage = PlaceOfRecord(view, i).First();
        if (damage != Damage::None) return damage;
    }
    if (view.listCount > 1 && view.Offset(1) - view.Offset(0) < kPalmDocHeaderSize) {
        return Damage::Record0ShorterThanPalmDocHeader;
    }
    return Damage::None;
}

PalmDocRecord0 DescribePalmDocRecord0(const std::uint8_t* docHeader, std::uint32_t length) {
    PalmDocRecord0 record0;
    record0.length = length;
    record0.compression = ReadBE16(docHeader + kDocCompressionOffset);
    record0.textRecordCount = DocTextRecordCount(docHeader);
    return record0;
}

Damage PalmDocTextCountDamage(const PdbView& view, const PalmDocRecord0& record0) {
    if (record0.textRecordCount < 0 || record0.textRecordCount > view.listCount - 1) {
        return Damage::TextCountOutOfRange;
    }
    return Damage::None;
}

Damage TextRecordDamage(std::uint32_t length) {
    return length > kRecordBufferSize ? Damage::TextRecordTooLong : Damage::None;
}

// ---------------------------------------------------------------------------
// 5. Titled documents
// ---------------------------------------------------------------------------
//
// The update writes 94 bytes at record 0's offset. That is only sound when
// there is a record 0, the record list the offset comes from lies inside the
// file, those 94 bytes lie inside the file behind the header and the list
// (writing them would otherwise overwrite the layout itself), and no other
// record starts among them (writing them would overwrite it). A block
// offset of 2^31 or more passes the test for a block but cannot be reached
// by Seek: the update would fail after record 0 was written.

namespace {

Damage TitledHeadDamage(const PdbView& view) {
    const std::uint32_t record0 = view.Offset(0);
    // A file beyond Seek's reach is refused before this: a record 0 inside the
    // file lies within it.
    if (record0 > view.fileSize) return Damage::RecordPastEnd;
    if (record0 < view.ListEnd()) return Damage::RecordInsideList;
    if (kTitledHeadSize > view.fileSize - record0) return Damage::TitledHeadPastEnd;
    for (std::int32_t i = 1; i < view.listCount; ++i) {
        const std::uint32_t start = view.Offset(i);
        if (start >= record0 && start - record0 < kTitledHeadSize) {
            return Damage::RecordInsideTitledHead;
        }
    }
    return Damage::None;
}

}  // namespace

Verdict TitledCountVerdict(std::int32_t listCount) {
    return Refuse(listCount < 0 ? Damage::NegativeCount : Damage::None, HERR_UNKNOWN_EXCEPTION);
}

Verdict TitledAppInfoVerdict(std::uint32_t appInfoId) {
    // Every offset that means "no block" is below the limit too.
    return Refuse(appInfoId > kMaxSeekOffset ? Damage::AppInfoBeyondSeek : Damage::None);
}

Verdict TitledVerdict(const PdbView& view) {
    const Verdict count = TitledCountVerdict(view.listCount);
    if (count.Refused()) return count;
    const Verdict block = TitledAppInfoVerdict(view.AppInfoId());
    if (block.Refused()) return block;
    if (view.fileSize > kMaxSeekOffset) return Refuse(Damage::FileBeyondSeek);
    if (view.listCount == 0) return Refuse(Damage::NoRecord0);
    if (view.fileSize < kPdbHeaderSize ||
        std::uint32_t(view.listCount) * kPdbRecordEntrySize > view.fileSize - kPdbHeaderSize) {
        return Refuse(Damage::ListPastEnd);
    }
    return Refuse(TitledHeadDamage(view));
}
