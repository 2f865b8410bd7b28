// file/Journal.cpp -- the rollback journal: making it, recovering from it,
// and looking at it.
//
// Divisions:
//   1. Layout and small helpers
//   2. Handles a processor fault may leave open
//   3. Places: beside the database, or in the temporary folder
//   4. Journal: the journal of one running preparation
//   5. Reading a journal found on the disk
//   6. Recovery at the next call
//   7. Looking without touching
#include "file/Journal.h"

#include <cstdio>
#include <cstring>

#include "error/HException.h"
#include "file/ByteOrder.h"
#include "file/PathParts.h"
#include "platform/os.h"

namespace {

// ---------------------------------------------------------------------------
// 1. Layout and small helpers
// ---------------------------------------------------------------------------

constexpr char kJournalSignature[8] = {'M', 'W', 'P', 'J', 'r', 'n', 'l', '\n'};
constexpr std::uint32_t kSignatureSize = sizeof kJournalSignature;
constexpr std::uint32_t kLayoutVersion = 1;

constexpr std::uint32_t kVersionOffset = 8;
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
static_assert(kExtentsOffset + kJournalMaxExtents * kExtentSize == kJournalLengthOffset,
              "the extents end before the journal length");
static_assert(kJournalSumOffset + 8 == kJournalHeaderSize, "the journal checksum ends the header");

// The temporary-folder name: "$QKJ" + 16 hex digits + ".TMP".
constexpr char kTempJournalPrefix[] = "$QKJ";
constexpr char kTempJournalExtension[] = ".TMP";
// Only files whose name begins so are ever deleted as a run's scratch files.
constexpr char kScratchPrefix[] = "$QK";

// Pieces in which recovery moves and checks bytes; not the copy of a
// preparation, so not bound to its pieces.
constexpr std::uint32_t kRecoveryPieceSize = 4096;

const HStatus kAnotherWriter = HERR_FROM_OS(os::kErrorSharingViolation);

std::uint64_t PreambleSum(const std::uint8_t* header) {
    const Checksum front = ChecksumOf(header, kPreambleSumOffset);
    const Checksum back = ChecksumOf(header + kVolumeOffset, kPreambleSize - kVolumeOffset);
    return ChecksumJoin(front, back).value;
}

// The checksum of the journal: its header up to the field that holds it,
// then its data.
std::uint64_t JournalSum(const std::uint8_t* header, const Checksum& data) {
    return ChecksumJoin(ChecksumOf(header, kJournalSumOffset), data).value;
}

// The identity of an open file; raised through the file when the system
// cannot tell it.
os::FileIdentity IdentityOf(HFile& file) {
    os::FileIdentity identity = {};
    if (!os::GetFileIdentity(file.Handle(), &identity)) {
        file.RaiseError(HERR_FROM_OS(os::GetLastError()));
    }
    return identity;
}

void Flush(HFile& file) {
    if (!os::FlushFileBuffers(file.Handle())) {
        file.RaiseError(HERR_FROM_OS(os::GetLastError()));
    }
}

// Flushes the folder of `path`, so that a file just made in it survives a
// power cut.
void FlushFolderOf(HFile& file) {
    char folder[kPathSize];
    const std::size_t length = PathFolderLength(file.PathText());
    std::memcpy(folder, file.PathText(), length);
    folder[length] = 0;
    if (length == 0) std::strcpy(folder, ".");  // a name alone lies in the current folder
    if (!os::FlushFolder(folder)) {
        file.RaiseError(HERR_FROM_OS(os::GetLastError()));
    }
}

// Moves `count` bytes from `from`'s position to `to`'s.
void CopySpan(HFile& from, HFile& to, std::uint32_t count) {
    std::uint8_t piece[kRecoveryPieceSize];
    while (count > 0) {
        const std::uint32_t n = count < kRecoveryPieceSize ? count : kRecoveryPieceSize;
        from.ReadExactly(piece, n);
        to.Write(piece, n);
        count -= n;
    }
}

// The checksum of `count` bytes of `file` at `offset`, read with `buffer`.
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

// The checksum of what `seal` covers in a file of `size` bytes: the whole
// file, or the extents.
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

// Is the file the original, the result, or neither?
enum class FileStage { Original, Result, InBetween };

FileStage StageOf(HFile& database, const JournalSeal& seal) {
    std::uint8_t buffer[kRecoveryPieceSize];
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

// Writes the original bytes of each extent back from the journal (open),
// cuts the file to its original length and flushes it; then checks that it
// is the original again.
void PutOriginalBack(HFile& database, HFile& journal, const JournalSeal& seal) {
    std::uint32_t at = kJournalHeaderSize;
    for (std::uint32_t i = 0; i < seal.extentCount; ++i) {
        journal.Seek(std::int32_t(at), kSeekFromStart);
        database.Seek(std::int32_t(seal.extents[i].offset), kSeekFromStart);
        CopySpan(journal, database, seal.extents[i].length);
        at += seal.extents[i].length;
    }
    database.SetLength(seal.originalSize);
    Flush(database);
    if (StageOf(database, seal) != FileStage::Original) {
        // What we wrote did not stay: someone else is writing the file.
        database.RaiseError(kAnotherWriter);
    }
}

// ---------------------------------------------------------------------------
// 2. Handles a processor fault may leave open
// ---------------------------------------------------------------------------
//
// A fault abandons a preparation without running its clean-up: its journal
// and scratch files stay open, and on Windows an open file can be neither
// deleted nor, here, opened again without sharing. Only the handles are
// kept, never the objects, which the fault may have left in any state.

constexpr std::uint32_t kTrackedHandles = 1 + kJournalMaxScratch;
os::FileHandle gOpenHandles[kTrackedHandles] = {os::kInvalidFile, os::kInvalidFile,
                                                os::kInvalidFile};

void Track(os::FileHandle handle) {
    for (os::FileHandle& slot : gOpenHandles) {
        if (slot == os::kInvalidFile) {
            slot = handle;
            return;
        }
    }
}

void ForgetTracked() {
    for (os::FileHandle& slot : gOpenHandles) slot = os::kInvalidFile;
}

}  // namespace

void CloseAbandonedJournalFiles() {
    for (os::FileHandle& slot : gOpenHandles) {
        if (slot != os::kInvalidFile) os::CloseFile(slot);
        slot = os::kInvalidFile;
    }
}

// ---------------------------------------------------------------------------
// 3. Places
// ---------------------------------------------------------------------------

bool JournalPathBeside(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    const std::size_t length = std::strlen(databasePath);
    if (length == 0 || length + sizeof kJournalSuffix > kPathSize) return false;
    std::memcpy(journalPath, databasePath, length);
    std::memcpy(journalPath + length, kJournalSuffix, sizeof kJournalSuffix);
    return true;
}

bool JournalPathInTemp(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    char folder[kPathSize];
    const std::uint32_t folderLength = os::GetTempPath(kPathSize, folder);
    if (folderLength == 0 || folderLength >= kPathSize || databasePath[0] == 0) return false;
    // Both separators name the same folder; on Windows letters of either
    // case name the same file, so the name must not depend on them.
    char spelled[kPathSize];
    std::size_t n = 0;
    for (; databasePath[n] != 0 && n + 1 < kPathSize; ++n) {
        char c = databasePath[n];
        if (c == '/') c = '\\';
#ifdef _WIN32
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
#endif
        spelled[n] = c;
    }
    const std::uint64_t derived = ChecksumOf(spelled, std::uint32_t(n)).value;
    char name[32];
    std::snprintf(name, sizeof name, "%s%08X%08X%s", kTempJournalPrefix, unsigned(derived >> 32),
                  unsigned(derived & 0xFFFFFFFFu), kTempJournalExtension);
    if (folderLength + std::strlen(name) >= kPathSize) return false;
    std::memcpy(journalPath, folder, folderLength);
    std::strcpy(journalPath + folderLength, name);
    return true;
}

// ---------------------------------------------------------------------------
// 4. Journal
// ---------------------------------------------------------------------------

// The journal's file: made exclusively, never through an existing file or
// link of its name, readable and writable by its user alone from the open
// that makes it (it holds the whole book), and everything written to it while
// `hashing` is on is added to its data checksum.
class Journal::JournalFile : public HFile {
public:
    // false, with the system's error left, when the file cannot be made.
    bool CreateExclusive(const char* newPath) {
        SetPath(newPath);
        const os::FileHandle made =
            os::OpenFile(newPath, os::kAccessRead | os::kAccessWrite, 0, os::kCreateNewPrivate);
        if (made == os::kInvalidFile) return false;
        handle = made;
        opened = 1;
        return true;
    }

