// journal/JournalFormat.cpp -- the rollback journal's format: its places, its
// header, and reading one found on the disk.
//
// Divisions:
//   1. Layout
//   2. Places: beside the database, or in the temporary folder
//   3. Writing the header
//   4. Reading a journal found on the disk
//   5. The database against a seal
#include "journal/JournalFormat.h"

#include <cstdio>
#include <cstring>

#include "error/HException.h"
#include "file/ByteOrder.h"
#include "file/PathParts.h"
#include "file/Scratch.h"
#include "journal/CopyRemainder.h"
#include "journal/UserKey.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Layout
// ---------------------------------------------------------------------------

constexpr char kJournalSignature[8] = {'M', 'W', 'P', 'J', 'r', 'n', 'l', '\n'};
constexpr std::uint32_t kSignatureSize = sizeof kJournalSignature;
constexpr std::uint32_t kFirstLayout = 1;
constexpr std::uint32_t kLayoutVersion = 2;

constexpr std::uint32_t kVersionOffset = 8;
constexpr std::uint32_t kSealedWithOffset = 12;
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
constexpr std::uint32_t kJournalLengthOffset = 608;
constexpr std::uint32_t kJournalSumOffset = 616;
constexpr std::uint32_t kPieceCountOffset = 624;
constexpr std::uint32_t kPieceBytesOffset = 628;
constexpr std::uint32_t kPiecesOffset = 632;
constexpr std::uint32_t kPieceSize = 16;
constexpr std::uint32_t kTagOffset = 728;

// What the word at kSealedWithOffset says.
constexpr std::uint32_t kSealedWithNoKey = 0;
constexpr std::uint32_t kSealedWithKey = 1;

static_assert(kPreambleSize == kCoverageOffset, "the seal follows the preamble");
static_assert(kCoverageOffset == kJournalSealOffset, "the seal begins where the header says");
static_assert(kExtentsOffset + kJournalMaxExtents * kExtentSize == kJournalLengthOffset,
              "the extents end before the journal length");
static_assert(kJournalSumOffset + 8 == kJournalFirstLayoutHeaderSize,
              "the journal checksum ends the first layout's header");
static_assert(kPiecesOffset + kJournalMaxPieces * kPieceSize == kTagOffset,
              "the pieces end before the tag");
static_assert(kTagOffset + 8 == kJournalHeaderSize, "the tag ends the header");

// The kind letter of the first layout's journal in the temporary folder:
// "$QKJ" + 16 hex digits + ".TMP".
constexpr char kTempJournalKind = 'J';
// A journal's name in the user's private folder: "journal-" + 16 hex digits.
constexpr char kAsideJournalPrefix[] = "journal-";

// The preamble's bytes that its checksum or tag covers: all but the field
// that holds it.
Checksum PreambleChecksum(const std::uint8_t* header) {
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
    dataTag.Add(header, kTagOffset);
    return dataTag.Tag();
}

void WriteHex64(std::uint64_t value, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) out[i] = kDigits[(value >> (60 - 4 * i)) & 0xF];
    out[16] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Places
// ---------------------------------------------------------------------------

bool JournalPathAt(JournalPlace place, const char* databasePath, char* journalPath) {
    switch (place) {
        case JournalPlace::Beside:
            return JournalPathBeside(databasePath, journalPath);
        case JournalPlace::Aside:
            return JournalPathAside(databasePath, journalPath);
        case JournalPlace::InTemp:
            return JournalPathInTemp(databasePath, journalPath);
    }
    journalPath[0] = 0;
    return false;
}

bool JournalPathBeside(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    const std::size_t length = std::strlen(databasePath);
    if (length == 0 || length + sizeof kJournalSuffix > kPathSize) return false;
    std::memcpy(journalPath, databasePath, length);
    std::memcpy(journalPath + length, kJournalSuffix, sizeof kJournalSuffix);
    return true;
}

bool JournalPathAside(const char* databasePath, char* journalPath) {
    return JournalPlaceAside(databasePath, journalPath) == HERR_OK;
}

