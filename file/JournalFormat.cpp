// file/JournalFormat.cpp -- the rollback journal's format: its places, its
// header, and reading one found on the disk.
//
// Divisions:
//   1. Layout
//   2. Places: beside the database, or in the temporary folder
//   3. Writing the header
//   4. Reading a journal found on the disk
//   5. The database against a seal
#include "file/JournalFormat.h"

#include <cstring>

#include "file/ByteOrder.h"
#include "file/Scratch.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Layout
// ---------------------------------------------------------------------------

constexpr char kJournalSignature[8] = {'M', 'W', 'P', 'J', 'r', 'n', 'l', '\n'};
// The array is spelled letter by letter, so it has no ending zero: 8 bytes, up to where the
// version field begins.
constexpr std::uint32_t kSignatureSize = sizeof kJournalSignature;
// ReadJournal reports a journal with another version as CutOff and takes neither identity nor
// scratch names from it.
constexpr std::uint32_t kLayoutVersion = 1;

constexpr std::uint32_t kVersionOffset = 8;
// Bytes 12 to 15, between the version and this sum, stay zero but are covered by the sum.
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

static_assert(kPreambleSize == kCoverageOffset, "the seal follows the preamble");
static_assert(kCoverageOffset == kJournalSealOffset, "the seal begins where the header says");
// 592 + 2 * 8 = 608: the header has room for two extents, and a third would move every field
// behind them.
static_assert(kExtentsOffset + kJournalMaxExtents * kExtentSize == kJournalLengthOffset,
              "the extents end before the journal length");
static_assert(kJournalSumOffset + 8 == kJournalHeaderSize, "the journal checksum ends the header");

// The kind letter of a journal's scratch name in the temporary folder:
// "$QKJ" + 16 hex digits + ".TMP".
constexpr char kTempJournalKind = 'J';

// Sums bytes 0 to 15 and 24 to 559, passing over the field at 16 that holds the result. The value
// is therefore the same before and after that field is filled, which lets the writer and
// ReadJournal share this function.
std::uint64_t PreambleSum(const std::uint8_t* header) {
    const Checksum front = ChecksumOf(header, kPreambleSumOffset);
    const Checksum back = ChecksumOf(header + kVolumeOffset, kPreambleSize - kVolumeOffset);
    return ChecksumJoin(front, back).value;
}

