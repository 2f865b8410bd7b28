// file/Journal.h -- the rollback journal of a preparation.
//
// A preparation rewrites the user's database in place. Before its first
// write to the database it puts every byte it can overwrite, with the
// file's original length and identity, into a journal on the disk; after
// its last write it flushes the database, checks it, and only then deletes
// the journal. Whatever stops it in between -- a failure, a failing undo,
// the end of the host's process, a power cut -- the next preparation of
// the path finds the journal and puts the file back before it prepares it
// again. So the database is always the original or the prepared file once
// the next call on its path has run.
//
// Where a journal lives: beside the database, as the database's name with
// kJournalSuffix added (never a name a host would send as a database);
// where that folder cannot take it (read-only, a name of 260 bytes or
// more, a file of that name that is not ours), in the temporary folder as
// "$QKJ" + 16 hex digits derived from the database's path + ".TMP". The
// next call looks in both.
//
// Its layout (numbers big-endian):
//     0  char[8]   kJournalSignature
//     8  u32       layout version (1)
//    12  u32       0
//    16  u64       preamble checksum: bytes 0..15 and 24..559
//    24  u64       identity: volume (Windows) or device (POSIX)
//    32  u64       identity: file index (Windows) or inode (POSIX)
//    40  char[260] scratch file 1 of the run ("" for none)
//   300  char[260] scratch file 2
//   560  u32       coverage: 1 the whole file, 2 the extents only
//   564  u32       original size
//   568  u32       expected result size
//   572  u32       extent count (1 or 2)
//   576  u64       checksum of the original's covered bytes
//   584  u64       checksum of the expected result's covered bytes
//   592  u32 u32   extent 1: offset, length
//   600  u32 u32   extent 2: offset, length
//   608  u32       journal length: the whole journal file in bytes
//   612  u32       0
//   616  u64       journal checksum: bytes 0..615 and the data
//   624            the data: the original bytes of each extent, in order
// The preamble (to 560) is written when the journal is made and again when
// a scratch file is noted; bytes 560..623 stay zero until the journal is
// sealed, just before the first write to the database. A journal whose own
// checksum fails was cut off before the database was touched.
//
// "Covered bytes": with coverage 1 the original's checksum covers its whole
// file and the result's checksum the whole result (a PalmDOC rewrite moves
// everything); with coverage 2 both cover only the extents, which are the
// only bytes the preparation changes (an RCH1 update).
#ifndef MORVATCH_FILE_JOURNAL_H
#define MORVATCH_FILE_JOURNAL_H

#include <cstdint>

#include "error/Status.h"
#include "file/Checksum.h"
#include "file/HFile.h"

constexpr char kJournalSuffix[] = "-journal";
constexpr std::uint32_t kJournalMaxExtents = 2;
constexpr std::uint32_t kJournalMaxScratch = 2;
constexpr std::uint32_t kJournalHeaderSize = 624;

enum class JournalCoverage : std::uint32_t { WholeFile = 1, Extents = 2 };

struct JournalExtent {
    std::uint32_t offset;
    std::uint32_t length;
};

// What a sealed journal says of its database.
struct JournalSeal {
    JournalCoverage coverage = JournalCoverage::WholeFile;
    std::uint32_t originalSize = 0;
    std::uint32_t resultSize = 0;
    std::uint32_t extentCount = 0;
    JournalExtent extents[kJournalMaxExtents] = {};
    std::uint64_t originalSum = 0;
    std::uint64_t resultSum = 0;
};

// The journal's two places for the database at `databasePath`; false when
// that place cannot hold one (the name would reach kPathSize bytes, or no
// temporary folder is known).
bool JournalPathBeside(const char* databasePath, char* journalPath);
bool JournalPathInTemp(const char* databasePath, char* journalPath);

// ---------------------------------------------------------------------------
// The journal of one preparation
// ---------------------------------------------------------------------------
//
// A preparation holds its database open without sharing for the whole run,
// so no other preparation touches this journal meanwhile. Its use:
//     Begin(db, scratch)      made and opened, preamble (naming the scratch
//                             file) written
//     Data()->Write(...)      the original bytes of each extent, in order
//     Seal(seal)              flushed with its folder: the db may be written
//     ... writes to the db ...
//     Commit(db, ...)         sizes and checksum checked, the db flushed
//   or Undo(db)               the original put back and flushed
//     End()                   the journal goes, unless the db may be neither
// Failures of Begin, the data writes and Seal are raised, as
// file operations are; the database has not been written then.
class Journal {
public:
    Journal();
    ~Journal();  // as End(), never raising
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Makes the journal of `database` (open) and writes its preamble, which
    // names `scratch` (the run's scratch file, open; null for none) from the
    // journal's first write on, so that whatever stops the run after that,
    // the next call removes it.
    void Begin(HFile& database, HFile* scratch = nullptr);