HStatus JournalFolderAside(char* folder) {
    std::uint32_t error = 0;
    return GetUserStateFolder(folder, &error) ? HERR_OK : HERR_FROM_OS(error);
}

HStatus JournalPlaceAside(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    if (databasePath[0] == 0) return HERR_FROM_OS(kFileErrorPathNotFound);
    // One spelling for every spelling of the path: resolved, and folded
    // where the file system folds case.
    char canonical[kPathSize];
    std::uint32_t error = 0;
    if (!CanonicalPathOf(databasePath, canonical, &error)) return HERR_FROM_OS(error);
    char folder[kPathSize];
    const HStatus lookup = JournalFolderAside(folder);
    if (lookup != HERR_OK) return lookup;
    char name[sizeof kAsideJournalPrefix + 16];
    std::memcpy(name, kAsideJournalPrefix, sizeof kAsideJournalPrefix - 1);
    WriteHex64(ChecksumOf(canonical, std::uint32_t(std::strlen(canonical))).value,
               name + sizeof kAsideJournalPrefix - 1);
    if (std::strlen(folder) + std::strlen(name) >= kPathSize) {
        return HERR_FROM_OS(kFileErrorNameTooLong);
    }
    std::strcpy(journalPath, folder);
    std::strcat(journalPath, name);
    return HERR_OK;
}

bool JournalPathInTemp(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    if (databasePath[0] == 0) return false;
    // The first layout's name: both separators the same, and where letters
    // of either case name the same file, not their case.
    char spelled[kPathSize];
    std::size_t n = 0;
    for (; databasePath[n] != 0 && n + 1 < kPathSize; ++n) {
        char c = databasePath[n];
        if (c == '/') c = '\\';
        if (ScratchNamesIgnoreCase() && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        spelled[n] = c;
    }
    const std::uint64_t derived = ChecksumOf(spelled, std::uint32_t(n)).value;
    return NamedScratchPath(kTempJournalKind, derived, journalPath) == HERR_OK;
}

bool KeptScratchPath(const char* keptPath, std::uint32_t i, char* scratchPath) {
    const int length = std::snprintf(scratchPath, kPathSize, "%s%s%u", keptPath, kKeptScratchMark,
                                     unsigned(i + 1));
    if (length <= 0 || std::size_t(length) >= kPathSize) {
        scratchPath[0] = 0;
        return false;
    }
    return true;
}

bool KeptJournalPath(const char* journalPath, std::uint32_t n, char* keptPath) {
    char number[16];
    std::snprintf(number, sizeof number, "%u", unsigned(n));
    const std::size_t length = std::strlen(journalPath);
    if (n == 0 || n > kMaxKeptNumber ||
        length + sizeof kKeptJournalMark - 1 + std::strlen(number) >= kPathSize) {
        keptPath[0] = 0;
        return false;
    }
    std::strcpy(keptPath, journalPath);
    std::strcat(keptPath, kKeptJournalMark);
    std::strcat(keptPath, number);
    return true;
}

namespace {

// A kept name's number: the digits behind the mark, with no leading zero.
void NoteKeptNumber(void* context, const char* digits) {
    KeptNumbers* kept = static_cast<KeptNumbers*>(context);
    std::uint32_t n = 0;
    if (*digits == '0') return;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        n = n * 10 + std::uint32_t(*digits - '0');
        if (n > kMaxKeptNumber) return;
    }
    if (*digits != 0 || n == 0 || kept->held[n]) return;
    kept->held[n] = true;
    ++kept->count;
}

}  // namespace

std::uint32_t ListKeptNumbers(const char* journalPath, KeptNumbers* kept) {
    *kept = KeptNumbers();
    return ListNamesAfter(journalPath, kKeptJournalMark, NoteKeptNumber, kept);
}

