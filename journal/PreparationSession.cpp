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
    try {
        writer_.End();
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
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
