// toolkit/JournalLook.cpp -- looking at a book's journal places without
// touching anything (see the header).
#include "toolkit/JournalLook.h"

#include <cstring>

#include "error/HException.h"

bool IsInterruptedPreparation(JournalFinding finding) {
    // Another user's file, a journal the user's key did not seal (kept
    // aside, and reported as such), or the journal of a preparation running
    // now is nothing this user's preparation left half done.
    return finding != JournalFinding::None && finding != JournalFinding::NotAJournal &&
           finding != JournalFinding::NotOwn && finding != JournalFinding::Foreign &&
           finding != JournalFinding::InUse;
}

namespace {

JournalFinding LookAt(const char* journalPath, HFile* database) {
    HFile journal;
    try {
        const JournalExamination exam =
            ExamineJournal(journalPath, JournalAccess::ToLook, database, journal);
        // What the user may not open -- a link planted at the name, another
        // user's file -- the send leaves alone as not the user's
        // (journal/JournalRecovery.cpp, RecoverFrom), and so does the look.
        if (exam.finding == JournalFinding::Unreadable &&
            exam.openError == kFileErrorAccessDenied) {
            return JournalFinding::NotOwn;
        }
        return exam.finding;
    } catch (HException*) {
    }
    return JournalFinding::Unreadable;
}

void Look(const char* journalPath, bool formed, HFile* database, JournalLook* look) {
    *look = JournalLook();
    if (!formed) return;
    std::memcpy(look->path, journalPath, std::strlen(journalPath) + 1);
    look->finding = LookAt(journalPath, database);
}

}  // namespace

void LookForJournals(const char* databasePath, JournalLook looks[kJournalPlaces]) {
    HFile database;
    database.SetPath(databasePath);
    HFile* opened = nullptr;
    try {
        database.Open(kOpenReadShared);
        opened = &database;
    } catch (HException*) {
        // Without the file, a journal can still be told apart from others.
    }
    char path[kPathSize];
    Look(path, JournalPathBeside(databasePath, path), opened, &looks[0]);
    Look(path, JournalPathAside(databasePath, path), opened, &looks[1]);
    Look(path, JournalPathInTemp(databasePath, path), opened, &looks[2]);
    database.Close();
}