void ListKeptNumbersOfBook(const char* databasePath, KeptNumbers* kept) {
    *kept = KeptNumbers();
    char place[kPathSize];
    for (JournalPlace where : kJournalPlaceOrder) {
        if (!JournalPathAt(where, databasePath, place)) continue;
        KeptNumbers atPlace;
        ListKeptNumbers(place, &atPlace);
        for (std::uint32_t n = 1; n <= kMaxKeptNumber; ++n) {
            if (!atPlace.held[n] || kept->held[n]) continue;
            kept->held[n] = true;
            ++kept->count;
        }
    }
}

// ---------------------------------------------------------------------------
// 3. Writing the header
// ---------------------------------------------------------------------------

void WriteJournalPreamble(const HFileIdentity& identity, const HashKey* key, std::uint8_t* header) {
    std::memset(header, 0, kJournalHeaderSize);
    std::memcpy(header, kJournalSignature, kSignatureSize);
    WriteBE32(kLayoutVersion, header + kVersionOffset);
    WriteBE32(key != nullptr ? kSealedWithKey : kSealedWithNoKey, header + kSealedWithOffset);
    WriteBE64(identity.volume, header + kVolumeOffset);
    WriteBE64(identity.file, header + kIndexOffset);
    WriteBE64(key != nullptr ? PreambleTag(header, *key) : PreambleChecksum(header).value,
              header + kPreambleSumOffset);
}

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
        const JournalExtent none = {0, 0};
        const JournalExtent& extent = i < seal.extentCount ? seal.extents[i] : none;
        WriteBE32(extent.offset, h + kExtentsOffset + i * kExtentSize);
        WriteBE32(extent.length, h + kExtentsOffset + i * kExtentSize + 4);
    }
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
    WriteBE64(JournalSum(h, kLayoutVersion, data), h + kJournalSumOffset);
    WriteBE64(dataTag != nullptr ? JournalTag(*dataTag, h) : 0, h + kTagOffset);
}

// ---------------------------------------------------------------------------
// 4. Reading a journal found on the disk
// ---------------------------------------------------------------------------

namespace {

bool PiecesAreSound(const JournalSeal& seal) {
    if (seal.pieceCount > kJournalMaxPieces) return false;
    for (std::uint32_t i = 0; i < seal.pieceCount; ++i) {
        const JournalPiece& piece = seal.pieces[i];
        if (piece.length > seal.resultSize || piece.at > seal.resultSize - piece.length) {
            return false;
        }
        switch (piece.kind) {
            case JournalPiece::Kind::Bytes:
                if (piece.from > seal.pieceBytesLength ||
                    piece.length > seal.pieceBytesLength - piece.from) {
                    return false;
                }
                break;
            case JournalPiece::Kind::Original:
                if (seal.coverage != JournalCoverage::WholeFile || piece.from > seal.originalSize ||
                    piece.length > seal.originalSize - piece.from) {
                    return false;
                }
                break;
            case JournalPiece::Kind::Zeros:
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

bool SealIsSound(const JournalSeal& seal, std::uint32_t dataLength) {
    if (seal.coverage != JournalCoverage::WholeFile && seal.coverage != JournalCoverage::Extents) {
        return false;
    }
    if (seal.extentCount == 0 || seal.extentCount > kJournalMaxExtents) return false;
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
    if (seal.pieceBytesLength > dataLength || total != dataLength - seal.pieceBytesLength) {
        return false;
    }
    if (!PiecesAreSound(seal)) return false;
    if (seal.coverage == JournalCoverage::WholeFile) {
        return seal.extentCount == 1 && seal.extents[0].offset == 0 &&
               seal.extents[0].length == seal.originalSize;
    }
    return seal.originalSize == seal.resultSize;
}

namespace {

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
    if (sealedWith != kSealedWithKey || key == nullptr) return true;
    if (stored == PreambleTag(header, *key)) *owner = JournalOwner::Own;
    return true;
}

}  // namespace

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
        found.scratch[i][kPathSize - 1] = 0;
    }
    const std::uint32_t headerSize =
        layout == kFirstLayout ? kJournalFirstLayoutHeaderSize : kJournalHeaderSize;
    if (got < headerSize || ReadBE32(header + kJournalLengthOffset) != size) return found;

    found.seal = ReadSeal(header, layout);
    if (!SealIsSound(found.seal, size - headerSize)) return found;

    // The data, read once for its checksum and, with a key, its tag.
    std::uint8_t buffer[kJournalReadPieceSize];
    Checksum data;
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
    found.form = JournalForm::Sealed;
    return found;
}

// ---------------------------------------------------------------------------
// 5. The database against a seal
// ---------------------------------------------------------------------------

HStatus AnotherWriterStatus() { return HERR_FROM_OS(kFileErrorSharingViolation); }

std::uint64_t CoveredSum(HFile& file, const JournalSeal& seal, std::uint32_t size,
                         std::uint8_t* buffer, std::uint32_t bufferSize) {
    Checksum sum;
    if (seal.coverage == JournalCoverage::WholeFile) {
        AddFileBytes(file, 0, size, &sum, buffer, bufferSize);
    } else {
        for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
            AddFileBytes(file, seal.extents[i].offset, seal.extents[i].length, &sum, buffer,
                         bufferSize);
        }
    }
    return sum.value;
}