    HStatus Write(const void* buffer, std::uint32_t count) override {
        HFile::Write(buffer, count);
        if (hashing) ChecksumAdd(&data, buffer, count);
        return HERR_OK;
    }

    bool hashing = false;
    Checksum data;
};

Journal::Journal() = default;

Journal::~Journal() { CloseAndMaybeDelete(false); }

void Journal::Begin(HFile& database, HFile* scratch) {
    const os::FileIdentity identity = IdentityOf(database);
    std::memset(header_, 0, sizeof header_);
    std::memcpy(header_, kJournalSignature, kSignatureSize);
    WriteBE32(kLayoutVersion, header_ + kVersionOffset);
    WriteBE64(identity.volume, header_ + kVolumeOffset);
    WriteBE64(identity.file, header_ + kIndexOffset);
    if (scratch != nullptr) {
        const std::size_t length = std::strlen(scratch->PathText());
        std::memcpy(header_ + kScratchOffset, scratch->PathText(),
                    length < kPathSize ? length : kPathSize - 1);
        scratchCount_ = 1;
    }
    WriteBE64(PreambleSum(header_), header_ + kPreambleSumOffset);

    char beside[kPathSize];
    char inTemp[kPathSize];
    file_ = new JournalFile();
    // Beside the database when its folder takes a new file of that name;
    // else in the temporary folder.
    bool made = JournalPathBeside(database.PathText(), beside) && file_->CreateExclusive(beside);
    if (!made) {
        const std::uint32_t besideError = os::GetLastError();
        made = JournalPathInTemp(database.PathText(), inTemp) && file_->CreateExclusive(inTemp);
        if (!made) {
            std::uint32_t error = os::GetLastError();
            if (error == os::kErrorSuccess) error = besideError;
            if (error == os::kErrorSuccess) error = os::kErrorFilenameExcedRange;
            HFile named;
            named.SetPath(inTemp[0] != 0 ? inTemp : beside);
            delete file_;
            file_ = nullptr;
            named.RaiseError(HERR_FROM_OS(error));
        }
    }
    state_ = State::Begun;
    Track(file_->Handle());
    if (scratch != nullptr) Track(scratch->Handle());
    file_->Write(header_, kJournalHeaderSize);
    file_->hashing = true;
}

HFile* Journal::Data() { return file_; }

Checksum Journal::OriginalSum(std::uint32_t offset, std::uint32_t length) {
    std::uint8_t buffer[kRecoveryPieceSize];
    Checksum sum;
    AddFileBytes(*file_, kJournalHeaderSize + offset, length, &sum, buffer, sizeof buffer);
    file_->Seek(std::int32_t(kJournalHeaderSize + file_->data.length), kSeekFromStart);
    return sum;
}

Checksum Journal::DataSum() const { return file_ != nullptr ? file_->data : Checksum(); }

void Journal::Seal(const JournalSeal& seal) {
    seal_ = seal;
    std::uint8_t* h = header_;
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
    WriteBE32(std::uint32_t(kJournalHeaderSize + file_->data.length), h + kJournalLengthOffset);
    WriteBE64(JournalSum(h, file_->data), h + kJournalSumOffset);

    file_->hashing = false;
    file_->Seek(std::int32_t(kCoverageOffset), kSeekFromStart);
    file_->Write(h + kCoverageOffset, kJournalHeaderSize - kCoverageOffset);
    Flush(*file_);
    FlushFolderOf(*file_);
    state_ = State::Sealed;
}

HStatus Journal::CheckSize(HFile& database, std::uint32_t expected) {
    if (database.GetSize() == expected) return HERR_OK;
    anotherWriter_ = true;
    return kAnotherWriter;
}

HStatus Journal::Commit(HFile& database, std::uint8_t* buffer, std::uint32_t bufferSize) {
    try {
        if (database.GetSize() != seal_.resultSize ||
            (Flush(database), CoveredSum(database, seal_, seal_.resultSize, buffer, bufferSize) !=
                                  seal_.resultSum)) {
            anotherWriter_ = true;
            return kAnotherWriter;
        }
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    state_ = State::Sound;
    return HERR_OK;
}

HStatus Journal::Undo(HFile& database) {
    if (state_ != State::Sealed) return HERR_OK;  // nothing was written
    try {
        PutOriginalBack(database, *file_, seal_);
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    state_ = State::Sound;
    return HERR_OK;
}

void Journal::End() { CloseAndMaybeDelete(true); }

void Journal::CloseAndMaybeDelete(bool raise) {
    if (file_ == nullptr) return;
    const bool keep = state_ == State::Sealed || keepForNextCall_;
    JournalFile* file = file_;
    file_ = nullptr;
    state_ = State::None;
    ForgetTracked();
    HException* failure = nullptr;
    try {
        file->Close();
        if (!keep) file->Delete();
    } catch (HException* record) {
        failure = record;
    }
    delete file;
    if (failure != nullptr && raise) throw failure;
}

// ---------------------------------------------------------------------------
// 5. Reading a journal found on the disk
// ---------------------------------------------------------------------------

namespace {

enum class JournalForm {
    NotAJournal,  // does not begin with the signature
    CutOff,       // begins with it (or a part of it) but cannot be trusted
    Unsealed,     // a sound preamble, no sound seal: its scratch names hold
    Sealed,       // whole and sound
};

struct FoundJournal {
    JournalForm form = JournalForm::NotAJournal;
    os::FileIdentity identity = {};
    JournalSeal seal;
    char scratch[kJournalMaxScratch][kPathSize] = {};
};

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
    if (total != dataLength) return false;
    if (seal.coverage == JournalCoverage::WholeFile) {
        return seal.extentCount == 1 && seal.extents[0].offset == 0 &&
               seal.extents[0].length == seal.originalSize;
    }
    return seal.originalSize == seal.resultSize;
}

// Reads the journal open as `journal`. File failures are raised.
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
        found.scratch[i][kPathSize - 1] = 0;
    }
    if (got < kJournalHeaderSize || ReadBE32(header + kJournalLengthOffset) != size) return found;

    JournalSeal& seal = found.seal;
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
    if (!SealIsSound(seal, size - kJournalHeaderSize)) return found;

    std::uint8_t buffer[kRecoveryPieceSize];
    Checksum data;
    AddFileBytes(journal, kJournalHeaderSize, size - kJournalHeaderSize, &data, buffer,
                 sizeof buffer);
    if (JournalSum(header, data) != ReadBE64(header + kJournalSumOffset)) return found;
    found.form = JournalForm::Sealed;
    return found;
}

// A journal file opened by its path, closed when it goes.
class FoundFile : public HFile {
public:
    // false, with the system's error left, when it cannot be opened.
    bool OpenWith(const char* journalPath, std::uint32_t access, std::uint32_t share) {
        SetPath(journalPath);
        const os::FileHandle found = os::OpenFile(journalPath, access, share, os::kOpenExisting);
        if (found == os::kInvalidFile) return false;
        handle = found;
        opened = 1;
        return true;
    }
};

bool IsMissing(std::uint32_t error) {
    return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound;
}

// ---------------------------------------------------------------------------
// 6. Recovery at the next call
// ---------------------------------------------------------------------------

// Removes the run's scratch files that the journal names. Only names of
// our own scratch files are taken; one that is gone already, or cannot be
// removed, does not stop the preparation.
void RemoveScratchFiles(const FoundJournal& found) {
    for (const char* name : found.scratch) {
        if (name[0] == 0) continue;
        if (std::strncmp(PathFileName(name), kScratchPrefix, sizeof kScratchPrefix - 1) != 0) {
            continue;
        }
        os::DeleteFile(name);
    }
}

void DeleteJournal(FoundFile& journal) {
    journal.Close();
    if (!os::DeleteFile(journal.PathText())) {
        const std::uint32_t error = os::GetLastError();
        if (!IsMissing(error)) journal.RaiseError(HERR_FROM_OS(error));
    }
}

// Acts on the journal at `journalPath`, if there is one. File failures are
// raised.
void RecoverFrom(HFile& database, const char* journalPath) {
    os::DirEntry entry = {};
    if (!os::FindEntry(journalPath, &entry)) return;  // none there
    FoundFile journal;
    if (!journal.OpenWith(journalPath, os::kAccessRead | os::kAccessWrite, 0)) {
        const std::uint32_t error = os::GetLastError();
        // Gone meanwhile, or not ours to open: nothing to apply.
        if (IsMissing(error) || error == os::kErrorAccessDenied) return;
        journal.RaiseError(HERR_FROM_OS(error));
    }
    const FoundJournal found = ReadJournal(journal);
    if (found.form == JournalForm::NotAJournal) return;
    // Nobody may plant a journal to have bytes of their choosing written
    // into someone's book, or files of theirs removed.
    if (!os::IsPrivateFile(journal.Handle())) return;
    if (found.form == JournalForm::Sealed) {
        if (!os::SameIdentity(found.identity, IdentityOf(database))) return;  // another file
        if (StageOf(database, found.seal) == FileStage::InBetween) {
            PutOriginalBack(database, journal, found.seal);
        }
    }
    RemoveScratchFiles(found);
    DeleteJournal(journal);
}

}  // namespace

