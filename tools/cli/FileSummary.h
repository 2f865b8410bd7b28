// tools/cli/FileSummary.h -- what a file holds before and after a send, and the dry run's copy.
//
// What a send did is read off the file, not guessed from the status: its
// size and the parts a preparation can change, before and after, with the
// look for a journal on either side, tell "prepared" from "already prepared"
// and "unchanged", and the layout read afterwards gives a PalmDOC book's
// counts and what its warnings need (the last text records, the records at
// bookmarks whose names fill their field). None of it reads a book through.
#ifndef MORVATCH_TOOLS_CLI_FILESUMMARY_H
#define MORVATCH_TOOLS_CLI_FILESUMMARY_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "error/Status.h"
#include "journal/Checksum.h"
#include "pdb/PdbLayout.h"
#include "pdb/PdbView.h"

// What a prepared PalmDOC book holds, read off its layout: the size table's
// entries and the bookmark records after its text. Decoding the text again
// would double the cost of a send and tell nothing more.
struct BookCounts {
    Damage damage = Damage::None;  // what the layout shows; None when sound
    std::uint32_t tableEntries = 0;
    std::uint32_t bookmarks = 0;
    // Bookmarks whose names fill their field, or all but its last byte:
    // names that may have been cut to fit; and of them, those the text goes
    // on past, names that were cut.
    std::uint32_t fullNames = 0;
    std::uint32_t namesCut = 0;  // among the first namesLookedUp of them
    std::uint32_t namesLookedUp = 0;
    // The record list is as long as a database's can be.
    bool listFull = false;
    // A send scans the text for bookmarks (no records after it).
    bool scansBookmarks = false;
    // For a book with no bookmarks that a send scans, what the last text
    // records say: whether they declare a marker, and a near miss
    // (tools/inspect/NearMiss.h).
    bool markerDeclared = false;
    std::string nearMiss;
};

// A file at one moment, read with the sharing the plug-in's header probe
// asks for; `status` is the failure when it could not be read. `parts` sums
// the bytes a preparation can change without changing the size: the header,
// the record list, record 0 and a titled document's block, as far as the
// file holds them.
struct FileSummary {
    HStatus status = 0;
    std::uint8_t header[kPdbHeaderSize] = {};  // a short file's missing bytes are zero
    std::uint32_t size = 0;                    // kSizeBeyondReach from 4 GB on
    Checksum parts;
    BookCounts counts;  // of a PalmDOC book, when asked for

    bool Read() const { return status == 0; }

    // The database type as the dispatcher reads it, from bytes 60 to 63.
    std::uint32_t Type() const {
        PdbView view;
        view.header = header;
        return view.Type();
    }

    // The database name: the header's first 32 bytes up to their terminator.
    std::string Name() const {
        const std::uint8_t* name = header + kPdbNameOffset;
        const std::uint8_t* end = std::find(name, name + kPdbNameSize, std::uint8_t(0));
        return std::string(reinterpret_cast<const char*>(name), std::size_t(end - name));
    }
};

// Reads of the file at `path` what a summary holds: its size, header and
// parts and, with `countBook`, a PalmDOC book's counts. A file that fails
// part-way gives a summary with nothing but the status.
FileSummary SummarizeFile(const std::string& path, bool countBook);

// Whether a send wrote nothing to the file, from its summaries before and
// after and whether a journal was there before it or stayed after it (see
// FileSummary.cpp for why these are enough).
bool SendLeftUnchanged(const FileSummary& before, const FileSummary& after, bool journalBefore,
                       bool journalAfter);

// Opening the file as a preparation does, for reading and writing with no
// sharing, and closing it again at once: 0, or why it cannot be had.
HStatus CheckWritable(const std::string& path);

// A copy of the file at `path` under a fresh name in the temporary folder,
// for the dry run. Returns 0 with the copy's path, or the status of the
// failure (and then no copy is left).
HStatus MakeDryRunCopy(const std::string& path, std::string* copy);

// Removes a dry run's copy. 0, or the status of why it could not be (the
// caller says so: the copy is the user's to remove then).
HStatus RemoveCopy(const std::string& copy);

#endif  // MORVATCH_TOOLS_CLI_FILESUMMARY_H
