// journal/PreparationSession.h -- one session of a preparation: the book held
// without sharing from its opening to its close, an interrupted run's journal
// acted on first, one journalled writer, and one rule for its end.
//
// Every preparation of a database -- PalmDOC, titled, any kind to come --
// runs inside a session, and so does the dispatcher's recovery after a
// processor fault abandoned one. The session is the only place that opens a
// book for writing and the only caller of recovery, so a kind of database
// cannot forget either, or end its journal by a rule of its own:
//   - Open: the book opened for reading and writing without sharing (no
//     other send can open it, and take a journal about to go for one to
//     recover from, until the session ends), then every journal of it found
//     on the disk, and every one kept aside, acted on (journal/JournalRecovery.h);
//   - Writer: the run's one JournalledWriter (journal/Journal.h), begun by
//     the preparation only once it knows it will write;
//   - End: the journal goes when the database is known to be sound, else it
//     stays for the next call -- kept aside at once when another program
//     wrote to the book during the run, so that no later send writes the
//     original over that program's bytes; the host is yielded to as the
//     plan asks; then the book is closed. A journal that cannot be deleted
//     is the call's status, whatever the work answered.
#ifndef MORVATCH_JOURNAL_PREPARATIONSESSION_H
#define MORVATCH_JOURNAL_PREPARATIONSESSION_H

#include "error/Status.h"
#include "file/HFile.h"
#include "journal/Journal.h"

class PreparationSession {
public:
    // `database` has its path; the session opens and closes it.
    explicit PreparationSession(HFile& database);
    ~PreparationSession();  // as End(), never raising
    PreparationSession(const PreparationSession&) = delete;
    PreparationSession& operator=(const PreparationSession&) = delete;

    // Opens the book without sharing (a refusal is raised) and recovers
    // what an interrupted run left of it. 0 when the preparation may go on,
    // else the recovery's status (the journal kept for the next call).
    HStatus Open();
    // Opens the book without sharing and nothing more (a refusal is
    // raised): for the user's explicit word on a kept journal, which is
    // that journal's alone.
    void OpenWithoutRecovery();

    JournalledWriter& Writer() { return writer_; }

    // Ends the run: the writer's end, then the book closed. Answers the
    // call's status: the failed deletion of the journal if there was one,
    // else `workStatus`.
    HStatus End(HStatus workStatus);

private:
    HFile& database_;
    JournalledWriter writer_;
    bool open_ = false;
};

// The same session on a path alone, for the dispatcher after a processor
// fault abandoned a preparation: the book opened, recovered and closed.
// 0, or the failure's status (nothing raised).
HStatus RecoverInterruptedPreparation(const char* databasePath);

#endif  // MORVATCH_JOURNAL_PREPARATIONSESSION_H