FileStage StageOf(HFile& database, const JournalSeal& seal) {
    std::uint8_t buffer[kJournalReadPieceSize];
    const std::uint32_t size = database.GetSize();
    const bool extentsOnly = seal.coverage == JournalCoverage::Extents;
    // With the extents only, a file of either size has its covered bytes
    // read once.
    std::uint64_t sum = 0;
    bool summed = false;
    if (size == seal.originalSize) {
        sum = CoveredSum(database, seal, size, buffer, sizeof buffer);
        summed = true;
        if (sum == seal.originalSum) return FileStage::Original;
    }
    if (size == seal.resultSize) {
        if (!summed || !extentsOnly) sum = CoveredSum(database, seal, size, buffer, sizeof buffer);
        if (sum == seal.resultSum) return FileStage::Result;
    }
    return FileStage::InBetween;
}

namespace {

std::uint32_t Min(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }
std::uint32_t Max(std::uint32_t a, std::uint32_t b) { return a > b ? a : b; }

// Reads `count` bytes of the journal's data from `offset` on into `out`.
void ReadData(HFile& journal, const JournalSeal& seal, std::uint32_t offset, std::uint32_t count,
              std::uint8_t* out) {
    SeekJournalData(journal, seal, offset);
    journal.ReadExactly(out, count);
}

// The bytes `piece` writes over [start, start + count), which it covers.
void PieceBytes(HFile& journal, const JournalSeal& seal, const JournalPiece& piece,
                std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t into = start - piece.at;
    switch (piece.kind) {
        case JournalPiece::Kind::Bytes: {
            // The pieces' own bytes follow the original's.
            std::uint32_t held = 0;
            for (std::uint32_t i = 0; i < seal.extentCount; ++i) held += seal.extents[i].length;
            ReadData(journal, seal, held + piece.from + into, count, out);
            return;
        }
        case JournalPiece::Kind::Original:
            ReadData(journal, seal, piece.from + into, count, out);
            return;
        case JournalPiece::Kind::Zeros:
        case JournalPiece::Kind::None:
            break;
    }
    std::memset(out, 0, count);
}

}  // namespace

bool ExtentHolding(const JournalSeal& seal, std::uint32_t offset, ExtentSpot* spot) {
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < seal.extentCount && i < kJournalMaxExtents; ++i) {
        const JournalExtent& extent = seal.extents[i];
        if (offset >= extent.offset && offset - extent.offset < extent.length) {
            spot->index = i;
            spot->dataAt = at + (offset - extent.offset);
            spot->run = extent.length - (offset - extent.offset);
            return true;
        }
        at += extent.length;
    }
    return false;
}

void SeekJournalData(HFile& journal, const JournalSeal& seal, std::uint32_t dataAt) {
    journal.Seek(std::int32_t(seal.dataOffset + dataAt), kSeekFromStart);
}

