// journal/Journal.cpp -- the journalled writer: it makes the journal, fills
// it with the original, derives the result from the plan, seals the journal,
// writes the plan's pieces, and commits or undoes (the rules are in
// journal/Journal.h).
//
// The writer reaches the system only through its HFiles; it notes the ones
// a processor fault may abandon in journal/RunFiles.h.
//
// Divisions:
//   1. The plan
//   2. Beginning and journalling the original
//   3. The result's checksum, derived from the plan
//   4. Carrying out the plan: seal, pieces, commit or undo
//   5. The end
#include "journal/Journal.h"

#include <cstring>

#include "error/HException.h"
#include "journal/CopyRemainder.h"
#include "journal/JournalPlaces.h"
#include "journal/JournalRecovery.h"
#include "journal/RunFiles.h"
#include "journal/UserKey.h"

namespace {

// Zeros for the pieces and the gaps made of them.
constexpr std::uint32_t kZeroPieceSize = 4096;
const std::uint8_t kZeros[kZeroPieceSize] = {};

std::uint32_t Smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }
std::uint32_t Larger(std::uint32_t a, std::uint32_t b) { return a > b ? a : b; }

void AddZeros(Checksum* sum, std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t n = Smaller(count, kZeroPieceSize);
        ChecksumAdd(sum, kZeros, n);
        count -= n;
    }
}

// A plan that contradicts itself is the preparation's mistake, never a
// property of the database: nothing is written.
[[noreturn]] void RefusePlan(const char* why) { ThrowError(HERR_UNKNOWN_EXCEPTION, why); }

// The seal a plan's journal gets, but for its checksums: its coverage,
// sizes and extents, and the pieces as the journal records them (the
// memory pieces' bytes one after another behind the original's).
JournalSeal SealOf(const WritePlan& plan) {
    JournalSeal seal;
    seal.coverage = plan.coverage;
    seal.originalSize = plan.originalSize;
    seal.resultSize = plan.resultSize;
    if (plan.coverage == JournalCoverage::WholeFile) {
        seal.extentCount = 1;
        seal.extents[0] = {0, plan.originalSize};
    } else {
        seal.extentCount = plan.extentCount;
        for (std::uint32_t i = 0; i < plan.extentCount && i < kJournalMaxExtents; ++i) {
            seal.extents[i] = {plan.extents[i].offset, plan.extents[i].length};
        }
    }
    seal.pieceCount = plan.pieceCount;
    for (std::uint32_t i = 0; i < plan.pieceCount && i < kJournalMaxPieces; ++i) {
        const WritePiece& piece = plan.pieces[i];
        JournalPiece& recorded = seal.pieces[i];
        recorded.at = piece.at;
        recorded.length = piece.length;
        switch (piece.kind) {
            case WritePiece::Kind::Bytes:
                recorded.kind = JournalPiece::Kind::Bytes;
                recorded.from = seal.pieceBytesLength;
                seal.pieceBytesLength += piece.length;
                break;
            case WritePiece::Kind::Original:
                recorded.kind = JournalPiece::Kind::Original;
                recorded.from = piece.from;
                break;
            case WritePiece::Kind::Zeros:
                recorded.kind = JournalPiece::Kind::Zeros;
                break;
        }
    }
    return seal;
}

// The bytes of the journal's data behind its header.
std::uint32_t DataLengthOf(const JournalSeal& seal) {
    std::uint64_t length = seal.pieceBytesLength;
    for (std::uint32_t i = 0; i < seal.extentCount && i < kJournalMaxExtents; ++i) {
        length += seal.extents[i].length;
    }
    return length > kMaxSeekOffset ? std::uint32_t(kMaxSeekOffset) + 1 : std::uint32_t(length);
}

// Do the seal's extents hold every byte of [offset, offset + length)?
bool HeldByExtents(const JournalSeal& seal, std::uint32_t offset, std::uint32_t length) {
    while (length > 0) {
        ExtentSpot spot;
        if (!ExtentHolding(seal, offset, &spot)) return false;
        const std::uint32_t n = Smaller(length, spot.run);
        offset += n;
        length -= n;
    }
    return true;
}

