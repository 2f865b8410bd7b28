// journal/JournalRecovery.cpp -- the examination of a journal found on the
// disk, recovery at the next call, looking without touching, and the
// journals kept aside.
//
// Divisions:
//   1. What each finding means for the next call
//   2. The examination
//   3. Recovery at the next call
//   4. Looking without touching
//   5. Journals kept aside
#include "journal/JournalRecovery.h"

#include <cstring>

#include "error/HException.h"
#include "file/PathParts.h"
#include "file/Scratch.h"
#include "journal/UserKey.h"

// ---------------------------------------------------------------------------
// 1. What each finding means for the next call
// ---------------------------------------------------------------------------

bool IsInterruptedPreparation(JournalFinding finding) {
    // Another user's file, a journal the user's key did not seal (kept
    // aside, and reported as such), or the journal of a preparation running
    // now is nothing this user's preparation left half done.
    return finding != JournalFinding::None && finding != JournalFinding::NotAJournal &&
           finding != JournalFinding::NotOwn && finding != JournalFinding::Foreign &&
           finding != JournalFinding::InUse;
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
        case JournalFinding::Foreign:
        case JournalFinding::Unreadable:
        case JournalFinding::InUse:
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

// Is there anything at `path` (a file, a link, a folder)?
bool FindEntryOf(const char* path) {
    HFile entry;
    entry.SetPath(path);
    return entry.Exists(kExistsOfflineCountsAsPresent) != 0;
}

// The pieces in which the database is compared with what the run could
// have left there.
constexpr std::uint32_t kCompareBufferSize = 3 * kJournalReadPieceSize;

// The finding for a sealed journal of the user's: is the file the
// original, the result, one the run could have left, or another book?
// The file's identity is a hint: content decides where the journal
// recorded what the run writes.
JournalFinding FindingForTheFile(HFile& database, HFile& journal, const FoundJournal& found) {
    const bool sameFile = SameFile(found.identity, database.Identity());
    switch (StageOf(database, found.seal)) {
        case FileStage::Original:
            return JournalFinding::Original;
        case FileStage::Result:
            return JournalFinding::Result;
        case FileStage::InBetween:
            break;
    }
    if (found.seal.pieceCount == 0) {
        // Nothing tells the run's bytes but the identity (a journal written
        // before the pieces were recorded).
        return sameFile ? JournalFinding::InBetween : JournalFinding::OtherFile;
    }
    std::uint8_t buffer[kCompareBufferSize];
    return JournalFileIsTheRuns(database, journal, found, buffer, sizeof buffer)
               ? JournalFinding::InBetween
               : JournalFinding::OtherFile;
}

}  // namespace

JournalExamination ExamineJournal(const char* journalPath, JournalAccess access, HFile* database,
                                  HFile& journal) {
    JournalExamination exam;
    journal.SetPath(journalPath);
    if (!journal.Exists(kExistsOfflineCountsAsPresent)) return exam;  // none there
    const bool recovering = access == JournalAccess::ToRecover;
    // Never through a link planted at the name, never anything but a file.
    const std::uint32_t error = journal.OpenWith(
        recovering ? kFileAccessRead | kFileAccessWrite : kFileAccessRead,
        recovering ? 0 : kFileShareRead | kFileShareWrite, kFileOpenExistingNoLink);
    if (error != 0) {
        // Gone meanwhile: there is none. Held by a preparation running now:
        // what the journal of a live run holds changes as it runs.
        if (!IsMissing(error)) {
            exam.finding = !recovering && error == kFileErrorSharingViolation
                               ? JournalFinding::InUse
                               : JournalFinding::Unreadable;
            exam.openError = error;
        }
        return exam;
    }
    // The user's key, to tell the user's journals from any other; looking
    // makes none, and without one no sealed journal is the user's.
    HashKey key;
    std::uint32_t keyError = 0;
    const bool keyed = GetUserKey(&key, &keyError, recovering);
    exam.contents = ReadJournal(journal, keyed ? &key : nullptr);
    const FoundJournal& found = exam.contents;
    if (found.form == JournalForm::NotAJournal) {
        exam.finding = JournalFinding::NotAJournal;
    } else if (!journal.IsPrivate()) {
        // Nobody may plant a journal to have bytes of their choosing written
        // into someone's book, or files of theirs removed.
        exam.finding = JournalFinding::NotOwn;
    } else if (found.form == JournalForm::CutOff) {
        // Cut off before its preamble was whole: it names nothing, and was
        // made before the database was touched.
        exam.finding = JournalFinding::CutOff;
    } else if (found.owner == JournalOwner::Foreign ||
               (found.owner == JournalOwner::Unsealed && !SystemKeepsFileOwners())) {
        // Not sealed by the user's key, or (a journal with no seal) where the
        // system keeps no owner to tell the user's from anyone's.
        exam.finding = JournalFinding::Foreign;
    } else if (found.form != JournalForm::Sealed) {
        exam.finding = JournalFinding::CutOff;
    } else if (database == nullptr) {
        exam.finding = JournalFinding::Unreadable;
    } else {
        exam.finding = FindingForTheFile(*database, journal, found);
    }
    return exam;
}

// ---------------------------------------------------------------------------
// 3. Recovery at the next call
// ---------------------------------------------------------------------------