    // The journal file, positioned behind what was written so far; what is
    // written to it from Begin to Seal is the journal's data.
    HFile* Data();
    // The checksum of the data written so far.
    Checksum DataSum() const;
    // The checksum of `length` bytes of the data from `offset` on, read back
    // from the journal (which stays positioned behind its data).
    Checksum OriginalSum(std::uint32_t offset, std::uint32_t length);
    // Completes the journal with `seal` and flushes it (and, where the
    // system needs it, its folder). Only then may the database be written.
    void Seal(const JournalSeal& seal);
    // Before a phase that writes: is the database as long as our own
    // writes have made it? HERR_FROM_OS(ERROR_SHARING_VIOLATION) when it is
    // not: another program is writing to it, nothing more may be written,
    // and the journal stays (AnotherWriter() is then true).
    HStatus CheckSize(HFile& database, std::uint32_t expected);
    // After the last write: the database is checked against the expected
    // result (its size and checksum, read with `buffer` of `bufferSize`
    // bytes) and flushed. 0, or the failure's status: the sharing-violation
    // status when the file is not what we wrote (another program wrote to
    // it: AnotherWriter()), or that of a failing read or flush, after
    // which the caller undoes the run as after any other failure.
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
    class JournalFile;

    void CloseAndMaybeDelete(bool raise);

    JournalFile* file_ = nullptr;
    State state_ = State::None;
    std::uint8_t header_[kJournalHeaderSize] = {};
    std::uint32_t scratchCount_ = 0;
    bool anotherWriter_ = false;
    bool keepForNextCall_ = false;
    JournalSeal seal_;
};

// ---------------------------------------------------------------------------
// Recovery at the next call
// ---------------------------------------------------------------------------

// Looks for journals of `database` (open for reading and writing without
// sharing) in both places and acts on each: a journal of this file whose
// file is neither the original nor the expected result is applied (the
// original put back and flushed); then it and its run's scratch files go.
// A journal that was cut off before the database was touched goes. A file
// that is not a journal, a journal that is not the user's own, or one of
// another file is left where it is. Answers 0 when the preparation may go
// on, or the failure's status (the journal kept for the next call).
HStatus RecoverInterruptedPreparation(HFile& database);

// The same on the path alone, for the dispatcher after a processor fault
// abandoned a preparation: it opens the file itself, without sharing.
HStatus RecoverInterruptedPreparation(const char* databasePath);

// ---------------------------------------------------------------------------
// Looking without touching
// ---------------------------------------------------------------------------

enum class JournalFinding {
    None,         // no file of that name
    NotAJournal,  // a file that does not begin with the signature: ignored
    NotOwn,       // not the user's own, or others may write it: ignored
    Unreadable,   // it cannot be opened or read
    CutOff,       // incomplete or failing its checksum: the next send removes it
    OtherFile,    // sealed, for a file that has since been replaced: ignored
    Original,     // sealed; the file is the original: the next send removes it
    Result,       // sealed; the file is the prepared result: the next send removes it
    InBetween,    // sealed; the file is neither: the next send puts the original back
};

struct JournalLook {
    JournalFinding finding = JournalFinding::None;
    char path[kPathSize] = {};
};

// What lies in each of the journal's places for `databasePath`, without
// writing anything (the database is opened shared for reading). `beside`
// and `inTemp` receive the findings.
void LookForJournals(const char* databasePath, JournalLook* beside, JournalLook* inTemp);

// "an interrupted preparation: the file is neither the original nor the
// prepared one" and the like: what was found, in a few words.
const char* JournalFindingText(JournalFinding finding);
// The finding as one word for programs: "none", "not-a-journal", "not-own",
// "unreadable", "cut-off", "other-file", "original", "result", "in-between".
const char* JournalFindingName(JournalFinding finding);
// Is it a journal an interrupted preparation left (whatever the next send
// does with it)? Not for None and NotAJournal.
bool IsInterruptedPreparation(JournalFinding finding);
// What the next send does about it ("puts the original back, then
// prepares it"), or null for None.
const char* JournalNextSendText(JournalFinding finding);

// Drops what a processor fault left open: the journal and scratch files of
// the abandoned preparation (their objects are never touched again), so
// that recovery can open, rewrite and delete them.
void CloseAbandonedJournalFiles();

#endif  // MORVATCH_FILE_JOURNAL_H
