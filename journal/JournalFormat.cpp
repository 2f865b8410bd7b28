// journal/JournalFormat.cpp -- the rollback journal's layout: its header
// written, and a journal found on the disk read and checked.
//
// Divisions:
//   1. Layout
//   2. Writing the header
//   3. Reading a journal found on the disk
#include "journal/JournalFormat.h"

#include <cstdio>
#include <cstring>

#include "error/HException.h"
#include "file/ByteOrder.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Layout
// ---------------------------------------------------------------------------

constexpr char kJournalSignature[8] = {'M', 'W', 'P', 'J', 'r', 'n', 'l', '\n'};
// The array has no terminating zero, so this is 8 and the version word follows directly at offset
// 8.
constexpr std::uint32_t kSignatureSize = sizeof kJournalSignature;
// Layout 1 is still read but not written here: WriteJournalPreamble always puts kLayoutVersion. A
// layout 1 header stops after the journal checksum, at 624, and has neither pieces nor a tag.
constexpr std::uint32_t kFirstLayout = 1;
constexpr std::uint32_t kLayoutVersion = 2;

constexpr std::uint32_t kVersionOffset = 8;
constexpr std::uint32_t kSealedWithOffset = 12;
// Eight bytes that hold either a plain checksum or a keyed tag of the preamble; the word at
// kSealedWithOffset says which. That word lies before this field, so it is itself covered.
constexpr std::uint32_t kPreambleSumOffset = 16;
constexpr std::uint32_t kVolumeOffset = 24;
constexpr std::uint32_t kIndexOffset = 32;
constexpr std::uint32_t kScratchOffset = 40;
constexpr std::uint32_t kPreambleSize = kScratchOffset + kJournalMaxScratch * kPathSize;  // 560

constexpr std::uint32_t kCoverageOffset = 560;
constexpr std::uint32_t kOriginalSizeOffset = 564;
constexpr std::uint32_t kResultSizeOffset = 568;
constexpr std::uint32_t kExtentCountOffset = 572;
constexpr std::uint32_t kOriginalSumOffset = 576;
constexpr std::uint32_t kResultSumOffset = 584;
constexpr std::uint32_t kExtentsOffset = 592;
constexpr std::uint32_t kExtentSize = 8;
// A four-byte field in an eight-byte slot: bytes 612 to 615 stay zero from the preamble's memset,
// yet the journal checksum covers them.
constexpr std::uint32_t kJournalLengthOffset = 608;
constexpr std::uint32_t kJournalSumOffset = 616;
// From here on the two layouts differ: in layout 1 the journal's data begins at this offset, 624,
// while in layout 2 the header runs on to 736.
constexpr std::uint32_t kPieceCountOffset = 624;
constexpr std::uint32_t kPieceBytesOffset = 628;
constexpr std::uint32_t kPiecesOffset = 632;
constexpr std::uint32_t kPieceSize = 16;
constexpr std::uint32_t kTagOffset = 728;

// What the word at kSealedWithOffset says.
constexpr std::uint32_t kSealedWithNoKey = 0;
constexpr std::uint32_t kSealedWithKey = 1;

// These checks tie the hand-written offsets to the array limits. Raising a limit such as
// kJournalMaxPieces moves every later field, so it needs a new layout number as well as new
// offsets, or journals already on a disk would be misread.
static_assert(kPreambleSize == kCoverageOffset, "the seal follows the preamble");
static_assert(kCoverageOffset == kJournalSealOffset, "the seal begins where the header says");
static_assert(kExtentsOffset + kJournalMaxExtents * kExtentSize == kJournalLengthOffset,
              "the extents end before the journal length");
static_assert(kJournalSumOffset + 8 == kJournalFirstLayoutHeaderSize,
              "the journal checksum ends the first layout's header");
static_assert(kPiecesOffset + kJournalMaxPieces * kPieceSize == kTagOffset,
              "the pieces end before the tag");
static_assert(kTagOffset + 8 == kJournalHeaderSize, "the tag ends the header");

// The preamble's bytes that its checksum or tag covers: all but the field
// that holds it.
Checksum PreambleChecksum(const std::uint8_t* header) {
    // Bytes 0 to 15 and 24 to 559. PreambleTag must cover the same two ranges, and the field
    // between them is left out because it is filled from the result.
    const Checksum front = ChecksumOf(header, kPreambleSumOffset);
    const Checksum back = ChecksumOf(header + kVolumeOffset, kPreambleSize - kVolumeOffset);
    return ChecksumJoin(front, back);
}