HStatus RecoverInterruptedPreparation(HFile& database) {
    char beside[kPathSize];
    char inTemp[kPathSize];
    try {
        if (JournalPathBeside(database.PathText(), beside)) RecoverFrom(database, beside);
        if (JournalPathInTemp(database.PathText(), inTemp)) RecoverFrom(database, inTemp);
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    return HERR_OK;
}

HStatus RecoverInterruptedPreparation(const char* databasePath) {
    HFile database;
    database.SetPath(databasePath);
    HStatus status = HERR_OK;
    try {
        database.Open(kOpenReadWriteExclusive);
        status = RecoverInterruptedPreparation(database);
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    database.Close();
    return status;
}

// ---------------------------------------------------------------------------
// 7. Looking without touching
// ---------------------------------------------------------------------------

namespace {

JournalFinding LookAt(const char* journalPath, HFile* database) {
    os::DirEntry entry = {};
    if (!os::FindEntry(journalPath, &entry)) return JournalFinding::None;
    FoundFile journal;
    if (!journal.OpenWith(journalPath, os::kAccessRead, os::kShareRead | os::kShareWrite)) {
        return IsMissing(os::GetLastError()) ? JournalFinding::None : JournalFinding::Unreadable;
    }
    try {
        const FoundJournal found = ReadJournal(journal);
        if (found.form == JournalForm::NotAJournal) return JournalFinding::NotAJournal;
        if (!os::IsPrivateFile(journal.Handle())) return JournalFinding::NotOwn;
        if (found.form != JournalForm::Sealed) return JournalFinding::CutOff;
        if (database == nullptr) return JournalFinding::Unreadable;
        if (!os::SameIdentity(found.identity, IdentityOf(*database)))
            return JournalFinding::OtherFile;
        switch (StageOf(*database, found.seal)) {
            case FileStage::Original:
                return JournalFinding::Original;
            case FileStage::Result:
                return JournalFinding::Result;
            case FileStage::InBetween:
                return JournalFinding::InBetween;
        }
    } catch (HException*) {
    }
    return JournalFinding::Unreadable;
}

void Look(const char* journalPath, bool formed, HFile* database, JournalLook* look) {
    *look = JournalLook();
    if (!formed) return;
    std::memcpy(look->path, journalPath, std::strlen(journalPath) + 1);
    look->finding = LookAt(journalPath, database);
}

}  // namespace

void LookForJournals(const char* databasePath, JournalLook* beside, JournalLook* inTemp) {
    HFile database;
    database.SetPath(databasePath);
    HFile* opened = nullptr;
    try {
        database.Open(kOpenReadShared);
        opened = &database;
    } catch (HException*) {
        // Without the file, a journal can still be told apart from others.
    }
    char path[kPathSize];
    Look(path, JournalPathBeside(databasePath, path), opened, beside);
    Look(path, JournalPathInTemp(databasePath, path), opened, inTemp);
    database.Close();
}

const char* JournalFindingText(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::None:
            return "none";
        case JournalFinding::NotAJournal:
            return "a file of the journal's name that is not a journal";
        case JournalFinding::NotOwn:
            return "a journal that is not the user's own, or that others may write";
        case JournalFinding::Unreadable:
            return "a journal that cannot be read now";
        case JournalFinding::CutOff:
            return "an interrupted preparation that stopped before the file was written";
        case JournalFinding::OtherFile:
            return "a journal of a file that has since been replaced";
        case JournalFinding::Original:
            return "an interrupted preparation; the file is still the original";
        case JournalFinding::Result:
            return "an interrupted preparation; the file is already prepared";
        case JournalFinding::InBetween:
            return "an interrupted preparation; the file is neither the original nor the prepared "
                   "one";
    }
    return "?";
}

const char* JournalFindingName(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::None:
            return "none";
        case JournalFinding::NotAJournal:
            return "not-a-journal";
        case JournalFinding::NotOwn:
            return "not-own";
        case JournalFinding::Unreadable:
            return "unreadable";
        case JournalFinding::CutOff:
            return "cut-off";
        case JournalFinding::OtherFile:
            return "other-file";
        case JournalFinding::Original:
            return "original";
        case JournalFinding::Result:
            return "result";
        case JournalFinding::InBetween:
            return "in-between";
    }
    return "?";
}

bool IsInterruptedPreparation(JournalFinding finding) {
    return finding != JournalFinding::None && finding != JournalFinding::NotAJournal;
}

const char* JournalNextSendText(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::None:
            return nullptr;
        case JournalFinding::NotAJournal:
        case JournalFinding::NotOwn:
        case JournalFinding::OtherFile:
            return "leaves it alone and prepares the file as usual";
        case JournalFinding::Unreadable:
            return "tries it again";
        case JournalFinding::CutOff:
        case JournalFinding::Original:
            return "removes it, then prepares the file";
        case JournalFinding::Result:
            return "removes it; the file stays as it is";
        case JournalFinding::InBetween:
            return "puts the original back, then prepares it";
    }
    return nullptr;
}
