// file/JournalRecovery.cpp -- the examination of a journal found on the
// disk, recovery at the next call, and looking without touching.
//
// Divisions:
//   1. What each finding means for the next call
//   2. The examination
//   3. Recovery at the next call
//   4. Looking without touching
#include "file/JournalRecovery.h"

#include <cstring>

#include "error/HException.h"
#include "file/Scratch.h"

// ---------------------------------------------------------------------------
// 1. What each finding means for the next call
// ---------------------------------------------------------------------------

bool IsInterruptedPreparation(JournalFinding finding) {
    return finding != JournalFinding::None && finding != JournalFinding::NotAJournal;
}

bool RemovesTheJournal(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::CutOff:
        case JournalFinding::Original:
        case JournalFinding::Result:
        case JournalFinding::InBetween:
            return true;
        case JournalFinding::None:
        case JournalFinding::NotAJournal:
        case JournalFinding::NotOwn:
        case JournalFinding::Unreadable:
        case JournalFinding::OtherFile:
            break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// 2. The examination
// ---------------------------------------------------------------------------

namespace {

bool IsMissing(std::uint32_t error) {
    return error == kFileErrorNotFound || error == kFileErrorPathNotFound;
}

JournalFinding FindingOfStage(FileStage stage) {
    switch (stage) {
        case FileStage::Original:
            return JournalFinding::Original;
        case FileStage::Result:
            return JournalFinding::Result;
        case FileStage::InBetween:
            break;
    }
    return JournalFinding::InBetween;
}

}  // namespace

JournalExamination ExamineJournal(const char* journalPath, JournalAccess access, HFile* database,
                                  HFile& journal) {
    JournalExamination exam;
    journal.SetPath(journalPath);
    if (!journal.Exists(kExistsOfflineCountsAsPresent)) return exam;  // none there
    const bool recovering = access == JournalAccess::ToRecover;
    const std::uint32_t error =
        journal.OpenWith(recovering ? kFileAccessRead | kFileAccessWrite : kFileAccessRead,
                         recovering ? 0 : kFileShareRead | kFileShareWrite, kFileOpenExisting);
    if (error != 0) {
        // Gone meanwhile: there is none.
        if (!IsMissing(error)) {
            exam.finding = JournalFinding::Unreadable;
            exam.openError = error;
        }
        return exam;
    }
    exam.contents = ReadJournal(journal);
    const FoundJournal& found = exam.contents;
    if (found.form == JournalForm::NotAJournal) {
        exam.finding = JournalFinding::NotAJournal;
    } else if (!journal.IsPrivate()) {
        // Nobody may plant a journal to have bytes of their choosing written
        // into someone's book, or files of theirs removed.
        exam.finding = JournalFinding::NotOwn;
    } else if (found.form != JournalForm::Sealed) {
        exam.finding = JournalFinding::CutOff;
    } else if (database == nullptr) {
        exam.finding = JournalFinding::Unreadable;
    } else if (!SameFile(found.identity, database->Identity())) {
        exam.finding = JournalFinding::OtherFile;
    } else {
        exam.finding = FindingOfStage(StageOf(*database, found.seal));
    }
    return exam;
}

// ---------------------------------------------------------------------------
// 3. Recovery at the next call
// ---------------------------------------------------------------------------

namespace {

// Acts on the journal at `journalPath`, if there is one. File failures are
// raised.
void RecoverFrom(HFile& database, const char* journalPath) {
    HFile journal;
    const JournalExamination exam =
        ExamineJournal(journalPath, JournalAccess::ToRecover, &database, journal);
    if (exam.finding == JournalFinding::Unreadable) {
        // Not ours to open: nothing to apply. Any other refusal is the
        // call's failure, and the journal stays for the next.
        if (exam.openError == kFileErrorAccessDenied) return;
        journal.RaiseError(HERR_FROM_OS(exam.openError));
    }
    if (PutsTheOriginalBack(exam.finding)) {
        PutOriginalBack(database, journal, exam.contents.seal);
    }
    if (RemovesTheJournal(exam.finding)) {
        // Only names of our own scratch files are taken; one that is gone
        // already, or cannot be removed, does not stop the preparation.
        for (const char* name : exam.contents.scratch) RemoveScratchFile(name);
        journal.DeleteUnlessGone();
    }
}

}  // namespace

HStatus RecoverInterruptedPreparation(HFile& database) {
    char beside[kPathSize];
    char inTemp[kPathSize];
    try {
        if (JournalPathBeside(database.PathText(), beside)) RecoverFrom(database, beside);
        if (JournalPathInTemp(database.PathText(), inTemp)) RecoverFrom(database, inTemp);
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    return HERR_OK;
}

HStatus RecoverInterruptedPreparation(const char* databasePath) {
    HFile database;
    database.SetPath(databasePath);
    HStatus status = HERR_OK;
    try {
        database.Open(kOpenReadWriteExclusive);
        status = RecoverInterruptedPreparation(database);
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    database.Close();
    return status;
}

void CloseAbandonedJournalFiles() { CloseAbandonedRunFiles(); }

// ---------------------------------------------------------------------------
// 4. Looking without touching
// ---------------------------------------------------------------------------

namespace {

JournalFinding LookAt(const char* journalPath, HFile* database) {
    HFile journal;
    try {
        return ExamineJournal(journalPath, JournalAccess::ToLook, database, journal).finding;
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

void LookForJournals(const char* databasePath, JournalLook* beside, JournalLook* inTemp) {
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
    Look(path, JournalPathBeside(databasePath, path), opened, beside);
    Look(path, JournalPathInTemp(databasePath, path), opened, inTemp);
    database.Close();
}