std::uint64_t PreambleTag(const std::uint8_t* header, const HashKey& key) {
    KeyedHash tag(key);
    tag.Add(header, kPreambleSumOffset);
    tag.Add(header + kVolumeOffset, kPreambleSize - kVolumeOffset);
    return tag.Tag();
}

// The checksum of the journal: its header but the field that holds it and
// the tag (the first layout's: up to that field), then its data.
std::uint64_t JournalSum(const std::uint8_t* header, std::uint32_t layout, const Checksum& data) {
    // The data comes last here although its checksum is taken first: joining lets the writer sum
    // the data as it goes out and put the finished header in front of it afterwards. Layout 2
    // covers bytes 0 to 615 and 624 to 727; layout 1 covers only the first range.
    Checksum head = ChecksumOf(header, kJournalSumOffset);
    if (layout != kFirstLayout) {
        head = ChecksumJoin(head,
                            ChecksumOf(header + kPieceCountOffset, kTagOffset - kPieceCountOffset));
    }
    return ChecksumJoin(head, data).value;
}

// The tag of the journal: the keyed hash of its data (taken as it was
// written, or as it is read back), then of its header up to the tag.
std::uint64_t JournalTag(KeyedHash dataTag, const std::uint8_t* header) {
    // The hash is passed by value, so finishing it here leaves the caller's running hash
    // untouched. A keyed hash is fed in order, so the header, known only once the data is written,
    // goes in last.
    dataTag.Add(header, kTagOffset);
    return dataTag.Tag();
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Writing the header
// ---------------------------------------------------------------------------

void WriteJournalPreamble(const HFileIdentity& identity, const HashKey* key, std::uint8_t* header) {
    // Clearing the whole header leaves the journal length zero until the seal is written.
    // ReadJournal compares that field with the file's size, so a journal with only its preamble
    // finished reads as Unsealed.
    std::memset(header, 0, kJournalHeaderSize);
    std::memcpy(header, kJournalSignature, kSignatureSize);
    WriteBE32(kLayoutVersion, header + kVersionOffset);
    WriteBE32(key != nullptr ? kSealedWithKey : kSealedWithNoKey, header + kSealedWithOffset);
    WriteBE64(identity.volume, header + kVolumeOffset);
    WriteBE64(identity.file, header + kIndexOffset);
    // Written last, since it covers the signature, version, key word and identity set above.
    WriteBE64(key != nullptr ? PreambleTag(header, *key) : PreambleChecksum(header).value,
              header + kPreambleSumOffset);
}

// The header must already hold its preamble, because the journal checksum and the tag both start
// from byte 0. `data` must describe everything that follows the header in the file, as its length
// also gives the recorded journal length.
void WriteJournalSeal(const JournalSeal& seal, const Checksum& data, const KeyedHash* dataTag,
                      std::uint8_t* header) {
    std::uint8_t* h = header;
    WriteBE32(std::uint32_t(seal.coverage), h + kCoverageOffset);
    WriteBE32(seal.originalSize, h + kOriginalSizeOffset);
    WriteBE32(seal.resultSize, h + kResultSizeOffset);
    WriteBE32(seal.extentCount, h + kExtentCountOffset);
    WriteBE64(seal.originalSum, h + kOriginalSumOffset);
    WriteBE64(seal.resultSum, h + kResultSumOffset);
    for (std::uint32_t i = 0; i < kJournalMaxExtents; ++i) {
        // Slots beyond the count are written too, as zeros, so the bytes under the checksum do not
        // depend on what the header held before.
        const JournalExtent none = {0, 0};
        const JournalExtent& extent = i < seal.extentCount ? seal.extents[i] : none;
        WriteBE32(extent.offset, h + kExtentsOffset + i * kExtentSize);
        WriteBE32(extent.length, h + kExtentsOffset + i * kExtentSize + 4);
    }
    // The length of the whole file, not of the data alone: 1000 bytes of data give 736 + 1000 =
    // 1736.
    WriteBE32(std::uint32_t(kJournalHeaderSize + data.length), h + kJournalLengthOffset);
    WriteBE32(seal.pieceCount, h + kPieceCountOffset);
    WriteBE32(seal.pieceBytesLength, h + kPieceBytesOffset);
    for (std::uint32_t i = 0; i < kJournalMaxPieces; ++i) {
        const JournalPiece none;
        const JournalPiece& piece = i < seal.pieceCount ? seal.pieces[i] : none;
        std::uint8_t* at = h + kPiecesOffset + i * kPieceSize;
        WriteBE32(std::uint32_t(piece.kind), at);
        WriteBE32(piece.at, at + 4);
        WriteBE32(piece.length, at + 8);
        WriteBE32(piece.from, at + 12);
    }
    // The order matters: the checksum covers every field set above, and the tag covers the header
    // up to 728, the checksum included. A field changed after these two lines would make the
    // journal fail its check.
    WriteBE64(JournalSum(h, kLayoutVersion, data), h + kJournalSumOffset);
    // Without a key the tag is zero; ReadJournal compares it only for a journal whose preamble
    // carried the user's tag.
    WriteBE64(dataTag != nullptr ? JournalTag(*dataTag, h) : 0, h + kTagOffset);
}

// ---------------------------------------------------------------------------
// 3. Reading a journal found on the disk
// ---------------------------------------------------------------------------

namespace {

// Checks that each piece lands inside the result and takes its bytes from something the journal
// holds. No pieces at all is sound.
bool PiecesAreSound(const JournalSeal& seal) {
    if (seal.pieceCount > kJournalMaxPieces) return false;
    for (std::uint32_t i = 0; i < seal.pieceCount; ++i) {
        const JournalPiece& piece = seal.pieces[i];
        // Compared by subtraction because at + length could wrap in 32 bits. With a result of 100
        // bytes and a length of 40, `at` may be at most 60; checking the length first keeps the
        // subtraction from going below zero.
        if (piece.length > seal.resultSize || piece.at > seal.resultSize - piece.length) {
            return false;
        }
        switch (piece.kind) {
            case JournalPiece::Kind::Bytes:
                // Here `from` counts within the pieces' own bytes stored in the journal, not
                // within the database.
                if (piece.from > seal.pieceBytesLength ||
                    piece.length > seal.pieceBytesLength - piece.from) {
                    return false;
                }
                break;
            case JournalPiece::Kind::Original:
                // Only a journal of the whole file holds every original byte a piece might copy;
                // one of extents holds just the changed spans, so such a piece is refused there.
                if (seal.coverage != JournalCoverage::WholeFile || piece.from > seal.originalSize ||
                    piece.length > seal.originalSize - piece.from) {
                    return false;
                }
                break;
            case JournalPiece::Kind::Zeros:
                break;
            // The kind may be a raw word cast by ReadSeal, so values outside the enum do arrive
            // here.
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

// Judges only whether the seal's numbers fit together and fit `dataLength`, the bytes after the
// header; checksums are compared elsewhere. The writer applies the same rule before it seals, so
// tightening it affects both new journals and those already on a disk.
bool SealIsSound(const JournalSeal& seal, std::uint32_t dataLength) {
    if (seal.coverage != JournalCoverage::WholeFile && seal.coverage != JournalCoverage::Extents) {
        return false;
    }
    if (seal.extentCount == 0 || seal.extentCount > kJournalMaxExtents) return false;
    // Offsets are handed to Seek as signed 32-bit values, so sizes beyond its reach are refused
    // before any offset is used.
    if (seal.originalSize > kMaxSeekOffset || seal.resultSize > kMaxSeekOffset) return false;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
        const JournalExtent& extent = seal.extents[i];
        if (extent.offset > seal.originalSize ||
            extent.length > seal.originalSize - extent.offset) {
            return false;
        }
        total += extent.length;
    }
    // The data must be exactly the extents and the pieces' bytes, with nothing over. With 5000
    // bytes of data and 200 of piece bytes, the extents must total 4800. The first test keeps the
    // subtraction from wrapping.
    if (seal.pieceBytesLength > dataLength || total != dataLength - seal.pieceBytesLength) {
        return false;
    }
    if (!PiecesAreSound(seal)) return false;
    // A whole-file journal has one extent that starts at 0 and spans the original; for an empty
    // original that extent has length 0.
    if (seal.coverage == JournalCoverage::WholeFile) {
        return seal.extentCount == 1 && seal.extents[0].offset == 0 &&
               seal.extents[0].length == seal.originalSize;
    }
    // Journals of extents belong to runs that change bytes in place, so the length must be the
    // same before and after.
    return seal.originalSize == seal.resultSize;
}

namespace {

// Copies the fields without checking them; counts and kinds may hold anything until SealIsSound
// has passed the result.
JournalSeal ReadSeal(const std::uint8_t* header, std::uint32_t layout) {
    JournalSeal seal;
    seal.coverage = JournalCoverage(ReadBE32(header + kCoverageOffset));
    seal.originalSize = ReadBE32(header + kOriginalSizeOffset);
    seal.resultSize = ReadBE32(header + kResultSizeOffset);
    seal.extentCount = ReadBE32(header + kExtentCountOffset);
    seal.originalSum = ReadBE64(header + kOriginalSumOffset);
    seal.resultSum = ReadBE64(header + kResultSumOffset);
    for (std::uint32_t i = 0; i < kJournalMaxExtents; ++i) {
        seal.extents[i].offset = ReadBE32(header + kExtentsOffset + i * kExtentSize);
        seal.extents[i].length = ReadBE32(header + kExtentsOffset + i * kExtentSize + 4);
    }
    // Layout 1 returns before the piece fields are read, because its bytes from 624 on are already
    // data.
    seal.dataOffset = kJournalFirstLayoutHeaderSize;
    if (layout == kFirstLayout) return seal;
    seal.dataOffset = kJournalHeaderSize;
    seal.pieceCount = ReadBE32(header + kPieceCountOffset);
    seal.pieceBytesLength = ReadBE32(header + kPieceBytesOffset);
    for (std::uint32_t i = 0; i < kJournalMaxPieces; ++i) {
        const std::uint8_t* at = header + kPiecesOffset + i * kPieceSize;
        seal.pieces[i].kind = JournalPiece::Kind(ReadBE32(at));
        seal.pieces[i].at = ReadBE32(at + 4);
        seal.pieces[i].length = ReadBE32(at + 8);
        seal.pieces[i].from = ReadBE32(at + 12);
    }
    return seal;
}

// Whose the preamble is: its checksum (the first layout, or no key) or its
// tag. false when it fails, which for a checksum means cut off.
bool CheckPreamble(const std::uint8_t* header, std::uint32_t layout, const HashKey* key,
                   JournalOwner* owner) {
    // Layout 1 is always checked by checksum, whatever its word at kSealedWithOffset holds.
    const std::uint64_t stored = ReadBE64(header + kPreambleSumOffset);
    const std::uint32_t sealedWith =
        layout == kFirstLayout ? kSealedWithNoKey : ReadBE32(header + kSealedWithOffset);
    if (sealedWith == kSealedWithNoKey) {
        *owner = JournalOwner::Unsealed;
        return stored == PreambleChecksum(header).value;
    }
    // Sealed with a key: the user's, or it is not the user's journal. A
    // preamble that fails its tag may be a cut-off one, but only the user's
    // key could tell, so it is never taken for the user's.
    *owner = JournalOwner::Foreign;
    // True here means only that the preamble is not taken for a cut-off one. A missing key, an
    // unknown key word or a tag that does not match all leave the owner Foreign, and ReadJournal
    // decides by its trust whether to go on.
    if (sealedWith != kSealedWithKey || key == nullptr) return true;
    if (stored == PreambleTag(header, *key)) *owner = JournalOwner::Own;
    return true;
}

}  // namespace

// Adds to `sum` without resetting it, so several ranges can be gathered into one checksum.
// `bufferSize` must not be zero, or the loop would make no progress. A count of 10000 with a
// buffer of 4096 is read as 4096, 4096 and 1808. The file's position is left after the range.
void AddFileBytes(HFile& file, std::uint32_t offset, std::uint32_t count, Checksum* sum,
                  std::uint8_t* buffer, std::uint32_t bufferSize) {
    file.Seek(std::int32_t(offset), kSeekFromStart);
    while (count > 0) {
        const std::uint32_t n = count < bufferSize ? count : bufferSize;
        file.ReadExactly(buffer, n);
        ChecksumAdd(sum, buffer, n);
        count -= n;
    }
}

// The form is raised one step at a time, to CutOff, Unsealed and then Sealed, and each early
// return reports the last step that was proved. A new check must therefore stand before the
// assignment it guards.
FoundJournal ReadJournal(HFile& journal, const HashKey* key, JournalTrust trust) {
    FoundJournal found;
    const std::uint32_t size = journal.GetSize();
    std::uint8_t header[kJournalHeaderSize] = {};
    journal.Seek(0, kSeekFromStart);
    const std::uint32_t got = journal.ReadAtLeast(
        header, kJournalHeaderSize, size < kJournalHeaderSize ? size : kJournalHeaderSize);
    // A journal cut off as it was made holds a part of the signature or
    // nothing at all.
    const std::uint32_t signatureBytes = got < kSignatureSize ? got : kSignatureSize;
    // Comparing only the bytes that were read lets an empty file, or one holding just the first
    // three signature bytes, count as cut off; a differing byte means it is not taken for a
    // journal.
    if (std::memcmp(header, kJournalSignature, signatureBytes) != 0) return found;
    found.form = JournalForm::CutOff;
    if (got < kPreambleSize) return found;
    const std::uint32_t layout = ReadBE32(header + kVersionOffset);
    if (layout != kFirstLayout && layout != kLayoutVersion) return found;
    found.layout = layout;
    if (!CheckPreamble(header, layout, key, &found.owner)) return found;
    found.form = JournalForm::Unsealed;
    // A journal that is not the user's is read no further: nothing of it is
    // acted on but on the user's word.
    const bool anyMaker = trust == JournalTrust::AnyMaker;
    if (found.owner == JournalOwner::Foreign && !anyMaker) return found;
    found.identity.volume = ReadBE64(header + kVolumeOffset);
    found.identity.file = ReadBE64(header + kIndexOffset);
    for (std::uint32_t i = 0; i < kJournalMaxScratch; ++i) {
        std::memcpy(found.scratch[i], header + kScratchOffset + i * kPathSize, kPathSize);
        // A slot filled to its last byte would have no terminator, so one is forced before the
        // path is used as a string.
        found.scratch[i][kPathSize - 1] = 0;
    }
    const std::uint32_t headerSize =
        layout == kFirstLayout ? kJournalFirstLayoutHeaderSize : kJournalHeaderSize;
    // A file cut short or grown since it was sealed no longer matches its recorded length and
    // stays Unsealed.
    if (got < headerSize || ReadBE32(header + kJournalLengthOffset) != size) return found;

    found.seal = ReadSeal(header, layout);
    // Checked before the data is read, so a seal whose numbers disagree costs no pass over a large
    // file.
    if (!SealIsSound(found.seal, size - headerSize)) return found;

    // The data, read once for its checksum and, with a key, its tag.
    std::uint8_t buffer[kJournalReadPieceSize];
    Checksum data;
    // The hash needs a key to be constructed even when there is none. It is fed and compared only
    // for an Own journal, and CheckPreamble gives that owner only when a key was passed.
    KeyedHash dataTag(key != nullptr ? *key : HashKey());
    journal.Seek(std::int32_t(headerSize), kSeekFromStart);
    for (std::uint32_t left = size - headerSize; left > 0;) {
        const std::uint32_t n = left < sizeof buffer ? left : std::uint32_t(sizeof buffer);
        journal.ReadExactly(buffer, n);
        ChecksumAdd(&data, buffer, n);
        if (found.owner == JournalOwner::Own) dataTag.Add(buffer, n);
        left -= n;
    }
    if (JournalSum(header, layout, data) != ReadBE64(header + kJournalSumOffset)) return found;
    if (found.owner == JournalOwner::Own &&
        JournalTag(dataTag, header) != ReadBE64(header + kTagOffset)) {
        // Its checksum holds but its tag does not: written by someone else
        // over a preamble of the user's.
        found.owner = JournalOwner::Foreign;
        if (!anyMaker) return found;
    }
    // Sealed speaks of the contents, not of the maker: with AnyMaker a Foreign journal also gets
    // here, on its checksum alone. Callers must look at the owner as well as the form.
    found.form = JournalForm::Sealed;
    return found;
}
