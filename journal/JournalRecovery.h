// journal/JournalRecovery.h -- what the next call finds of an interrupted
// preparation, and what it does about it: the database checked against a
// journal's seal (StageOf, the content test JournalFileIsTheRuns) and put
// back from it (PutOriginalBack), the examination, and recovery.
//
// One examination decides what a journal found on the disk is
// (ExamineJournal); recovery acts on its finding, and `pdbprep show`
// reports the same finding, so what show says the next send will do is
// what the next send does. The words for each finding are the program's
// (toolkit/JournalWords.h).
#ifndef MORVATCH_JOURNAL_JOURNALRECOVERY_H
#define MORVATCH_JOURNAL_JOURNALRECOVERY_H

#include "error/Status.h"
#include "file/HFile.h"
#include "journal/JournalFormat.h"
#include "journal/JournalPlaces.h"

// What lies at one of a journal's places, and what the next call does
// about it.
enum class JournalFinding {
    None,         // no file of that name: nothing
    NotAJournal,  // a file that does not begin with the signature: left alone
    NotOwn,       // another user's file, or one others may write: left alone
    Foreign,      // a journal the user's key does not seal (another user's,
                  // another build's, a lost key's), or one the system cannot
                  // tell from a plant: kept aside, never applied
    Unreadable,   // it cannot be opened or read now: tried again next time
    InUse,        // a preparation running now holds it (only looking tells)
    CutOff,       // incomplete or failing its checksum: it goes
    OtherFile,    // sealed, for another book than the file now there: kept aside
    Original,     // sealed; the file is the original: it goes
    Result,       // sealed; the file is the prepared result: it goes
    InBetween,    // sealed; the file is neither: the original is put back, then it goes
};

// Does the next call put the original back from it?
inline bool PutsTheOriginalBack(JournalFinding finding) {
    return finding == JournalFinding::InBetween;
}

// Does the next call remove it (and the run's scratch files it names)?
bool RemovesTheJournal(JournalFinding finding);

// Does the next call keep it aside (journal/JournalPlaces.h), for the user to
// apply or discard?
inline bool KeepsItAside(JournalFinding finding) {
    return finding == JournalFinding::Foreign || finding == JournalFinding::OtherFile;
}

// ---------------------------------------------------------------------------
// The database against a seal
// ---------------------------------------------------------------------------

// The status of a file found changed by another writer: a sharing violation.
HStatus AnotherWriterStatus();

// The checksum of what `seal` covers in `file`, `size` bytes long: the
// whole file, or the extents. Read with `buffer`; failures raised.
std::uint64_t CoveredSum(HFile& file, const JournalSeal& seal, std::uint32_t size,
                         std::uint8_t* buffer, std::uint32_t bufferSize);

// Is the database the original, the result, or neither?
enum class FileStage { Original, Result, InBetween };
FileStage StageOf(HFile& database, const JournalSeal& seal);

// Could the interrupted run of `found` (sealed, with pieces) have left the
// database as it is? Every piece's range holds, byte for byte, the
// original's bytes or the result's (a piece torn by a power cut, part one
// and part the other, counts), every byte outside the pieces the
// original's, and its length lies between the two. Read with `buffer`;
// failures raised.
bool JournalFileIsTheRuns(HFile& database, HFile& journal, const FoundJournal& found,
                          std::uint8_t* buffer, std::uint32_t bufferSize);

// Puts the journal's position at byte `dataAt` of its data (the original's
// bytes, then the pieces' own behind them). Failures raised.
void SeekJournalData(HFile& journal, const JournalSeal& seal, std::uint32_t dataAt);

// Copies `count` bytes of the journal's data from its position into
// `database` at its position, `pieceSize` bytes at a time through `piece`:
// the one copy that brings the original's bytes out of a journal, for the
// writer's pieces and for putting the original back. 0, or the failure's
// status (nothing raised); HERR_FILE_COPY when a short read of the journal
// ended it early.
HStatus CopyFromJournal(HFile& journal, HFile& database, std::uint32_t count, std::uint8_t* piece,
                        std::uint32_t pieceSize);

// Writes the original bytes of each extent back from the journal (open),
// cuts the file to its original length and flushes it; then checks that it
// is the original again (raising AnotherWriterStatus() when it is not).
void PutOriginalBack(HFile& database, HFile& journal, const JournalSeal& seal);

// ---------------------------------------------------------------------------
// The examination
// ---------------------------------------------------------------------------

// How the examination opens the journal: to act on it (read and write,
// without sharing), or to look at it (read, shared).
enum class JournalAccess { ToRecover, ToLook };

struct JournalExamination {
    JournalFinding finding = JournalFinding::None;
    // The open failed (finding Unreadable): the system's error.
    std::uint32_t openError = 0;
    FoundJournal contents;  // what the journal holds, once read
};

// Examines the journal at `journalPath` for `database` (open; null when it
// could not be opened, and then a sealed journal is Unreadable), opening it
// as `journal` with `access`; `journal` stays open for the caller to act on
// when the examination got so far. File failures of the reads are raised.
JournalExamination ExamineJournal(const char* journalPath, JournalAccess access, HFile* database,
                                  HFile& journal);

// The finding for a whole journal (`found`, sealed, read from `journal`) by
// what `database` is now: Original, Result, InBetween (what its run could
// have left: by content where the journal recorded the run's pieces) or
// OtherFile. The one content test, for a found journal and a kept one.
// File failures are raised.
JournalFinding FindingForTheFile(HFile& database, HFile& journal, const FoundJournal& found);

// ---------------------------------------------------------------------------
// Recovery at the next call
// ---------------------------------------------------------------------------

// Looks for journals of `database` (open for reading and writing without
// sharing) in both places and acts on each as its finding says: the original
// of a journal found InBetween is put back (and flushed); a journal the next
// call removes goes with its run's scratch files; any other is left where it
// is. Answers 0 when the preparation may go on, or the failure's status (the
// journal kept for the next call).
HStatus RecoverFromJournals(HFile& database);

// Keeps the journal at `journalPath` (closed) of the database at
// `databasePath` aside under a free kept number, for the user's word or a
// later send's examination. One that cannot be kept aside stays where it
// is: it is never deleted.
void KeepJournalAside(const char* journalPath, const char* databasePath);

// Deletes the kept journal `journal` (open or closed; one that is gone
// already counts as deleted, any other refusal is raised), then the scratch
// files that were moved beside it with it. A scratch file that cannot be
// removed is left: the journal held the original, the scratch file only
// what its run worked on.
void DeleteKeptJournal(HFile& journal);

// (A preparation reaches it through its session, journal/PreparationSession.h,
// and so does the dispatcher after a processor fault.)

// Drops what a processor fault left open: the journal and scratch files of
// the abandoned preparation (their objects are never touched again), so
// that recovery can open, rewrite and delete them.
void CloseAbandonedJournalFiles();

// Looking at the places without touching anything, and the journals kept
// aside listed, applied and discarded on the user's word, are the
// program's alone: toolkit/JournalLook.h and toolkit/KeptJournals.h.

#endif  // MORVATCH_JOURNAL_JOURNALRECOVERY_H
