// journal/PreparationSession.cpp -- one session of a preparation (the rules
// are in journal/PreparationSession.h).
#include "journal/PreparationSession.h"

#include "error/HException.h"
#include "journal/JournalRecovery.h"

PreparationSession::PreparationSession(HFile& database) : database_(database), writer_(database) {}

PreparationSession::~PreparationSession() { End(HERR_OK); }

void PreparationSession::OpenWithoutRecovery() {
    database_.Open(kOpenReadWriteExclusive);
    open_ = true;
}

HStatus PreparationSession::Open() {
    OpenWithoutRecovery();
    return RecoverFromJournals(database_);
}

HStatus PreparationSession::End(HStatus workStatus) {
    // The journal goes first, while the book is still held: no other send
    // may open the book and take a journal about to go for one to recover
    // from.
    HStatus status = workStatus;
    // Another program wrote to the book during the run: the journal, which
    // holds the original, is kept aside at once, so that no later send
    // takes the other program's bytes for a half-written run and writes the
    // original over them. The user's word (or a later send that finds the
    // book the original or the result) puts it to use.
    char journalPath[kPathSize];
    const bool keepAside = writer_.AnotherWriter() && writer_.JournalPath(journalPath);
    try {
        writer_.End();
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    if (keepAside) KeepJournalAside(journalPath, database_.PathText());
    if (open_) {
        database_.Close();
        open_ = false;
    }
    return status;
}

HStatus RecoverInterruptedPreparation(const char* databasePath) {
    HFile database;
    database.SetPath(databasePath);
    PreparationSession session(database);
    HStatus status = HERR_OK;
    try {
        status = session.Open();
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    return session.End(status);
}
