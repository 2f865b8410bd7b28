// journal/JournalPlaces.cpp -- where a journal lives and where a kept one
// is kept (see the header).
#include "journal/JournalPlaces.h"

#include <cstdio>
#include <cstring>

#include "file/PathParts.h"
#include "file/Scratch.h"
#include "journal/Checksum.h"
#include "journal/UserKey.h"

namespace {

// The kind letter of the first layout's journal in the temporary folder:
// "$QKJ" + 16 hex digits + ".TMP".
constexpr char kTempJournalKind = 'J';
// A journal's name in the user's private folder: "journal-" + 16 hex digits.
constexpr char kAsideJournalPrefix[] = "journal-";

// Highest four bits first, and leading zeros are kept, so each value gives exactly 16 digits: 0x1F
// becomes "000000000000001F". `out` needs 17 bytes, the last for the terminator.
void WriteHex64(std::uint64_t value, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) out[i] = kDigits[(value >> (60 - 4 * i)) & 0xF];
    out[16] = 0;
}

}  // namespace

bool JournalPathAt(JournalPlace place, const char* databasePath, char* journalPath) {
    switch (place) {
        case JournalPlace::Beside:
            return JournalPathBeside(databasePath, journalPath);
        case JournalPlace::Aside:
            return JournalPathAside(databasePath, journalPath);
        case JournalPlace::InTemp:
            return JournalPathInTemp(databasePath, journalPath);
    }
    // Reached only by a value outside the enumeration; the caller still gets an empty path.
    journalPath[0] = 0;
    return false;
}

bool JournalPathBeside(const char* databasePath, char* journalPath) {
    // Cleared before `databasePath` is read, so the two must not be the same buffer.
    journalPath[0] = 0;
    const std::size_t length = std::strlen(databasePath);
    // The suffix's sizeof is 9, its terminator included, so a path of kPathSize - 9 bytes just
    // fits; the second copy below then ends the string as well.
    if (length == 0 || length + sizeof kJournalSuffix > kPathSize) return false;
    std::memcpy(journalPath, databasePath, length);
    std::memcpy(journalPath + length, kJournalSuffix, sizeof kJournalSuffix);
    return true;
}

bool JournalPathAside(const char* databasePath, char* journalPath) {
    return JournalPlaceAside(databasePath, journalPath) == HERR_OK;
}

HStatus JournalFolderAside(char* folder) {
    std::uint32_t error = 0;
    return GetUserStateFolder(folder, &error) ? HERR_OK : HERR_FROM_OS(error);
}

HStatus JournalPlaceAside(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    if (databasePath[0] == 0) return HERR_FROM_OS(kFileErrorPathNotFound);
    // One spelling for every spelling of the path: resolved, and folded
    // where the file system folds case.
    char canonical[kPathSize];
    std::uint32_t error = 0;
    // Must come before the checksum: the name depends on each byte of the path, so two spellings
    // of one file would otherwise lead to two journals.
    if (!CanonicalPathOf(databasePath, canonical, &error)) return HERR_FROM_OS(error);
    char folder[kPathSize];
    const HStatus lookup = JournalFolderAside(folder);
    if (lookup != HERR_OK) return lookup;
    // 8 letters of prefix, 16 digits and the terminator, which the prefix's sizeof already counts.
    char name[sizeof kAsideJournalPrefix + 16];
    std::memcpy(name, kAsideJournalPrefix, sizeof kAsideJournalPrefix - 1);
    WriteHex64(ChecksumOf(canonical, std::uint32_t(std::strlen(canonical))).value,
               name + sizeof kAsideJournalPrefix - 1);
    // Nothing is put between folder and name, so the folder must come with its separator at the
    // end. `journalPath` is still empty when this fails.
    if (std::strlen(folder) + std::strlen(name) >= kPathSize) {
        return HERR_FROM_OS(kFileErrorNameTooLong);
    }
    std::strcpy(journalPath, folder);
    std::strcat(journalPath, name);
    return HERR_OK;
}