// The plan against the one rule for a sound seal, which the next call
// checks every journal by (SealIsSound), and the writer's own on top: the
// memory pieces have their bytes, the result is as long as its pieces make
// it, and a journal of extents can put back what the pieces change.
void CheckPlan(const WritePlan& plan, const JournalSeal& seal) {
    if (plan.pieceCount > kMaxPlanPieces ||
        (plan.coverage == JournalCoverage::Extents && plan.extentCount == 0) ||
        !SealIsSound(seal, DataLengthOf(seal))) {
        RefusePlan("A plan whose journal would not be sound");
    }
    std::uint32_t end = plan.originalSize;
    for (std::uint32_t i = 0; i < plan.pieceCount; ++i) {
        const WritePiece& piece = plan.pieces[i];
        if (piece.kind == WritePiece::Kind::Bytes && piece.bytes == nullptr) {
            RefusePlan("A piece without its bytes");
        }
        if (plan.coverage == JournalCoverage::Extents &&
            !HeldByExtents(seal, piece.at, piece.length)) {
            RefusePlan("A piece outside the journal's extents");
        }
        end = Larger(end, piece.at + piece.length);  // inside the result: no wrap
    }
    if (end != plan.resultSize) RefusePlan("A plan whose length is not its pieces'");
}

// Makes the journal at `path`: exclusively, never through an existing file
// or link of its name, readable and writable by its user alone from the open
// that makes it (it holds the whole book). 0, or the system's error.
std::uint32_t CreateJournalFile(HFile& file, const char* path) {
    file.SetPath(path);
    return file.OpenWith(kFileAccessRead | kFileAccessWrite, 0, kFileCreatePrivate);
}

// The error of a place that failed, from its status; 0 for none.
std::uint32_t ErrorOf(HStatus status) { return status == HERR_OK ? 0 : status & 0xFFFFu; }

}  // namespace

// ---------------------------------------------------------------------------
// 1. The plan
// ---------------------------------------------------------------------------

bool WritePlan::Add(const WritePiece& piece) {
    if (piece.length == 0) return true;
    if (pieceCount == kMaxPlanPieces) return false;
    pieces[pieceCount++] = piece;
    return true;
}

void WritePlan::AddExtent(std::uint32_t offset, std::uint32_t length,
                          const std::uint8_t* original) {
    if (extentCount == kJournalMaxExtents) RefusePlan("More extents than a journal holds");
    extents[extentCount].offset = offset;
    extents[extentCount].length = length;
    extents[extentCount].original = original;
    ++extentCount;
}

// ---------------------------------------------------------------------------
// 2. Beginning and journalling the original
// ---------------------------------------------------------------------------

JournalledWriter::JournalledWriter(HFile& database) : database_(database) {}

JournalledWriter::~JournalledWriter() { CloseAndMaybeDelete(false); }

void JournalledWriter::Begin() {
    // Sealed with the user's key where one can be had; a journal beside its
    // book is made without one otherwise (the next call then holds it to the
    // owner checks alone), one in the private folder never is: that folder
    // is where the key lives.
    std::uint32_t keyError = 0;
    keyed_ = GetUserKey(&key_, &keyError);
    tag_ = KeyedHash(key_);
    WriteJournalPreamble(database_.Identity(), keyed_ ? &key_ : nullptr, header_);

    file_ = new HFile();
    // Beside the database when its folder takes a new file of that name;
    // else in the user's private folder. A place that cannot be named says
    // nothing of why the other failed.
    char beside[kPathSize];
    char inTemp[kPathSize] = {};
    std::uint32_t besideError = 0;
    bool made = false;
    if (JournalPathBeside(database_.PathText(), beside)) {
        besideError = CreateJournalFile(*file_, beside);
        made = besideError == 0;
    }
    if (!made) {
        const HStatus place = JournalPlaceAside(database_.PathText(), inTemp);
        std::uint32_t error = 0;
        if (place == HERR_OK) {
            error = CreateJournalFile(*file_, inTemp);
            made = error == 0;
        } else if (place != HERR_FROM_OS(kFileErrorNameTooLong)) {
            error = ErrorOf(place);
        }
        if (!made) {
            if (error == 0) error = besideError;
            if (error == 0) error = kFileErrorNameTooLong;
            HFile named;
            named.SetPath(inTemp[0] != 0 ? inTemp : beside);
            delete file_;
            file_ = nullptr;
            named.RaiseError(HERR_FROM_OS(error));
        }
    }
    state_ = State::Begun;
    NoteRunFile(*file_);
    file_->Write(header_, kJournalHeaderSize);
}

