// file/Journal.h -- the rollback journal of a preparation, as its run
// writes it.
//
// A preparation rewrites the user's database in place. Before its first
// write to the database it puts every byte it can overwrite, with the
// file's original length and identity, into a journal on the disk; after
// its last write it flushes the database, checks it, and only then deletes
// the journal. Whatever stops it in between -- a failure, a failing undo,
// the end of the host's process, a power cut -- the next preparation of
// the path finds the journal and puts the file back before it prepares it
// again (file/JournalRecovery.h). So the database is always the original or
// the prepared file once the next call on its path has run. Where the
// journal lives and its layout: file/JournalFormat.h.
//
// The rules, with the state each step enters and the function that enters
// it:
//   1. Begun (Begin). The journal is made exclusively, its user's alone,
//      and its first write names the run's scratch file, so that whatever
//      stops the run from then on, the next call removes that file. Nothing
//      of the database has been written.
//   2. Journalled (AddOriginal, CopyOriginalFrom). Every byte the run can
//      overwrite is in the journal: the whole file, or the extents the run
//      changes. The journal's data checksum is taken from the bytes as they
//      are handed to the write, never read back.
//   3. Sealed (Seal). The seal -- the sizes and checksums of the original
//      and of the result the run is about to write -- is written, and the
//      journal and its folder are flushed. Only now may the database be
//      written; a journal without a sound seal was cut off before the
//      database was touched.
//   4. Writing (CheckSize before each write phase). Before each phase that
//      writes, the database must be as long as the run's own writes have
//      made it; otherwise another program is writing to it, nothing more is
//      written, and the journal stays for the next call (AnotherWriter).
//   5. Sound, committed (Commit). After the last write the database is
//      checked against the seal's size and checksum and flushed.
//   6. Sound, undone (Undo). After a failure once sealed, the original is
//      put back from the journal, cut to its length, flushed and checked;
//      an undo that fails too leaves the journal Sealed for the next call.
//      No undo is made when another writer changed the file.
//   7. The database is on the disk before its journal goes. The journal is
//      deleted (End) only when the database is known to be sound: nothing
//      was written, or Commit or Undo flushed it. In any other state End
//      only closes it, for the next call; so does a run whose scratch file
//      could not be removed (KeepForNextCall).
#ifndef MORVATCH_FILE_JOURNAL_H
#define MORVATCH_FILE_JOURNAL_H

#include <cstdint>

#include "error/Status.h"
#include "file/Checksum.h"
#include "file/HFile.h"
#include "file/JournalFormat.h"

// ---------------------------------------------------------------------------
// The journal of one preparation
// ---------------------------------------------------------------------------
//
// A preparation holds its database open without sharing for the whole run,
// so no other preparation touches this journal meanwhile. Failures of
// Begin, the journalling and Seal are raised, as file operations are; the
// database has not been written then.
class Journal {
public:
    Journal();
    ~Journal();  // as End(), never raising
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Makes the journal of `database` (open) and writes its preamble, which
    // names `scratch` (the run's scratch file, open; null for none) from the
    // journal's first write on.
    void Begin(HFile& database, HFile* scratch = nullptr);

    // Adds `count` original bytes to the journal's data.
    void AddOriginal(const void* bytes, std::uint32_t count);
    // Copies `database` from its position to its end into the journal's
    // data. 0, or the copy's status (not raised); a copy cut short by a
    // short read stops quietly, which DataSum().length shows.
    HStatus CopyOriginalFrom(HFile& database);
    // Copies the journal's data from `offset` on into `database` at its
    // position. 0, or the copy's status (not raised).
    HStatus CopyOriginalTo(HFile& database, std::uint32_t offset);

    // The checksum of the data written so far.
    Checksum DataSum() const { return data_; }
    // The checksum of `length` bytes of the data from `offset` on, read back
    // from the journal (which stays positioned behind its data).
    Checksum OriginalSum(std::uint32_t offset, std::uint32_t length);
    // Completes the journal with `seal` and flushes it with its folder. Only
    // then may the database be written.
    void Seal(const JournalSeal& seal);
    // Before a phase that writes: is the database as long as our own
    // writes have made it? The sharing-violation status when it is not
    // (AnotherWriter() is then true).
    HStatus CheckSize(HFile& database, std::uint32_t expected);
    // After the last write: the database is checked against the expected
    // result (its size and checksum, read with `buffer` of `bufferSize`
    // bytes) and flushed. 0, or the failure's status: the sharing-violation
    // status when the file is not what we wrote (AnotherWriter()), or that
    // of a failing read or flush, after which the caller undoes the run.
    HStatus Commit(HFile& database, std::uint8_t* buffer, std::uint32_t bufferSize);
    // Puts the original back from the journal, cuts the file to its length
    // and flushes it. 0, or the failure's status with the journal kept.
    HStatus Undo(HFile& database);
    // Deletes the journal when the database is known to be sound (nothing
    // written yet, committed, or undone); otherwise only closes it, for the
    // next call. Raises a failing deletion.
    void End();
    // A scratch file of the run could not be removed: the journal, which
    // names it, stays for the next call to remove both.
    void KeepForNextCall() { keepForNextCall_ = true; }

    bool Begun() const { return file_ != nullptr; }
    bool Sealed() const { return state_ == State::Sealed; }
    // Did CheckSize or Commit find the file changed by someone else? Then
    // the run is not undone: the journal is left for the next call, which
    // puts back the last state known to be sound.
    bool AnotherWriter() const { return anotherWriter_; }

private:
    enum class State { None, Begun, Sealed, Sound };

    void CloseAndMaybeDelete(bool raise);

    HFile* file_ = nullptr;
    State state_ = State::None;
    std::uint8_t header_[kJournalHeaderSize] = {};
    Checksum data_;
    bool anotherWriter_ = false;
    bool keepForNextCall_ = false;
    JournalSeal seal_;
};

#endif  // MORVATCH_FILE_JOURNAL_H