HStatus CopyFromJournal(HFile& journal, HFile& database, std::uint32_t count, std::uint8_t* piece,
                        std::uint32_t pieceSize) {
    std::uint32_t copied = 0;
    const HStatus status =
        CopyCountThrough(&journal, &database, count, piece, pieceSize, nullptr, &copied);
    if (status != HERR_OK) return status;
    return copied == count ? HERR_OK : HERR_FILE_COPY;
}

void PutOriginalBack(HFile& database, HFile& journal, const JournalSeal& seal) {
    std::uint8_t piece[kJournalReadPieceSize];
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
        SeekJournalData(journal, seal, at);
        database.Seek(std::int32_t(seal.extents[i].offset), kSeekFromStart);
        const HStatus status =
            CopyFromJournal(journal, database, seal.extents[i].length, piece, sizeof piece);
        if (status != HERR_OK) database.RaiseError(status);
        at += seal.extents[i].length;
    }
    database.SetLength(seal.originalSize);
    database.Flush();
    if (StageOf(database, seal) != FileStage::Original) {
        // What we wrote did not stay: someone else is writing the file.
        database.RaiseError(AnotherWriterStatus());
    }
}

bool JournalFileIsTheRuns(HFile& database, HFile& journal, const FoundJournal& found,
                          std::uint8_t* buffer, std::uint32_t bufferSize) {
    const JournalSeal& seal = found.seal;
    const std::uint32_t size = database.GetSize();
    if (seal.coverage == JournalCoverage::Extents) {
        // Only the extents change, and the journal holds the original only
        // there: the length stays.
        if (size != seal.originalSize) return false;
    } else {
        std::uint32_t longest = Max(seal.originalSize, seal.resultSize);
        for (std::uint32_t i = 0; i < seal.pieceCount; ++i) {
            longest = Max(longest, seal.pieces[i].at + seal.pieces[i].length);
        }
        if (size < Min(seal.originalSize, seal.resultSize) || size > longest) return false;
    }
    // Three equal thirds of the buffer: the file's bytes, what the original
    // or a piece has there, and which bytes matched one of them.
    const std::uint32_t block = bufferSize / 3;
    if (block == 0) return false;
    std::uint8_t* file = buffer;
    std::uint8_t* other = buffer + block;
    std::uint8_t* matched = buffer + 2 * block;
    for (std::uint32_t start = 0; start < size;) {
        std::uint32_t count = Min(block, size - start);
        // What the original has there: from the journal where it holds it,
        // else (coverage 2, outside the extents) taken as it is -- the run
        // never wrote there; beyond the original's end a gap reads zeros.
        ExtentSpot spot;
        const bool held = start < seal.originalSize && ExtentHolding(seal, start, &spot);
        if (held) count = Min(count, spot.run);
        if (!held && start < seal.originalSize) {
            std::uint32_t next = seal.originalSize;
            for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
                if (seal.extents[i].offset > start) next = Min(next, seal.extents[i].offset);
            }
            count = Min(count, next - start);
        }
        if (start < seal.originalSize) count = Min(count, seal.originalSize - start);
        database.Seek(std::int32_t(start), kSeekFromStart);
        database.ReadExactly(file, count);
        if (held) {
            ReadData(journal, seal, spot.dataAt, count, other);
        } else if (start < seal.originalSize) {
            std::memcpy(other, file, count);
        } else {
            std::memset(other, 0, count);
        }
        for (std::uint32_t i = 0; i < count; ++i) matched[i] = file[i] == other[i];
        for (std::uint32_t p = 0; p < seal.pieceCount; ++p) {
            const JournalPiece& piece = seal.pieces[p];
            const std::uint32_t from = Max(start, piece.at);
            const std::uint32_t to = Min(start + count, piece.at + piece.length);
            if (from >= to) continue;
            PieceBytes(journal, seal, piece, from, to - from, other);
            for (std::uint32_t i = 0; i < to - from; ++i) {
                if (file[from - start + i] == other[i]) matched[from - start + i] = 1;
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!matched[i]) return false;
        }
        start += count;
    }
    return true;
}