HStatus JournalledWriter::JournalWholeFile(std::uint32_t fileSize) {
    database_.Seek(0, kSeekFromStart);
    positionKnown_ = false;
    const HStatus status = CopyRemainder(&database_, file_, &data_, &tag_);
    if (status != HERR_OK) return status;
    // The copy stops quietly at a short read; the journal must be whole.
    return data_.length == fileSize ? HERR_OK : HERR_FILE_COPY;
}

void JournalledWriter::JournalOriginal(const void* bytes, std::uint32_t count) {
    file_->Write(bytes, count);
    ChecksumAdd(&data_, bytes, count);
    tag_.Add(bytes, count);
}

void JournalledWriter::JournalExtents(const WritePlan& plan) {
    for (std::uint32_t i = 0; i < plan.extentCount; ++i) {
        JournalOriginal(plan.extents[i].original, plan.extents[i].length);
    }
}

// ---------------------------------------------------------------------------
// 3. The result's checksum, derived from the plan
// ---------------------------------------------------------------------------
//
// The result is the original with the pieces laid over it in write order,
// a later piece over an earlier one, and zeros where a piece left a gap
// behind the original's end. Its checksum over a range is folded from the
// last piece that touches the range: what lies before and after that piece
// comes from the earlier pieces (or the original), the piece itself from
// its own bytes. The original's bytes come from memory (a plan of extents)
// or from the journal; a range that runs to the end of a whole-file journal
// is what the journal's data checksum already knows behind the bytes before
// it, so the book's body is never read twice.

Checksum JournalledWriter::OriginalRange(const WritePlan& plan, std::uint32_t offset,
                                         std::uint32_t length) {
    Checksum sum;
    if (length == 0) return sum;
    if (plan.coverage == JournalCoverage::WholeFile) {
        std::uint8_t buffer[kJournalReadPieceSize];
        const bool runsToTheEnd = std::uint64_t(offset) + length == data_.length;
        if (runsToTheEnd && offset < length) {
            Checksum front;
            AddFileBytes(*file_, kJournalHeaderSize, offset, &front, buffer, sizeof buffer);
            return ChecksumBehind(data_, front);
        }
        AddFileBytes(*file_, kJournalHeaderSize + offset, length, &sum, buffer, sizeof buffer);
        return sum;
    }
    // Extents: the preparation's own copies of the original's bytes.
    while (length > 0) {
        ExtentSpot spot;
        if (!ExtentHolding(seal_, offset, &spot)) {
            RefusePlan("A range of the result outside the journal's extents");
        }
        const PlanExtent& holder = plan.extents[spot.index];
        const std::uint32_t n = Smaller(length, spot.run);
        ChecksumAdd(&sum, holder.original + (offset - holder.offset), n);
        offset += n;
        length -= n;
    }
    return sum;
}

Checksum JournalledWriter::ResultOver(const WritePlan& plan, std::uint32_t start, std::uint32_t end,
                                      std::uint32_t pieces) {
    Checksum sum;
    if (start >= end) return sum;
    for (std::uint32_t j = pieces; j-- > 0;) {
        const WritePiece& piece = plan.pieces[j];
        const std::uint32_t pieceEnd = piece.at + piece.length;
        if (piece.at >= end || pieceEnd <= start) continue;
        const std::uint32_t from = Larger(start, piece.at);
        const std::uint32_t to = Smaller(end, pieceEnd);
        Checksum mid;
        switch (piece.kind) {
            case WritePiece::Kind::Bytes:
                mid = ChecksumOf(piece.bytes + (from - piece.at), to - from);
                break;
            case WritePiece::Kind::Original:
                mid = OriginalRange(plan, piece.from + (from - piece.at), to - from);
                break;
            case WritePiece::Kind::Zeros:
                AddZeros(&mid, to - from);
                break;
        }
        sum = ChecksumJoin(ResultOver(plan, start, from, j), mid);
        return ChecksumJoin(sum, ResultOver(plan, to, end, j));
    }
    // No piece: the original, and zeros behind its end.
    const std::uint32_t kept = Smaller(end, plan.originalSize);
    if (start < kept) sum = OriginalRange(plan, start, kept - start);
    AddZeros(&sum, end - Larger(start, kept));
    return sum;
}

