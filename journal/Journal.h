// file/Journal.h -- the plan of a preparation's writes, and the one writer
// that carries it out under the rollback journal.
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
// A preparation reads what it needs and ends by building a WritePlan: the
// ordered pieces it will write, the final length, what the journal must
// cover, and where the host is yielded to. One JournalledWriter carries out
// every plan, so what a preparation writes and what the journal expects of
// the result are one description, never two.
//
// The rules, with the state each step enters and the function that enters
// it:
//   1. Begun (Begin). The journal is made exclusively, its user's alone,
//      and its first write names the run's scratch file, so that whatever
//      stops the run from then on, the next call removes that file. Nothing
//      of the database has been written.
//   2. Journalled (JournalWholeFile, JournalOriginal, or Carry for a plan
//      of extents). Every byte the run can overwrite is in the journal: the
//      whole file, or the extents the run changes. The journal's data
//      checksum is taken from the bytes as they are handed to the write,
//      never read back.
//   3. Sealed (Carry). The result's size and checksum are derived from the
//      plan -- its pieces folded over the original in write order -- and
//      the seal, with the original's, is written; the journal and its
//      folder are flushed. Only now may the database be written; a journal
//      without a sound seal was cut off before the database was touched.
//   4. Writing (Carry). Before each piece the database must be as long as
//      the run's own writes have made it; otherwise another program is
//      writing to it, nothing more is written, and the journal stays for
//      the next call (AnotherWriter).
//   5. Sound, committed (Carry). After the last piece the database is
//      checked against the seal's size and checksum and flushed.
//   6. Sound, undone (Carry). After a failure once sealed, the original is
//      put back from the journal, cut to its length, flushed and checked;
//      an undo that fails too leaves the journal Sealed for the next call.
//      No undo is made when another writer changed the file.
//   7. The database is on the disk before its journal goes. The journal is
//      deleted (End) only when the database is known to be sound: nothing
//      was written, or the commit or the undo flushed it. In any other state
//      End only closes it, for the next call; so does a run whose scratch
//      file could not be removed (KeepForNextCall).
#ifndef MORVATCH_JOURNAL_JOURNAL_H
#define MORVATCH_JOURNAL_JOURNAL_H

#include <cstdint>

#include "error/Status.h"
#include "file/HFile.h"
#include "journal/Checksum.h"
#include "journal/JournalFormat.h"

// ---------------------------------------------------------------------------
// The plan
// ---------------------------------------------------------------------------

// One piece of the plan: `length` bytes written at `at` in the database.
struct WritePiece {
    enum class Kind {
        Bytes,     // `bytes` in memory
        Original,  // the original's bytes from `from` on, as the journal holds them
        Zeros,
    };
    Kind kind = Kind::Bytes;
    std::uint32_t at = 0;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;  // Bytes: held until the writer ends
    std::uint32_t from = 0;               // Original: where in the original
    // Bytes: written in writes of this many bytes each (0: one write), so
    // that records laid out one after another reach the disk as they always
    // did.
    std::uint32_t unit = 0;
    // Written straight after the previous piece, as one phase: no size
    // check between them.
    bool joinsPrevious = false;
    // The host is yielded to once the piece is written.
    bool yieldAfter = false;
};

constexpr std::uint32_t kMaxPlanPieces = 6;
static_assert(kMaxPlanPieces <= kJournalMaxPieces, "the journal records every piece of a plan");

// One extent of a plan whose journal covers extents: the original's bytes
// there, in memory, as the preparation read them.
struct PlanExtent {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    const std::uint8_t* original = nullptr;
};

struct WritePlan {
    // What the journal covers: the whole file (journalled before the plan is
    // carried out, JournalWholeFile), or the extents below, the only bytes
    // the pieces change.
    JournalCoverage coverage = JournalCoverage::WholeFile;
    std::uint32_t extentCount = 0;
    PlanExtent extents[kJournalMaxExtents];

    std::uint32_t originalSize = 0;
    // The length the database has once every piece is written: the furthest
    // end of a piece, or the original's size.
    std::uint32_t resultSize = 0;

    std::uint32_t pieceCount = 0;
    WritePiece pieces[kMaxPlanPieces];

    // The host's yield, for pieces that yield and for the end.
    void (*yield)() = nullptr;
    // The host is yielded to once the journal has gone after a run that
    // succeeded.
    bool yieldAfterEnd = false;

    // Adds a piece (an empty one is left out); false when the plan is full.
    bool Add(const WritePiece& piece);
    void AddExtent(std::uint32_t offset, std::uint32_t length, const std::uint8_t* original);
};

// What identifies the original and the result over one piece's range, for a
// recovery that must tell, piece by piece, whether a file is what the run
// could have left: the original's bytes over the part of the range it held
// (none behind its end), and the result's bytes over the whole range.
struct PieceRecord {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
    Checksum original;  // over [at, min(at + length, original size))
    Checksum result;    // over [at, at + length)
};