// The checksum of the journal: its header up to the field that holds it,
// then its data.
std::uint64_t JournalSum(const std::uint8_t* header, const Checksum& data) {
    // The data comes in as a running checksum, so sealing needs no second reading of what was
    // journalled.
    return ChecksumJoin(ChecksumOf(header, kJournalSumOffset), data).value;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Places
// ---------------------------------------------------------------------------

bool JournalPathBeside(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    const std::size_t length = std::strlen(databasePath);
    // The suffix's size counts its ending zero, so a path that fills the buffer exactly still
    // fits.
    if (length == 0 || length + sizeof kJournalSuffix > kPathSize) return false;
    std::memcpy(journalPath, databasePath, length);
    std::memcpy(journalPath + length, kJournalSuffix, sizeof kJournalSuffix);
    return true;
}

bool JournalPathInTemp(const char* databasePath, char* journalPath) {
    return JournalPlaceInTemp(databasePath, journalPath) == HERR_OK;
}

// The name is derived from the path's text alone, so a later call given the same path finds the
// journal without any record of where it was put. On failure the status tells why, which
// Journal::Begin uses to choose the error it raises.
HStatus JournalPlaceInTemp(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    if (databasePath[0] == 0) return HERR_FROM_OS(kFileErrorPathNotFound);
    // Both separators name the same folder; where letters of either case
    // name the same file, the name must not depend on them.
    char spelled[kPathSize];
    std::size_t n = 0;
    // Takes at most kPathSize - 1 characters. The copy gets no ending zero, because the checksum
    // is given the count.
    for (; databasePath[n] != 0 && n + 1 < kPathSize; ++n) {
        char c = databasePath[n];
        // Where case is ignored, "c:/Books/a.db" and "C:\books\A.db" both become "C:\BOOKS\A.DB"
        // and so share one journal name. Only the letters a to z are folded.
        if (c == '/') c = '\\';
        if (ScratchNamesIgnoreCase() && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        spelled[n] = c;
    }
    const std::uint64_t derived = ChecksumOf(spelled, std::uint32_t(n)).value;
    return NamedScratchPath(kTempJournalKind, derived, journalPath);
}

// ---------------------------------------------------------------------------
// 3. Writing the header
// ---------------------------------------------------------------------------

void WriteJournalPreamble(const HFileIdentity& identity, const char* scratchPath,
                          std::uint8_t* header) {
    // Clearing the seal's part too makes a journal that has only its first write read as Unsealed:
    // its length field is 0, which can't match the file's size.
    std::memset(header, 0, kJournalHeaderSize);
    std::memcpy(header, kJournalSignature, kSignatureSize);
    WriteBE32(kLayoutVersion, header + kVersionOffset);
    WriteBE64(identity.volume, header + kVolumeOffset);
    WriteBE64(identity.file, header + kIndexOffset);
    // Without a scratch file the name stays empty. A name is cut to kPathSize - 1 bytes, so the
    // zero behind it survives from the clearing above.
    if (scratchPath != nullptr) {
        const std::size_t length = std::strlen(scratchPath);
        std::memcpy(header + kScratchOffset, scratchPath,
                    length < kPathSize ? length : kPathSize - 1);
    }
    // Must come last, since the sum covers the version, identity and scratch name written above.
    WriteBE64(PreambleSum(header), header + kPreambleSumOffset);
}

// The header must already hold the preamble that is on the disk, because the journal checksum
// covers it as well. Journal::Seal passes the header Begin filled and then writes only the part
// from the seal on.
void WriteJournalSeal(const JournalSeal& seal, const Checksum& data, std::uint8_t* header) {
    std::uint8_t* h = header;
    WriteBE32(std::uint32_t(seal.coverage), h + kCoverageOffset);
    WriteBE32(seal.originalSize, h + kOriginalSizeOffset);
    WriteBE32(seal.resultSize, h + kResultSizeOffset);
    WriteBE32(seal.extentCount, h + kExtentCountOffset);
    WriteBE64(seal.originalSum, h + kOriginalSumOffset);
    WriteBE64(seal.resultSum, h + kResultSumOffset);
    // Unused extents are written as zeros, so nothing from an earlier use of the header gets under
    // the checksum.
    for (std::uint32_t i = 0; i < kJournalMaxExtents; ++i) {
        const JournalExtent none = {0, 0};
        const JournalExtent& extent = i < seal.extentCount ? seal.extents[i] : none;
        WriteBE32(extent.offset, h + kExtentsOffset + i * kExtentSize);
        WriteBE32(extent.length, h + kExtentsOffset + i * kExtentSize + 4);
    }
    // This is the length of the whole file, header included: 1000 bytes of data give 1624.
    // ReadJournal compares it with the file's size to notice data that was cut off.
    WriteBE32(std::uint32_t(kJournalHeaderSize + data.length), h + kJournalLengthOffset);
    // Must be the last field written, since it covers everything before it, the length included.
    WriteBE64(JournalSum(h, data), h + kJournalSumOffset);
}

// ---------------------------------------------------------------------------
// 4. Reading a journal found on the disk
// ---------------------------------------------------------------------------

namespace {

// Checks the seal's numbers against each other and the data's length before they serve as offsets
// and counts; PutOriginalBack uses them without further checks.
bool SealIsSound(const JournalSeal& seal, std::uint32_t dataLength) {
    if (seal.coverage != JournalCoverage::WholeFile && seal.coverage != JournalCoverage::Extents) {
        return false;
    }
    // Even an empty original needs one extent, of length 0.
    if (seal.extentCount == 0 || seal.extentCount > kJournalMaxExtents) return false;
    // Offsets are cast to a signed 32-bit number for Seek, so sizes have to stay within its range.
    if (seal.originalSize > kMaxSeekOffset || seal.resultSize > kMaxSeekOffset) return false;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
        const JournalExtent& extent = seal.extents[i];
        // Compares by subtraction because offset + length could wrap round. With a size of 1000
        // and an offset of 900, a length of 200 is refused, as only 100 bytes remain; the first
        // test keeps the subtraction from going below zero.
        if (extent.offset > seal.originalSize ||
            extent.length > seal.originalSize - extent.offset) {
            return false;
        }
        total += extent.length;
    }
    // The extents' bytes lie back to back behind the header, so their lengths must add up to
    // exactly the data.
    if (total != dataLength) return false;
    if (seal.coverage == JournalCoverage::WholeFile) {
        return seal.extentCount == 1 && seal.extents[0].offset == 0 &&
               seal.extents[0].length == seal.originalSize;
    }
    // A journal of extents can't restore bytes outside them, so it is accepted only for a run that
    // keeps the file's length.
    return seal.originalSize == seal.resultSize;
}

JournalSeal ReadSeal(const std::uint8_t* header) {
    JournalSeal seal;
    seal.coverage = JournalCoverage(ReadBE32(header + kCoverageOffset));
    seal.originalSize = ReadBE32(header + kOriginalSizeOffset);
    seal.resultSize = ReadBE32(header + kResultSizeOffset);
    seal.extentCount = ReadBE32(header + kExtentCountOffset);
    seal.originalSum = ReadBE64(header + kOriginalSumOffset);
    seal.resultSum = ReadBE64(header + kResultSumOffset);
    // Reads every slot whatever the count says, so a damaged count can't lead past the array;
    // SealIsSound judges the count afterwards.
    for (std::uint32_t i = 0; i < kJournalMaxExtents; ++i) {
        seal.extents[i].offset = ReadBE32(header + kExtentsOffset + i * kExtentSize);
        seal.extents[i].length = ReadBE32(header + kExtentsOffset + i * kExtentSize + 4);
    }
    return seal;
}

}  // namespace

// Adds to the sum without resetting it, so calls can be chained over several extents. It moves the
// file's position, and bufferSize must not be 0, or the loop would never end.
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

// The form rises as each part proves sound, from CutOff to Unsealed to Sealed, and an early return
// leaves it at the last stage proven.
FoundJournal ReadJournal(HFile& journal) {
    FoundJournal found;
    const std::uint32_t size = journal.GetSize();
    std::uint8_t header[kJournalHeaderSize] = {};
    journal.Seek(0, kSeekFromStart);
    const std::uint32_t got = journal.ReadAtLeast(
        header, kJournalHeaderSize, size < kJournalHeaderSize ? size : kJournalHeaderSize);
    // A journal cut off as it was made holds a part of the signature or
    // nothing at all.
    const std::uint32_t signatureBytes = got < kSignatureSize ? got : kSignatureSize;
    // Compares only the bytes that were read: an empty file or one holding just "MWP" passes and
    // counts as CutOff, while a file starting otherwise returns with the default form.
    if (std::memcmp(header, kJournalSignature, signatureBytes) != 0) return found;
    found.form = JournalForm::CutOff;
    if (got < kPreambleSize || ReadBE32(header + kVersionOffset) != kLayoutVersion ||
        ReadBE64(header + kPreambleSumOffset) != PreambleSum(header)) {
        return found;
    }
    found.form = JournalForm::Unsealed;
    found.identity.volume = ReadBE64(header + kVolumeOffset);
    found.identity.file = ReadBE64(header + kIndexOffset);
    for (std::uint32_t i = 0; i < kJournalMaxScratch; ++i) {
        std::memcpy(found.scratch[i], header + kScratchOffset + i * kPathSize, kPathSize);
        // Ends each name whatever the file held, so it can be used as a string.
        found.scratch[i][kPathSize - 1] = 0;
    }
    if (got < kJournalHeaderSize || ReadBE32(header + kJournalLengthOffset) != size) return found;

    // The seal is filled in before it is checked, so it means something only when the form comes
    // back as Sealed.
    found.seal = ReadSeal(header);
    if (!SealIsSound(found.seal, size - kJournalHeaderSize)) return found;

    std::uint8_t buffer[kJournalReadPieceSize];
    Checksum data;
    AddFileBytes(journal, kJournalHeaderSize, size - kJournalHeaderSize, &data, buffer,
                 sizeof buffer);
    // This one comparison ties preamble, seal and data together; a change in the data alone leaves
    // the journal Unsealed.
    if (JournalSum(header, data) != ReadBE64(header + kJournalSumOffset)) return found;
    found.form = JournalForm::Sealed;
    return found;
}

// ---------------------------------------------------------------------------
// 5. The database against a seal
// ---------------------------------------------------------------------------

HStatus AnotherWriterStatus() { return HERR_FROM_OS(kFileErrorSharingViolation); }

// The size matters only for a whole-file seal. Extents are summed in the seal's order as one run
// of bytes, so sums compare only when taken with the same extents in the same order.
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

// Original is tested first, so a run whose result equals its original counts as Original.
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
    // Any other length ends here unread: with an original of 1000 bytes and a result of 1200, a
    // file of 1100 is in between.
    return FileStage::InBetween;
}