// ---------------------------------------------------------------------------
// 4. Carrying out the plan
// ---------------------------------------------------------------------------

HStatus JournalledWriter::Carry(const WritePlan& plan, std::uint8_t* buffer,
                                std::uint32_t bufferSize) {
    HStatus status = HERR_OK;
    try {
        status = SealAndWrite(plan, buffer, bufferSize);
    } catch (HException* record) {
        status = CaughtStatus(record);
    } catch (...) {
        status = HERR_UNKNOWN_EXCEPTION;
    }
    if (status != HERR_OK && state_ == State::Sealed && !anotherWriter_) {
        Undo();  // should that fail too, the journal stays for the next call
    }
    if (status == HERR_OK) {
        yieldAfterEnd_ = plan.yieldAfterEnd;
        yield_ = plan.yield;
    }
    return status;
}

HStatus JournalledWriter::SealAndWrite(const WritePlan& plan, std::uint8_t* buffer,
                                       std::uint32_t bufferSize) {
    seal_ = SealOf(plan);
    CheckPlan(plan, seal_);
    if (plan.coverage == JournalCoverage::Extents) {
        JournalExtents(plan);
    } else if (data_.length != plan.originalSize) {
        RefusePlan("A whole-file plan without the whole file in its journal");
    }
    Seal(plan);
    const HStatus status = WritePieces(plan, buffer, bufferSize);
    if (status != HERR_OK) return status;
    return Commit(buffer, bufferSize);
}

void JournalledWriter::Seal(const WritePlan& plan) {
    // seal_ holds the plan's seal (SealOf) but for its checksums.
    // The covered bytes of the result: all of it, or its extents.
    resultSum_ = Checksum();
    if (plan.coverage == JournalCoverage::WholeFile) {
        resultSum_ = ResultOver(plan, 0, plan.resultSize, plan.pieceCount);
    } else {
        for (std::uint32_t i = 0; i < seal_.extentCount; ++i) {
            const JournalExtent& extent = seal_.extents[i];
            resultSum_ = ChecksumJoin(
                resultSum_,
                ResultOver(plan, extent.offset, extent.offset + extent.length, plan.pieceCount));
        }
    }
    seal_.originalSum = data_.value;
    seal_.resultSum = resultSum_.value;

    // What the run writes goes into the journal too, the bytes of its
    // memory pieces behind the original's, so that the next call can tell
    // a file this run could have left from another book.
    Checksum allData = data_;
    KeyedHash allTag = tag_;
    JournalPieceBytes(plan, &allData, &allTag);
    WriteJournalSeal(seal_, allData, keyed_ ? &allTag : nullptr, header_);
    file_->Seek(std::int32_t(kJournalSealOffset), kSeekFromStart);
    file_->Write(header_ + kJournalSealOffset, kJournalHeaderSize - kJournalSealOffset);
    file_->Flush();
    file_->FlushFolder();
    state_ = State::Sealed;
    reachedTheSeal_ = true;
}

void JournalledWriter::JournalPieceBytes(const WritePlan& plan, Checksum* allData,
                                         KeyedHash* allTag) {
    file_->Seek(std::int32_t(kJournalHeaderSize + data_.length), kSeekFromStart);
    for (std::uint32_t i = 0; i < plan.pieceCount; ++i) {
        const WritePiece& piece = plan.pieces[i];
        if (piece.kind != WritePiece::Kind::Bytes) continue;
        file_->Write(piece.bytes, piece.length);
        ChecksumAdd(allData, piece.bytes, piece.length);
        allTag->Add(piece.bytes, piece.length);
    }
}