// ---------------------------------------------------------------------------
// The journalled writer
// ---------------------------------------------------------------------------
//
// A preparation holds its database open without sharing for the whole run,
// so no other preparation touches this journal meanwhile. Failures of Begin
// and of the journalling before Carry are raised, as file operations are;
// the database has not been written then.
class JournalledWriter {
public:
    explicit JournalledWriter(HFile& database);
    ~JournalledWriter();  // as End(), never raising
    JournalledWriter(const JournalledWriter&) = delete;
    JournalledWriter& operator=(const JournalledWriter&) = delete;

    // Makes the journal of the database (open) and writes its preamble,
    // which names `scratch` (the run's scratch file, open; null for none)
    // from the journal's first write on.
    void Begin(HFile* scratch = nullptr);

    // The whole original into the journal: the database, `fileSize` bytes,
    // copied from its start. 0, or the copy's status; HERR_FILE_COPY when a
    // short read ended the copy early.
    HStatus JournalWholeFile(std::uint32_t fileSize);
    // The original's next `count` bytes, handed over by a reading phase that
    // reads the whole file from its start: they go into the journal as they
    // are, and need not be read again.
    void JournalOriginal(const void* bytes, std::uint32_t count);

    // Carries out `plan`: journals its extents (a plan of extents), derives
    // the result's checksum from it, seals the journal, writes each piece
    // after checking the database's size against the running expected
    // length, then checks and flushes the result -- or, after a failure,
    // puts the original back unless another writer changed the file. The
    // checks read with `buffer`, `bufferSize` bytes, and a span of the
    // original is copied back through it when it is larger than the copy's
    // own pieces; none of the plan's bytes may lie in it. 0, or the
    // failure's status (nothing raised).
    HStatus Carry(const WritePlan& plan, std::uint8_t* buffer, std::uint32_t bufferSize);

    // The journal goes when the database is known to be sound, else it stays
    // for the next call; then the host is yielded to if the plan asks for it
    // after a run that succeeded. Raises a failing deletion.
    void End();
    // A scratch file of the run could not be removed: the journal, which
    // names it, stays for the next call to remove both.
    void KeepForNextCall() { keepForNextCall_ = true; }

    // Was the journal sealed, so that the database may have been written?
    bool ReachedTheSeal() const { return reachedTheSeal_; }
    // Did the writer find the file changed by someone else? Then the run is
    // not undone: the journal is left for the next call, which puts back
    // the last state known to be sound.
    bool AnotherWriter() const { return anotherWriter_; }

    // The result's checksum as Carry derived it from the plan (what the
    // seal holds). For the tests of the derivation.
    Checksum DerivedResultSum() const { return resultSum_; }

    // Asked before Carry: the writer also derives a PieceRecord for each
    // piece of the plan as it seals the journal (from the same fold, so that
    // nothing of the book's body is read again). PieceRecords() answers them,
    // in the plan's order, once the journal is sealed; PieceRecordCount()
    // how many.
    void KeepPieceRecords() { keepPieceRecords_ = true; }
    const PieceRecord* PieceRecords() const { return pieceRecords_; }
    std::uint32_t PieceRecordCount() const { return pieceRecordCount_; }

private:
    enum class State { None, Begun, Sealed, Sound };

    HStatus SealAndWrite(const WritePlan& plan, std::uint8_t* buffer, std::uint32_t bufferSize);
    void JournalExtents(const WritePlan& plan);
    void RecordPieces(const WritePlan& plan, Checksum* allData, KeyedHash* allTag);
    void Seal(const WritePlan& plan);
    Checksum OriginalRange(const WritePlan& plan, std::uint32_t offset, std::uint32_t length);
    Checksum ResultOver(const WritePlan& plan, std::uint32_t start, std::uint32_t end,
                        std::uint32_t pieces);
    void RecordPieces(const WritePlan& plan);
    HStatus WritePieces(const WritePlan& plan, std::uint8_t* buffer, std::uint32_t bufferSize);
    HStatus WriteOnePiece(const WritePiece& piece, std::uint8_t* buffer, std::uint32_t bufferSize);
    HStatus CheckSize(std::uint32_t expected);
    HStatus Commit(std::uint8_t* buffer, std::uint32_t bufferSize);
    void Undo();
    void CloseAndMaybeDelete(bool raise);

    HFile& database_;
    HFile* file_ = nullptr;  // the journal
    State state_ = State::None;
    std::uint8_t header_[kJournalHeaderSize] = {};
    Checksum data_;  // of the journal's data, as written
    // The user's key, when one could be had, and the keyed hash of the data
    // written so far, which the seal's tag finishes.
    HashKey key_;
    bool keyed_ = false;
    KeyedHash tag_{HashKey()};
    JournalSeal seal_;
    Checksum resultSum_;
    bool positionKnown_ = false;  // where the database's position is, after our writes
    std::uint32_t position_ = 0;
    bool reachedTheSeal_ = false;
    bool anotherWriter_ = false;
    bool keepForNextCall_ = false;
    bool yieldAfterEnd_ = false;
    void (*yield_)() = nullptr;
    bool keepPieceRecords_ = false;
    PieceRecord pieceRecords_[kMaxPlanPieces];
    std::uint32_t pieceRecordCount_ = 0;
};

#endif  // MORVATCH_JOURNAL_JOURNAL_H
