// tools/inspect/JournalWords.cpp -- what `pdbprep show` says of a journal it found.
//
// The next send's action is worded from the same predicates recovery acts
// on (file/JournalRecovery.h), so the two cannot part.
#include "toolkit/JournalWords.h"

// Turns journal findings and place numbers into fixed English text for display and for programs.
// Two switches give a finding as a phrase for people or as a single word for programs, a chain of
// predicate tests words what the next send does about it, and a table names the places. The
// functions share no state and can be called in any order. What they return points at string
// literals, so callers neither free nor change it. A value that no case covers comes back from the
// switches as "?" and not as null.
const char* JournalFindingText(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::None:
            return "none";
        case JournalFinding::NotAJournal:
            return "a file of the journal's name that is not a journal";
        case JournalFinding::NotOwn:
            return "a file of the journal's name that is not the user's to use (another user's, "
                   "one others may write, or a link)";
        case JournalFinding::Foreign:
            return "a journal that the user's key did not seal (another user's, the other "
                   "build's, or one made before the key was lost)";
        case JournalFinding::Unreadable:
            return "a journal that cannot be read now";
        case JournalFinding::InUse:
            return "the journal of a preparation running now";
        case JournalFinding::CutOff:
            return "an interrupted preparation that stopped before the file was written";
        case JournalFinding::OtherFile:
            return "a journal of another book than the file now here (it was replaced)";
        case JournalFinding::Original:
            return "an interrupted preparation; the file is still the original";
        case JournalFinding::Result:
            return "an interrupted preparation; the file is already prepared";
        case JournalFinding::InBetween:
            return "an interrupted preparation; the file is neither the original nor the prepared "
                   "one";
    }
    return "?";
}

const char* JournalFindingName(JournalFinding finding) {
    switch (finding) {
        case JournalFinding::None:
            return "none";
        case JournalFinding::NotAJournal:
            return "not-a-journal";
        case JournalFinding::NotOwn:
            return "not-own";
        case JournalFinding::Foreign:
            return "foreign";
        case JournalFinding::Unreadable:
            return "unreadable";
        case JournalFinding::InUse:
            return "in-use";
        case JournalFinding::CutOff:
            return "cut-off";
        case JournalFinding::OtherFile:
            return "other-file";
        case JournalFinding::Original:
            return "original";
        case JournalFinding::Result:
            return "result";
        case JournalFinding::InBetween:
            return "in-between";
    }
    return "?";
}

// Null means there is no journal to act on, so a caller must test for it before printing. The
// tests run from top to bottom and the first match decides the words.
const char* JournalNextSendText(JournalFinding finding) {
    if (finding == JournalFinding::None) return nullptr;
    if (PutsTheOriginalBack(finding)) return "puts the original back, then prepares it";
    if (RemovesTheJournal(finding)) {
        // Result is worded apart because the file is already prepared: once the journal is gone,
        // nothing is left to do.
        return finding == JournalFinding::Result ? "removes it; the file stays as it is"
                                                 : "removes it, then prepares the file";
    }
    if (finding == JournalFinding::Unreadable) return "tries it again";
    if (finding == JournalFinding::InUse) {
        return "is refused while that preparation holds the file, which it finishes";
    }
    if (KeepsItAside(finding)) {
        return "keeps it aside, never applied, and prepares the file as usual";
    }
    // Whatever no test above claims ends here, so a newly added finding would silently get these
    // words unless a predicate or a test covers it.
    return "leaves it alone and prepares the file as usual";
}

const char* JournalPlaceText(std::uint32_t place) {
    // Indexed directly by place number, so the strings must stay in JournalPlace's order. If
    // kJournalPlaces grew without a new string here, the extra entry would be null and still pass
    // the bounds check below.
    static const char* const kPlaceNames[kJournalPlaces] = {
        "beside the file", "in the user's private folder", "in the temporary folder"};
    return place < kJournalPlaces ? kPlaceNames[place] : "?";
}
