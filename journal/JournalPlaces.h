// journal/JournalPlaces.h -- where a journal lives, and where a journal the
// next call may not apply is kept aside.
//
// Where a journal lives: beside the database, as the database's name with
// kJournalSuffix added (never a name a host would send as a database);
// where that folder cannot take it (read-only, a name of 260 bytes or more,
// a file of that name that is not ours), in the user's private durable
// folder (file/UserKey.h) as "journal-" + 16 hex digits derived from the
// database's canonical path, so that every spelling of the path finds it.
// The next call looks in both, and in the temporary folder where the first
// layout's build put its journals ("$QKJ" + 16 hex digits + ".TMP").
//
// A journal that the next call may not apply -- one that is not the user's
// own, or whose file is another book -- is kept aside: renamed to its own
// name + kKeptJournalMark + a number ("book.pdb-journal.kept-1"), unique
// per keep and never a name a host sends; only the user's explicit word
// (`pdbprep recover`) applies or discards it.
#ifndef MORVATCH_JOURNAL_JOURNALPLACES_H
#define MORVATCH_JOURNAL_JOURNALPLACES_H

#include <cstdint>

#include "file/HFile.h"

constexpr char kJournalSuffix[] = "-journal";
constexpr char kKeptJournalMark[] = ".kept-";
constexpr char kKeptScratchMark[] = ".scratch-";

// The journal's places, in the order the next call looks in them.
enum class JournalPlace {
    Beside,  // beside the database
    Aside,   // the user's private folder
    InTemp,  // the temporary folder, where the first layout's build put it
};
constexpr std::uint32_t kJournalPlaces = 3;
constexpr JournalPlace kJournalPlaceOrder[kJournalPlaces] = {
    JournalPlace::Beside, JournalPlace::Aside, JournalPlace::InTemp};
// The places this build writes a journal in (the temporary folder is only
// looked in), where a journal it keeps aside itself stays.
constexpr std::uint32_t kJournalWritePlaces = 2;

// The journal's path at `place` for the database at `databasePath`; false
// when that place cannot hold one (the name would reach kPathSize bytes, or
// there is no such folder).
bool JournalPathAt(JournalPlace place, const char* databasePath, char* journalPath);

// The same, place by place.
bool JournalPathBeside(const char* databasePath, char* journalPath);
bool JournalPathAside(const char* databasePath, char* journalPath);
// The second, with why it cannot hold one: 0, or the status of the private
// folder's lookup (the system's reason: no home, a folder others may
// change, one on a tmpfs), or HERR_FROM_OS(ERROR_FILENAME_EXCED_RANGE).
HStatus JournalPlaceAside(const char* databasePath, char* journalPath);
// The folder of the second place, the user's private folder, into `folder`
// (kPathSize bytes), and why it cannot be had: 0, or the status of its
// lookup, which a preparation fails with when the database's own folder
// takes no new file either. `folder` then names the folder refused, or is
// empty where none could be named.
HStatus JournalFolderAside(char* folder);
// Where the first layout's build put a journal that did not fit beside its
// database: in the temporary folder. Only looked in, never written.
bool JournalPathInTemp(const char* databasePath, char* journalPath);

// The name a journal at `journalPath` is kept aside under for the `n`-th
// time (n from 1 to kMaxKeptNumber); false when it would not fit a path.
constexpr std::uint32_t kMaxKeptNumber = 999;
bool KeptJournalPath(const char* journalPath, std::uint32_t n, char* keptPath);
// Where the `i`-th scratch file (from 0) of a first-layout journal moved to
// the private folder as `keptPath` is kept beside it: keptPath +
// ".scratch-" + (i + 1). false when it would not fit a path.
bool KeptScratchPath(const char* keptPath, std::uint32_t i, char* scratchPath);

// The numbers of the journals kept aside at the place of `journalPath`,
// from one listing of its folder.
struct KeptNumbers {
    bool held[kMaxKeptNumber + 1] = {};
    std::uint32_t count = 0;
};
// 0, or the system's error when the folder cannot be read (then none).
std::uint32_t ListKeptNumbers(const char* journalPath, KeptNumbers* kept);
// The numbers kept aside for the database at `databasePath` in any of the
// journal's places (a number is one book's across them all), from one
// listing of each place's folder; with `writePlacesOnly`, in the places
// this build writes journals in. A place that cannot be read adds none.
void ListKeptNumbersOfBook(const char* databasePath, KeptNumbers* kept,
                           bool writePlacesOnly = false);

#endif  // MORVATCH_JOURNAL_JOURNALPLACES_H
