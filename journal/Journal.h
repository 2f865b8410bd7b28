// journal/Journal.h -- the plan of a preparation's writes, and the one
// writer that carries it out under the rollback journal.
//
// A preparation rewrites the user's database in place. Before its first
// write to the database it puts every byte it can overwrite, with the
// file's original length and identity, into a journal on the disk; after
// its last write it checks the database and flushes it, and only then
// deletes the journal. Whatever stops it in between -- a failure, a failing
// undo, the end of the host's process, a power cut -- the next preparation
// of the path finds the journal and puts the file back before it prepares
// it again (journal/JournalRecovery.h). So the database is always the
// original or the prepared file once the next call on its path has run.
// Where the journal lives: journal/JournalPlaces.h; its layout:
// journal/JournalFormat.h; the
// session that opens the book, recovers and ends the writer:
// journal/PreparationSession.h.
//
// A preparation reads what it needs and ends by building a WritePlan: the
// ordered pieces it will write, the final length, what the journal must
// cover, and where the host is yielded to. One JournalledWriter carries out
// every plan, so what a preparation writes and what the journal expects of
// the result are one description, never two.
//
// The writer's states (JournalledWriter::State), the steps that enter them,
// and the rules they keep:
//   None    No journal. Nothing of the database has been written.
//   Begun   (Begin) The journal is made exclusively, its user's alone, and
//           its preamble written. Then the original goes into it
//           (JournalWholeFile, JournalOriginal, or Carry for a plan of
//           extents): every byte the run can overwrite, the whole file or
//           the extents the run changes; the data checksum is taken from the
//           bytes as they are handed to the write, never read back. Still
//           nothing of the database has been written: a journal without a
//           sound seal was cut off before the database was touched.
//   Sealed  (Carry) The plan is checked by the rule the next call checks a
//           seal by (SealIsSound), and the writer's own; the result's size
//           and checksum are derived from the plan -- its pieces folded over
//           the original in write order -- and the seal, with the
//           original's and the pieces' own bytes, is written; the journal
//           and its folder are flushed. Only now may the database be
//           written. Before each piece the database must be as long as the
//           run's own writes have made it; otherwise another program is
//           writing to it, nothing more is written, no undo is made, and the
//           journal stays Sealed (AnotherWriter): its session keeps it aside.
//   Sound   (Carry) Committed: after the last piece the database's size is
//           checked against the seal's, the database flushed, and its
//           checksum checked against the seal's. Or undone: after a failure
//           once Sealed, the original is put back from the journal, cut to
//           its length, flushed and checked; an undo that fails too leaves
//           the journal Sealed for the next call.
// The database is on the disk before its journal goes: End deletes the
// journal only in Begun (nothing was written) or Sound (the commit or the
// undo flushed it). Sealed, End only closes it, for the next call.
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

    // Makes the journal of the database (open) and writes its preamble.
    void Begin();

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

    // Was the journal sealed, so that the database may have been written?
    bool ReachedTheSeal() const { return reachedTheSeal_; }
    // Did the writer find the file changed by someone else? Then the run is
    // not undone: writing back over another program's bytes could lose
    // them, and the journal, which holds the original, stays (its session
    // keeps it aside, journal/PreparationSession.h).
    bool AnotherWriter() const { return anotherWriter_; }
    // The journal's path while there is one (else false).
    bool JournalPath(char* path) const;

    // The result's checksum as Carry derived it from the plan (what the
    // seal holds). For the tests of the derivation.
    Checksum DerivedResultSum() const { return resultSum_; }

    // The states of the banner.
    enum class State { None, Begun, Sealed, Sound };

private:
    HStatus SealAndWrite(const WritePlan& plan, std::uint8_t* buffer, std::uint32_t bufferSize);
    void JournalExtents(const WritePlan& plan);
    void JournalPieceBytes(const WritePlan& plan, Checksum* allData, KeyedHash* allTag);
    void Seal(const WritePlan& plan);
    Checksum OriginalRange(const WritePlan& plan, std::uint32_t offset, std::uint32_t length);
    Checksum ResultOver(const WritePlan& plan, std::uint32_t start, std::uint32_t end,
                        std::uint32_t pieces);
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
    bool yieldAfterEnd_ = false;
    void (*yield_)() = nullptr;
};

#endif  // MORVATCH_JOURNAL_JOURNAL_H