HStatus JournalledWriter::WritePieces(const WritePlan& plan, std::uint8_t* buffer,
                                      std::uint32_t bufferSize) {
    std::uint32_t expected = plan.originalSize;
    for (std::uint32_t i = 0; i < plan.pieceCount; ++i) {
        const WritePiece& piece = plan.pieces[i];
        if (!piece.joinsPrevious) {
            const HStatus status = CheckSize(expected);
            if (status != HERR_OK) return status;
        }
        const HStatus status = WriteOnePiece(piece, buffer, bufferSize);
        if (status != HERR_OK) return status;  // undone by Carry; nothing more is written
        expected = Larger(expected, piece.at + piece.length);
        if (piece.yieldAfter && plan.yield != nullptr) plan.yield();
    }
    return HERR_OK;
}

// A span of the original comes from the journal through the caller's
// buffer when it is larger than the copy's own pieces (fewer, larger reads
// and writes), else through those.
HStatus JournalledWriter::WriteOnePiece(const WritePiece& piece, std::uint8_t* buffer,
                                        std::uint32_t bufferSize) {
    if (!positionKnown_ || position_ != piece.at) {
        database_.Seek(std::int32_t(piece.at), kSeekFromStart);
    }
    positionKnown_ = false;
    switch (piece.kind) {
        case WritePiece::Kind::Bytes: {
            const std::uint32_t unit = piece.unit != 0 ? piece.unit : piece.length;
            for (std::uint32_t done = 0; done < piece.length; done += unit) {
                database_.Write(piece.bytes + done, Smaller(unit, piece.length - done));
            }
            break;
        }
        case WritePiece::Kind::Zeros:
            for (std::uint32_t done = 0; done < piece.length; done += kZeroPieceSize) {
                database_.Write(kZeros, Smaller(kZeroPieceSize, piece.length - done));
            }
            break;
        case WritePiece::Kind::Original: {
            SeekJournalData(*file_, seal_, piece.from);
            std::uint8_t own[kCopyPieceSize];
            const bool throughTheCallers = bufferSize > kCopyPieceSize;
            const HStatus status =
                CopyFromJournal(*file_, database_, piece.length, throughTheCallers ? buffer : own,
                                throughTheCallers ? bufferSize : kCopyPieceSize);
            if (status != HERR_OK) return status;
            break;
        }
    }
    position_ = piece.at + piece.length;
    positionKnown_ = true;
    return HERR_OK;
}

HStatus JournalledWriter::CheckSize(std::uint32_t expected) {
    if (database_.GetSize() == expected) return HERR_OK;
    anotherWriter_ = true;
    return AnotherWriterStatus();
}

// The file must now be what the journal expects; one that is not was written
// by someone else meanwhile, and the journal stays for the next call.
HStatus JournalledWriter::Commit(std::uint8_t* buffer, std::uint32_t bufferSize) {
    if (database_.GetSize() != seal_.resultSize) {
        anotherWriter_ = true;
        return AnotherWriterStatus();
    }
    database_.Flush();
    if (CoveredSum(database_, seal_, seal_.resultSize, buffer, bufferSize) != seal_.resultSum) {
        anotherWriter_ = true;
        return AnotherWriterStatus();
    }
    state_ = State::Sound;
    return HERR_OK;
}

void JournalledWriter::Undo() {
    try {
        PutOriginalBack(database_, *file_, seal_);
        state_ = State::Sound;
    } catch (HException*) {
        // The journal stays Sealed for the next call.
    }
}

// ---------------------------------------------------------------------------
// 5. The end
// ---------------------------------------------------------------------------

bool JournalledWriter::JournalPath(char* path) const {
    path[0] = 0;
    if (file_ == nullptr) return false;
    std::memcpy(path, file_->PathText(), std::strlen(file_->PathText()) + 1);
    return true;
}

void JournalledWriter::End() {
    CloseAndMaybeDelete(true);
    if (yieldAfterEnd_ && yield_ != nullptr) {
        yieldAfterEnd_ = false;
        yield_();
    }
}

void JournalledWriter::CloseAndMaybeDelete(bool raise) {
    if (file_ == nullptr) return;
    const bool keep = state_ == State::Sealed;
    HFile* file = file_;
    file_ = nullptr;
    state_ = State::None;
    ForgetRunFiles();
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