namespace {

// Moves `count` bytes from `from`'s position to `to`'s.
void CopySpan(HFile& from, HFile& to, std::uint32_t count) {
    // Does no seeking, so the caller must position both files first.
    std::uint8_t piece[kJournalReadPieceSize];
    while (count > 0) {
        const std::uint32_t n = count < kJournalReadPieceSize ? count : kJournalReadPieceSize;
        from.ReadExactly(piece, n);
        to.Write(piece, n);
        count -= n;
    }
}

}  // namespace

// Only reads the journal and writes the same bytes to the same places each time, so a restore that
// was stopped can be run again from the start.
void PutOriginalBack(HFile& database, HFile& journal, const JournalSeal& seal) {
    std::uint32_t at = kJournalHeaderSize;
    for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
        journal.Seek(std::int32_t(at), kSeekFromStart);
        database.Seek(std::int32_t(seal.extents[i].offset), kSeekFromStart);
        CopySpan(journal, database, seal.extents[i].length);
        // With extents of 100 and 50 bytes, the second one's data begins at 624 + 100 = 724.
        at += seal.extents[i].length;
    }
    database.SetLength(seal.originalSize);
    // The flush has to come before returning, because Undo then marks the database Sound and End
    // may delete the journal.
    database.Flush();
    // When this raises, Undo returns the status and stays Sealed, so the journal is kept.
    if (StageOf(database, seal) != FileStage::Original) {
        // What we wrote did not stay: someone else is writing the file.
        database.RaiseError(AnotherWriterStatus());
    }
}
