// file/Journal.cpp -- the rollback journal of a preparation, as its run
// writes it: made, filled with the original, sealed, and gone at the end
// (the rules are in file/Journal.h).
//
// The journal reaches the system only through its HFile and file/'s scratch
// owner (file/Scratch.h), which keeps the handles a processor fault may
// abandon.
#include "file/Journal.h"

#include <cstring>

#include "error/HException.h"
#include "file/CopyRemainder.h"
#include "file/Scratch.h"

namespace {

// The error of a place that failed, from its status; 0 for none.
std::uint32_t ErrorOf(HStatus status) { return status == HERR_OK ? 0 : status & 0xFFFFu; }

// Makes the journal at `path`: exclusively, never through an existing file
// or link of its name, readable and writable by its user alone from the open
// that makes it (it holds the whole book). 0, or the system's error.
std::uint32_t CreateJournalFile(HFile& file, const char* path) {
    file.SetPath(path);
    return file.OpenWith(kFileAccessRead | kFileAccessWrite, 0, kFileCreatePrivate);
}

}  // namespace

Journal::Journal() = default;

Journal::~Journal() { CloseAndMaybeDelete(false); }

void Journal::Begin(HFile& database, HFile* scratch) {
    WriteJournalPreamble(database.Identity(), scratch != nullptr ? scratch->PathText() : nullptr,
                         header_);

    file_ = new HFile();
    // Beside the database when its folder takes a new file of that name;
    // else in the temporary folder. A place that cannot be named says
    // nothing of why the other failed.
    char beside[kPathSize];
    char inTemp[kPathSize] = {};
    std::uint32_t besideError = 0;
    bool made = false;
    if (JournalPathBeside(database.PathText(), beside)) {
        besideError = CreateJournalFile(*file_, beside);
        made = besideError == 0;
    }
    if (!made) {
        const HStatus place = JournalPlaceInTemp(database.PathText(), inTemp);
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
    if (scratch != nullptr) NoteRunFile(*scratch);
    file_->Write(header_, kJournalHeaderSize);
}

void Journal::AddOriginal(const void* bytes, std::uint32_t count) {
    file_->Write(bytes, count);
    ChecksumAdd(&data_, bytes, count);
}

HStatus Journal::CopyOriginalFrom(HFile& database) {
    return CopyRemainder(&database, file_, &data_);
}

HStatus Journal::CopyOriginalTo(HFile& database, std::uint32_t offset) {
    file_->Seek(std::int32_t(kJournalHeaderSize + offset), kSeekFromStart);
    return CopyRemainder(file_, &database);
}

Checksum Journal::OriginalSum(std::uint32_t offset, std::uint32_t length) {
    std::uint8_t buffer[kJournalReadPieceSize];
    Checksum sum;
    AddFileBytes(*file_, kJournalHeaderSize + offset, length, &sum, buffer, sizeof buffer);
    file_->Seek(std::int32_t(kJournalHeaderSize + data_.length), kSeekFromStart);
    return sum;
}

void Journal::Seal(const JournalSeal& seal) {
    seal_ = seal;
    WriteJournalSeal(seal, data_, header_);
    file_->Seek(std::int32_t(kJournalSealOffset), kSeekFromStart);
    file_->Write(header_ + kJournalSealOffset, kJournalHeaderSize - kJournalSealOffset);
    file_->Flush();
    file_->FlushFolder();
    state_ = State::Sealed;
}

HStatus Journal::CheckSize(HFile& database, std::uint32_t expected) {
    if (database.GetSize() == expected) return HERR_OK;
    anotherWriter_ = true;
    return AnotherWriterStatus();
}

HStatus Journal::Commit(HFile& database, std::uint8_t* buffer, std::uint32_t bufferSize) {
    try {
        if (database.GetSize() != seal_.resultSize ||
            (database.Flush(), CoveredSum(database, seal_, seal_.resultSize, buffer, bufferSize) !=
                                   seal_.resultSum)) {
            anotherWriter_ = true;
            return AnotherWriterStatus();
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