namespace {

// Renames the journal (closed) to the first free kept name beside it. A
// journal that cannot be kept aside stays where it is: it is never deleted.
void KeepAside(HFile& journal) {
    char path[kPathSize];
    std::memcpy(path, journal.PathText(), std::strlen(journal.PathText()) + 1);
    journal.Close();
    char kept[kPathSize];
    for (std::uint32_t n = 1; KeptJournalPath(path, n, kept); ++n) {
        if (FindEntryOf(kept)) continue;
        try {
            journal.Rename(PathFileName(kept));
            return;
        } catch (HException*) {
            // Taken meanwhile, or not ours to rename: try the next number,
            // which fails the same way when the folder refuses.
            if (FindEntryOf(kept)) continue;
            return;
        }
    }
}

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
    if (exam.finding == JournalFinding::Original || exam.finding == JournalFinding::Result) {
        // The file is what the journal guards, perhaps only in the system's
        // cache: it reaches the disk before the journal goes.
        database.Flush();
    }
    // The scratch files a journal of the user's own names are its run's,
    // whatever becomes of the journal. Only names of our own scratch files
    // are taken; one that is gone already, or cannot be removed, does not
    // stop the preparation.
    if (RemovesTheJournal(exam.finding) || exam.finding == JournalFinding::OtherFile) {
        for (const char* name : exam.contents.scratch) RemoveScratchFile(name);
    }
    if (RemovesTheJournal(exam.finding)) journal.DeleteUnlessGone();
    if (KeepsItAside(exam.finding)) KeepAside(journal);
}

}  // namespace

HStatus RecoverFromJournals(HFile& database) {
    char path[kPathSize];
    try {
        for (JournalPlace place : kJournalPlaceOrder) {
            if (JournalPathAt(place, database.PathText(), path)) RecoverFrom(database, path);
        }
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    return HERR_OK;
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
    for (std::uint32_t i = 0; i < kJournalPlaces; ++i) {
        Look(path, JournalPathAt(kJournalPlaceOrder[i], databasePath, path), opened, &looks[i]);
    }
    database.Close();
}

// ---------------------------------------------------------------------------
// 5. Journals kept aside
// ---------------------------------------------------------------------------

namespace {

// Keeps above this many of one name are not looked for: nobody keeps so
// many, and `show` must not search for ever.
constexpr std::uint32_t kKeptLookLimit = 99;

// The places a kept journal of `databasePath` may be in, as journal paths.
std::uint32_t KeptPlaces(const char* databasePath, char places[2][kPathSize]) {
    std::uint32_t count = 0;
    if (JournalPathBeside(databasePath, places[count])) ++count;
    if (JournalPathAside(databasePath, places[count])) ++count;
    return count;
}

// The n-th kept journal, found in whichever place holds it.
bool FindKept(const char* databasePath, std::uint32_t number, char* keptPath) {
    char places[2][kPathSize];
    const std::uint32_t count = KeptPlaces(databasePath, places);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (KeptJournalPath(places[i], number, keptPath) && FindEntryOf(keptPath)) return true;
    }
    keptPath[0] = 0;
    return false;
}

KeptJournal ReadKept(const char* keptPath, std::uint32_t number, HFile& journal,
                     std::uint32_t access) {
    KeptJournal kept;
    std::memcpy(kept.path, keptPath, std::strlen(keptPath) + 1);
    kept.number = number;
    journal.SetPath(keptPath);
    if (journal.OpenWith(access, access == kFileAccessRead ? kFileShareRead : 0,
                         kFileOpenExistingNoLink) != 0) {
        return kept;
    }
    try {
        HashKey key;
        std::uint32_t keyError = 0;
        const bool keyed = GetUserKey(&key, &keyError, false);
        const FoundJournal found =
            ReadJournal(journal, keyed ? &key : nullptr, JournalTrust::AnyMaker);
        kept.readable = true;
        kept.form = found.form;
        kept.owner = found.owner;
        kept.layout = found.layout;
        kept.seal = found.seal;
    } catch (HException*) {
        kept.readable = false;
    }
    return kept;
}

}  // namespace

std::uint32_t ListKeptJournals(const char* databasePath,
                               void (*visit)(void* context, const KeptJournal& kept),
                               void* context) {
    std::uint32_t found = 0;
    char keptPath[kPathSize];
    for (std::uint32_t n = 1; n <= kKeptLookLimit; ++n) {
        if (!FindKept(databasePath, n, keptPath)) continue;
        HFile journal;
        const KeptJournal kept = ReadKept(keptPath, n, journal, kFileAccessRead);
        journal.Close();
        visit(context, kept);
        ++found;
    }
    return found;
}

HStatus ApplyKeptJournal(const char* databasePath, std::uint32_t number) {
    char keptPath[kPathSize];
    if (!FindKept(databasePath, number, keptPath)) return HERR_FROM_OS(kFileErrorNotFound);
    HFile database;
    database.SetPath(databasePath);
    HFile journal;
    HStatus status = HERR_OK;
    try {
        database.Open(kOpenReadWriteExclusive);
        const KeptJournal kept =
            ReadKept(keptPath, number, journal, kFileAccessRead | kFileAccessWrite);
        if (!kept.readable || kept.form != JournalForm::Sealed) {
            status = kept.readable ? HERR_BAD_DATABASE : HERR_FROM_OS(kFileErrorAccessDenied);
        } else {
            PutOriginalBack(database, journal, kept.seal);
            journal.DeleteUnlessGone();
        }
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    journal.Close();
    database.Close();
    return status;
}

HStatus DiscardKeptJournal(const char* databasePath, std::uint32_t number) {
    char keptPath[kPathSize];
    if (!FindKept(databasePath, number, keptPath)) return HERR_FROM_OS(kFileErrorNotFound);
    HFile journal;
    journal.SetPath(keptPath);
    try {
        journal.DeleteUnlessGone();
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    return HERR_OK;
}
