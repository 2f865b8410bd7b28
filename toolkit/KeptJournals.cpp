// toolkit/KeptJournals.cpp -- the journals kept aside for a book (see the
// header).
//
// Divisions:
//   1. Finding them: one listing of each place
//   2. What each holds, and the file against it
//   3. Applying and discarding
#include "toolkit/KeptJournals.h"

#include <cstring>
#include <string>
#include <vector>

#include "error/HException.h"
#include "journal/PreparationSession.h"
#include "journal/SavedCopy.h"
#include "journal/UserKey.h"

// ---------------------------------------------------------------------------
// 1. Finding them
// ---------------------------------------------------------------------------

namespace {

struct KeptName {
    std::uint32_t number = 0;
    std::string path;
};

// Every kept journal of `databasePath`, lowest number first, from one
// listing of each place. A number names one kept journal of the book: where
// two places hold it, the first in the places' order.
std::vector<KeptName> KeptNamesOf(const char* databasePath) {
    KeptNumbers kept[kJournalPlaces];
    char places[kJournalPlaces][kPathSize];
    for (std::uint32_t i = 0; i < kJournalPlaces; ++i) {
        // A folder that cannot be listed holds nothing this user can apply.
        if (!JournalPathAt(kJournalPlaceOrder[i], databasePath, places[i]) ||
            ListKeptNumbers(places[i], &kept[i]) != 0) {
            kept[i] = KeptNumbers();
        }
    }
    std::vector<KeptName> found;
    char keptPath[kPathSize];
    for (std::uint32_t n = 1; n <= kMaxKeptNumber; ++n) {
        for (std::uint32_t i = 0; i < kJournalPlaces; ++i) {
            if (!kept[i].held[n] || !KeptJournalPath(places[i], n, keptPath)) continue;
            found.push_back(KeptName{n, keptPath});
            break;
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// 2. What each holds, and the file against it
// ---------------------------------------------------------------------------

// The file against a whole journal, by the examination a send makes.
KeptFileFit FitOf(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::Original:
            return KeptFileFit::Original;
        case JournalFinding::Result:
            return KeptFileFit::Result;
        case JournalFinding::InBetween:
            return KeptFileFit::RunsFile;
        default:
            break;
    }
    return KeptFileFit::OtherBook;
}

// Reads the kept journal at `keptPath` (opened as `journal` with `access`)
// and, when it is whole, the file `database` (open, or null when there is
// none or it cannot be read) against it.
KeptJournal ReadKept(const KeptName& name, HFile& journal, std::uint32_t access, HFile* database,
                     bool fileIsMissing) {
    KeptJournal kept;
    std::memcpy(kept.path, name.path.c_str(), name.path.size() + 1);
    kept.number = name.number;
    journal.SetPath(kept.path);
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
        if (found.form != JournalForm::Sealed) return kept;
        if (database == nullptr) {
            kept.fit = fileIsMissing ? KeptFileFit::NoFile : KeptFileFit::Unknown;
            return kept;
        }
        kept.fileSize = database->GetSize();
        kept.fit = FitOf(FindingForTheFile(*database, journal, found));
    } catch (HException*) {
        // A read that failed part way tells nothing of the file.
        if (kept.form != JournalForm::Sealed) kept.readable = false;
        kept.fit = KeptFileFit::Unknown;
    }
    return kept;
}

bool IsMissing(std::uint32_t error) {
    return error == kFileErrorNotFound || error == kFileErrorPathNotFound;
}

KeptJournal LookAtKept(const char* databasePath, const KeptName& name) {
    // Shared for reading, as `show` looks: nothing is written.
    HFile database;
    database.SetPath(databasePath);
    const std::uint32_t error =
        database.OpenWith(kFileAccessRead, kFileShareRead | kFileShareWrite, kFileOpenExisting);
    const bool opened = error == 0;
    const bool missing = IsMissing(error);
    HFile journal;
    const KeptJournal kept =
        ReadKept(name, journal, kFileAccessRead, opened ? &database : nullptr, missing);
    journal.Close();
    database.Close();
    return kept;
}

bool FindKept(const char* databasePath, std::uint32_t number, KeptName* name) {
    for (const KeptName& kept : KeptNamesOf(databasePath)) {
        if (kept.number != number) continue;
        *name = kept;
        return true;
    }
    return false;
}

}  // namespace

std::uint32_t ListKeptJournals(const char* databasePath,
                               void (*visit)(void* context, const KeptJournal& kept),
                               void* context) {
    std::uint32_t count = 0;
    for (const KeptName& name : KeptNamesOf(databasePath)) {
        visit(context, LookAtKept(databasePath, name));
        ++count;
    }
    return count;
}

bool ExamineKeptJournal(const char* databasePath, std::uint32_t number, KeptJournal* kept) {
    KeptName name;
    if (!FindKept(databasePath, number, &name)) return false;
    *kept = LookAtKept(databasePath, name);
    return true;
}

// ---------------------------------------------------------------------------
// 3. Applying and discarding
// ---------------------------------------------------------------------------

namespace {

// Applies the journal (open for reading and writing) to the database (open
// without sharing), as the rule allows. File failures raised.
void ApplyTo(HFile& database, HFile& journal, ApplyRule rule, KeptApplication* application) {
    const KeptJournal& kept = application->kept;
    if (!ApplyingKeepsTheFile(kept.fit)) {
        if (rule == ApplyRule::KeepTheFile || kept.fit == KeptFileFit::Unknown) {
            application->outcome = KeptOutcome::FileRefused;
            return;
        }
        const HStatus saved = SaveFileAsItIs(database, application->savedPath);
        if (saved != HERR_OK) {
            application->outcome = KeptOutcome::Failed;
            application->status = saved;
            return;
        }
    }
    PutOriginalBack(database, journal, kept.seal);
    DeleteKeptJournal(journal);
    application->outcome = KeptOutcome::Applied;
}

}  // namespace

KeptApplication ApplyKeptJournal(const char* databasePath, std::uint32_t number, ApplyRule rule) {
    KeptApplication application;
    KeptName name;
    if (!FindKept(databasePath, number, &name)) {
        application.outcome = KeptOutcome::NoSuch;
        application.status = HERR_FROM_OS(kFileErrorNotFound);
        return application;
    }
    HFile database;
    database.SetPath(databasePath);
    PreparationSession session(database);
    HFile journal;
    try {
        // Held without sharing from the look to the last write, so that
        // what was examined is what is written over.
        session.OpenWithoutRecovery();
        application.kept =
            ReadKept(name, journal, kFileAccessRead | kFileAccessWrite, &database, false);
        if (!application.kept.readable || application.kept.form != JournalForm::Sealed) {
            application.outcome = KeptOutcome::NotWhole;
        } else {
            ApplyTo(database, journal, rule, &application);
        }
    } catch (HException* record) {
        application.outcome = KeptOutcome::Failed;
        application.status = CaughtStatus(record);
    }
    journal.Close();
    const HStatus ended = session.End(HERR_OK);
    if (ended != HERR_OK && application.outcome == KeptOutcome::Applied) {
        application.outcome = KeptOutcome::Failed;
        application.status = ended;
    }
    return application;
}

HStatus DiscardKeptJournal(const char* databasePath, std::uint32_t number) {
    KeptName name;
    if (!FindKept(databasePath, number, &name)) return HERR_FROM_OS(kFileErrorNotFound);
    HFile journal;
    journal.SetPath(name.path.c_str());
    try {
        DeleteKeptJournal(journal);
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    return HERR_OK;
}
