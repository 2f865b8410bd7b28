// journal/JournalRecovery.h -- what the next call finds of an interrupted
// preparation, and what it does about it.
//
// One examination decides what a journal found on the disk is
// (ExamineJournal); recovery acts on its finding, and `pdbprep show`
// reports the same finding, so what show says the next send will do is
// what the next send does. The words for each finding are the program's
// (tools/).
#ifndef MORVATCH_JOURNAL_JOURNALRECOVERY_H
#define MORVATCH_JOURNAL_JOURNALRECOVERY_H

#include "error/Status.h"
#include "file/HFile.h"
#include "journal/JournalFormat.h"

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

// Is it a journal an interrupted preparation left (whatever the next send
// does with it)? Not for None and NotAJournal.
bool IsInterruptedPreparation(JournalFinding finding);

// Does the next call put the original back from it?
inline bool PutsTheOriginalBack(JournalFinding finding) {
    return finding == JournalFinding::InBetween;
}

// Does the next call remove it (and the run's scratch files it names)?
bool RemovesTheJournal(JournalFinding finding);

// Does the next call keep it aside (file/JournalFormat.h), for the user to
// apply or discard?
inline bool KeepsItAside(JournalFinding finding) {
    return finding == JournalFinding::Foreign || finding == JournalFinding::OtherFile;
}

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

// (A preparation reaches it through its session, journal/PreparationSession.h,
// and so does the dispatcher after a processor fault.)

// Drops what a processor fault left open: the journal and scratch files of
// the abandoned preparation (their objects are never touched again), so
// that recovery can open, rewrite and delete them.
void CloseAbandonedJournalFiles();

// ---------------------------------------------------------------------------
// Looking without touching
// ---------------------------------------------------------------------------

struct JournalLook {
    JournalFinding finding = JournalFinding::None;
    char path[kPathSize] = {};
};

// What lies in each of the journal's places for `databasePath`, without
// writing anything (the database is opened shared for reading). `looks`
// receives the findings, one per place in kJournalPlaceOrder.
void LookForJournals(const char* databasePath, JournalLook looks[kJournalPlaces]);

// ---------------------------------------------------------------------------
// Journals kept aside
// ---------------------------------------------------------------------------

// What a kept journal holds, as far as it can be read.
struct KeptJournal {
    char path[kPathSize] = {};
    std::uint32_t number = 0;  // the n of its name
    bool readable = false;     // opened and read
    JournalForm form = JournalForm::NotAJournal;
    JournalOwner owner = JournalOwner::Unsealed;
    std::uint32_t layout = 0;
    JournalSeal seal;  // when sealed
};

// Calls `visit` for each journal kept aside for `databasePath` (in any
// place), lowest number first; answers how many.
std::uint32_t ListKeptJournals(const char* databasePath,
                               void (*visit)(void* context, const KeptJournal& kept),
                               void* context);

// On the user's explicit word: puts back into the database the original
// that the kept journal numbered `number` holds (its checksums must hold;
// whose it is no longer matters), then removes that journal. 0, or the
// failure's status with everything left as it was (HERR_FROM_OS(2) when
// there is no such journal, HERR_BAD_DATABASE when it is not whole).
HStatus ApplyKeptJournal(const char* databasePath, std::uint32_t number);
// Removes the kept journal numbered `number`. 0, or the failure's status.
HStatus DiscardKeptJournal(const char* databasePath, std::uint32_t number);

#endif  // MORVATCH_JOURNAL_JOURNALRECOVERY_H
