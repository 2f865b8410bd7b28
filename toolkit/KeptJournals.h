// toolkit/KeptJournals.h -- the journals kept aside for a book, listed,
// applied and discarded on the user's word (`pdbprep recover`, `show`).
//
// A journal a send may not apply is kept aside as `<journal>.kept-<n>`,
// never deleted (journal/JournalRecovery.h). Each is described by the same
// examination a send makes of a journal it finds: whose it is, whether it
// is whole, and what the file now there is against it, by the content test.
// Applying one never costs the file: when the file is not what the
// journal's run could have left, it is refused, or (on the user's word)
// the file is first saved beside it (journal/SavedCopy.h).
#ifndef MORVATCH_TOOLKIT_KEPTJOURNALS_H
#define MORVATCH_TOOLKIT_KEPTJOURNALS_H

#include <cstdint>

#include "error/Status.h"
#include "journal/JournalRecovery.h"

// The file now at the book's path, against a kept journal's seal.
enum class KeptFileFit {
    Unknown,    // the journal is not whole, or the file could not be read
    NoFile,     // there is no file at the path
    Original,   // the file is the journal's original
    Result,     // the file is what the journal's run makes of it
    RunsFile,   // the file is what the run could have left (neither)
    OtherBook,  // the file is none of those: applying would replace it
};

// What a kept journal holds, as far as it can be read, and the file against
// it.
struct KeptJournal {
    char path[kPathSize] = {};
    std::uint32_t number = 0;  // the n of its name
    bool readable = false;     // opened and read
    JournalForm form = JournalForm::NotAJournal;
    JournalOwner owner = JournalOwner::Unsealed;
    std::uint32_t layout = 0;
    JournalSeal seal;  // when sealed
    KeptFileFit fit = KeptFileFit::Unknown;
    std::uint32_t fileSize = 0;  // the file's, when it could be read
};

// Can the original be put back without losing the file now there?
inline bool ApplyingKeepsTheFile(KeptFileFit fit) {
    return fit == KeptFileFit::Original || fit == KeptFileFit::Result ||
           fit == KeptFileFit::RunsFile || fit == KeptFileFit::NoFile;
}

// Calls `visit` for each journal kept aside for `databasePath`, in any of
// the journal's places and whatever its number (each place's folder is
// listed once), lowest number first; answers how many.
std::uint32_t ListKeptJournals(const char* databasePath,
                               void (*visit)(void* context, const KeptJournal& kept),
                               void* context);

// Examines the kept journal numbered `number` as ListKeptJournals does.
// false when there is none of that number.
bool ExamineKeptJournal(const char* databasePath, std::uint32_t number, KeptJournal* kept);

// What the user's word allows when the file is not what the run could have
// left: nothing, or the file saved beside it first.
enum class ApplyRule { KeepTheFile, SaveTheFileFirst };

// How applying a kept journal ended.
enum class KeptOutcome {
    Applied,      // the original is back and the journal gone
    NoSuch,       // no kept journal of that number
    NotWhole,     // it is not a whole journal, or cannot be read: nothing to put back
    FileRefused,  // the file is another book and the rule keeps it: nothing written
    Failed,       // `status` says why; everything left as it was
};

struct KeptApplication {
    KeptOutcome outcome = KeptOutcome::Failed;
    HStatus status = HERR_OK;        // for Failed
    KeptJournal kept;                // the journal and the file as found
    char savedPath[kPathSize] = {};  // where the file was saved first, or ""
};

// On the user's explicit word: puts back into the database the original
// that the kept journal numbered `number` holds (its checksums must hold;
// whose it is no longer matters), then removes that journal. The file is
// examined first, held without sharing: when it is not the original, the
// result or what the run could have left, `rule` decides (refused with
// nothing written, or saved beside it and then applied).
KeptApplication ApplyKeptJournal(const char* databasePath, std::uint32_t number, ApplyRule rule);

// Removes the kept journal numbered `number`. 0, or the failure's status.
HStatus DiscardKeptJournal(const char* databasePath, std::uint32_t number);

#endif  // MORVATCH_TOOLKIT_KEPTJOURNALS_H
