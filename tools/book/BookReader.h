// tools/book/BookReader.h -- the text of a PalmDOC book as the device shows it, for `pdbprep text`.
//
// A reader shows records 1 to recordCount of a book, each decoded, and
// nothing after them: the records behind the text are the bookmarks and
// notes, never text. ReadBookText reads them one record at a time (memory
// does not grow with the book) and hands each record's text on as soon as
// it is decoded, so when a record is damaged, everything before it has
// already gone out, and the outcome names the record and why.
#ifndef MORVATCH_TOOLS_BOOK_BOOKREADER_H
#define MORVATCH_TOOLS_BOOK_BOOKREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error/Status.h"

// A bookmark record of the book, as stored.
struct BookmarkRecord {
    std::int32_t record = 0;  // its number in the database
    std::string name;         // device bytes up to the first zero (at most 16)
    std::uint32_t position = 0;
};

struct BookReadOutcome {
    // The file could not be opened or read: the system's status (never
    // damage). Everything else below is meaningless then, but the text
    // handed on so far stands.
    HStatus status = 0;
    // Why the file is no PalmDOC book at all (empty when it is one).
    std::string notABook;
    // The first damage met: the record it lies in (0 for the header, the
    // list and record 0) and why. `damaged` false when the text was whole.
    bool damaged = false;
    std::int32_t damagedRecord = 0;
    std::string damage;

    std::uint16_t compression = 0;
    std::int32_t textRecords = 0;  // recordCount
    std::int32_t recordsRead = 0;  // text records decoded and handed on
    std::uint64_t textBytes = 0;
    std::int32_t listCount = 0;
    // With `wantBookmarks`: every 20-byte record after the text.
    std::vector<BookmarkRecord> bookmarks;
    // Records after the text that are no bookmark records (other lengths).
    std::vector<std::int32_t> otherRecords;

    bool Whole() const { return status == 0 && notABook.empty() && !damaged; }
};

// Receives text as it is decoded, a record at a time.
using TextOutput = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

// Reads the book at `path` (UTF-8 on the command line's terms, as HFile
// takes it) and hands its text to `output`.
BookReadOutcome ReadBookText(const std::string& path, const TextOutput& output, bool wantBookmarks);

#endif  // MORVATCH_TOOLS_BOOK_BOOKREADER_H