bool JournalPathInTemp(const char* databasePath, char* journalPath) {
    journalPath[0] = 0;
    if (databasePath[0] == 0) return false;
    // The first layout's name: both separators the same, and where letters
    // of either case name the same file, not their case.
    char spelled[kPathSize];
    std::size_t n = 0;
    // A path too long for the buffer is cut at kPathSize - 1 bytes. `spelled` gets no terminator;
    // the checksum goes by `n`.
    for (; databasePath[n] != 0 && n + 1 < kPathSize; ++n) {
        char c = databasePath[n];
        if (c == '/') c = '\\';
        // Where case is ignored, "c:/Books/a.pdb" is hashed as "C:\BOOKS\A.PDB". Any change to
        // this spelling changes the derived name, and journals already in the folder would no
        // longer be found.
        if (ScratchNamesIgnoreCase() && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        spelled[n] = c;
    }
    const std::uint64_t derived = ChecksumOf(spelled, std::uint32_t(n)).value;
    return NamedScratchPath(kTempJournalKind, derived, journalPath) == HERR_OK;
}

bool KeptScratchPath(const char* keptPath, std::uint32_t i, char* scratchPath) {
    const int length = std::snprintf(scratchPath, kPathSize, "%s%s%u", keptPath, kKeptScratchMark,
                                     unsigned(i + 1));
    // snprintf returns the length the whole text needs, so a value of kPathSize or more means the
    // name was cut; a cut name could be another file's and is cleared.
    if (length <= 0 || std::size_t(length) >= kPathSize) {
        scratchPath[0] = 0;
        return false;
    }
    return true;
}

bool KeptJournalPath(const char* journalPath, std::uint32_t n, char* keptPath) {
    char number[16];
    std::snprintf(number, sizeof number, "%u", unsigned(n));
    const std::size_t length = std::strlen(journalPath);
    // 0 is refused because FirstFreeKeptNumber returns it for "none free".
    if (n == 0 || n > kMaxKeptNumber ||
        length + sizeof kKeptJournalMark - 1 + std::strlen(number) >= kPathSize) {
        keptPath[0] = 0;
        return false;
    }
    std::strcpy(keptPath, journalPath);
    std::strcat(keptPath, kKeptJournalMark);
    std::strcat(keptPath, number);
    return true;
}

namespace {

// A kept name's number: the digits behind the mark, with no leading zero.
void NoteKeptNumber(void* context, const char* digits) {
    KeptNumbers* kept = static_cast<KeptNumbers*>(context);
    std::uint32_t n = 0;
    // KeptJournalPath never writes a leading zero, so a number read from "007" would lead back to
    // the name with "7", another file.
    if (*digits == '0') return;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        n = n * 10 + std::uint32_t(*digits - '0');
        // Tested at each digit, so a long run of digits can neither overflow `n` nor index past
        // `held`: "1000" stops at its fourth digit.
        if (n > kMaxKeptNumber) return;
    }
    // Text behind the digits rules a name out, so "1.scratch-1", a scratch file kept beside
    // journal 1, does not count as a journal. The `held` test keeps `count` equal to the number of
    // flags set.
    if (*digits != 0 || n == 0 || kept->held[n]) return;
    kept->held[n] = true;
    ++kept->count;
}

}  // namespace

std::uint32_t ListKeptNumbers(const char* journalPath, KeptNumbers* kept) {
    *kept = KeptNumbers();
    // `kept` comes back to NoteKeptNumber as its untyped context, so its type must match the cast
    // there.
    return ListNamesAfter(journalPath, kKeptJournalMark, NoteKeptNumber, kept);
}

void ListKeptNumbersOfBook(const char* databasePath, KeptNumbers* kept, bool writePlacesOnly) {
    *kept = KeptNumbers();
    char place[kPathSize];
    // Takes the first entries of kJournalPlaceOrder, so the places written to must stand before
    // the temporary folder in it.
    const std::uint32_t places = writePlacesOnly ? kJournalWritePlaces : kJournalPlaces;
    for (std::uint32_t i = 0; i < places; ++i) {
        const JournalPlace where = kJournalPlaceOrder[i];
        if (!JournalPathAt(where, databasePath, place)) continue;
        // A set of its own for each place, since ListKeptNumbers resets the one it is given and
        // would wipe the numbers gathered so far.
        KeptNumbers atPlace;
        ListKeptNumbers(place, &atPlace);
        for (std::uint32_t n = 1; n <= kMaxKeptNumber; ++n) {
            // With 1 and 2 kept at one place and 2 and 3 at the next, `held` has 1 to 3 and
            // `count` is 3, not 4.
            if (!atPlace.held[n] || kept->held[n]) continue;
            kept->held[n] = true;
            ++kept->count;
        }
    }
}
