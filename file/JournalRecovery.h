// file/JournalRecovery.h -- what the next call finds of an interrupted
// preparation, and what it does about it.
//
// One examination decides what a journal found on the disk is
// (ExamineJournal); recovery acts on its finding, and `pdbprep show`
// reports the same finding, so what show says the next send will do is
// what the next send does. The words for each finding are the program's
// (tools/).
#ifndef MORVATCH_FILE_JOURNALRECOVERY_H
#define MORVATCH_FILE_JOURNALRECOVERY_H

#include "error/Status.h"
#include "file/HFile.h"
#include "file/JournalFormat.h"

// What lies at one of a journal's places, and what the next call does
// about it.
enum class JournalFinding {
    None,         // no file of that name: nothing
    NotAJournal,  // a file that does not begin with the signature: left alone
    NotOwn,       // not the user's own, or others may write it: left alone
    Unreadable,   // it cannot be opened or read now: tried again next time
    CutOff,       // incomplete or failing its checksum: it goes
    OtherFile,    // sealed, for a file that has since been replaced: left alone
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
HStatus RecoverInterruptedPreparation(HFile& database);

// The same on the path alone, for the dispatcher after a processor fault
// abandoned a preparation: it opens the file itself, without sharing.
HStatus RecoverInterruptedPreparation(const char* databasePath);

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
// writing anything (the database is opened shared for reading). `beside`
// and `inTemp` receive the findings.
void LookForJournals(const char* databasePath, JournalLook* beside, JournalLook* inTemp);

#endif  // MORVATCH_FILE_JOURNALRECOVERY_H
