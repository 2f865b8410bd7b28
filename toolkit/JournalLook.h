// toolkit/JournalLook.h -- what lies at a book's journal places, looked at
// without touching anything, for `pdbprep show` and the send loop's words.
//
// The finding is the one examination recovery acts on
// (journal/JournalRecovery.h); only the looking is the program's.
#ifndef MORVATCH_TOOLKIT_JOURNALLOOK_H
#define MORVATCH_TOOLKIT_JOURNALLOOK_H

#include "journal/JournalRecovery.h"

// Is it a journal an interrupted preparation of the user's left (whatever
// the next send does with it)? Not for None, NotAJournal, NotOwn, Foreign
// and InUse.
bool IsInterruptedPreparation(JournalFinding finding);

struct JournalLook {
    JournalFinding finding = JournalFinding::None;
    char path[kPathSize] = {};
};

// What lies in each of the journal's places for `databasePath`, without
// writing anything (the database is opened shared for reading). `looks`
// receives the findings, one per place in JournalPlace's order.
void LookForJournals(const char* databasePath, JournalLook looks[kJournalPlaces]);

#endif  // MORVATCH_TOOLKIT_JOURNALLOOK_H
