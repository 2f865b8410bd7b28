// tools/inspect/DbInspect.h -- what `pdbprep show` learns of a database.
//
// InspectDatabase reads a database file with the library's own layout code
// and fills a DatabaseView: the header, the record list and, by type, the
// PalmDOC or titled-document details. It trusts nothing in the file: every
// offset and length is checked against the file's size before it is used,
// and the first thing that does not hold is named as the database's fault
// while everything that can still be read is shown.
//
// Faults are what show finds wrong, more than a send minds (a size table
// that does not match, a bookmark beyond the text). The send's own verdict
// -- whether a preparation refuses the file as damaged, and with which
// status -- comes from the same checks the preparations make (pdb/PdbView.h).
#ifndef MORVATCH_TOOLS_INSPECT_DBINSPECT_H
#define MORVATCH_TOOLS_INSPECT_DBINSPECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "error/Status.h"
#include "pdb/Bookmarks.h"

struct RecordView {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t attributes = 0;
    std::uint32_t uniqueId = 0;
    // The record lies inside the file and its length is known.
    bool readable = false;
};

struct SizeTableEntryView {
    std::uint32_t record = 0;  // text record 1..recordCount
    std::uint16_t stored = 0;  // the table's entry
    bool decoded = false;      // the record could be decoded
    std::uint32_t decodedLength = 0;
    bool matches = false;  // stored == low 16 bits of decodedLength
};

struct BookmarkView {
    std::uint32_t record = 0;
    std::string name;
    std::uint32_t position = 0;
    bool positionInText = false;
    std::string textAt;       // the text's bytes from `position` on, as stored (a few dozen)
    bool textGoesOn = false;  // the text holds more than textAt
    // The name in the text goes on past what the bookmark holds: it was cut
    // to fit the 15 bytes (or 14, before a character of two bytes).
    bool nameCut = false;
};

// What a send makes of the text's bookmarks, by the plug-in's own scan.
struct BookmarkOutlook {
    // The text is complete and declares a marker, so it was scanned.
    bool scanned = false;
    // Every bookmark the scan finds, as a send would store it (record 0).
    std::vector<BookmarkView> found;
    std::uint32_t namesCut = 0;
    // Where only some of the names that fill their field were looked up in
    // the text (a send's warning): how many fill it; namesCut is then of
    // the `namesLookedUp` looked up. 0 where every name was looked at.
    std::uint32_t namesFull = 0;
    std::uint32_t namesLookedUp = 0;
    // A send of the file as it is adds bookmark records: the first
    // `adds` of `found`.
    bool sendAdds = false;
    std::uint32_t adds = 0;
    // Bookmarks the record count has no room for (it is a signed 16-bit
    // number): those a send would leave out, or, for a book prepared
    // already, those its send left out.
    std::uint32_t noRoom = 0;
    // The text's end looks like a declaration but is none: why, or ""
    // (tools/inspect/NearMiss.h).
    std::string lookalike;
    // What a send of the book as it is adds besides bookmarks, as the
    // reader decides it (pdb/PalmDocReader.h): a size table of so many
    // entries, and whether it scans the text for bookmarks at all.
    bool addsTable = false;
    std::uint32_t tableEntries = 0;
    bool scansBookmarks = false;
};

struct PalmDocView {
    bool headerRead = false;  // record 0 held the 16-byte header
    std::uint16_t compression = 0;
    std::uint8_t byte3 = 0;
    std::uint32_t textLength = 0;
    std::int32_t recordCount = 0;  // signed, as the preparation reads it
    std::uint16_t recordSize = 0;
    std::uint32_t currentPosition = 0;

    bool tablePresent = false;  // record 0 longer than 16 bytes
    std::uint32_t tableEntriesStored = 0;
    bool tableMatches = false;  // every entry present and matching
    std::vector<SizeTableEntryView> table;

    std::vector<std::uint32_t> decodedLengths;  // of text records 1, 2, ...
    bool textComplete = false;                  // every text record decoded
    std::uint32_t textSize = 0;

    bool markerDeclared = false;
    MarkerDeclaration markerDeclaration = MarkerDeclaration::None;  // why none, when none
    std::string marker;
    std::uint32_t markerFromEnd = kNoDeclaration;  // where it stands, from the text's end

    std::vector<BookmarkView> bookmarks;
    std::vector<std::uint32_t> otherRecords;  // extra records that are no bookmarks
    BookmarkOutlook outlook;
};

struct TitledView {
    bool record0Read = false;
    std::string titleRecord0;
    bool appInfoPresent = false;  // appInfoID above 32
    std::uint32_t appInfoLengthWord = 0;
    std::uint32_t appInfoBytes = 0;  // bytes the update would read and write
    bool appInfoTitlePresent = false;
    std::string titleAppInfo;
    bool flagPresent = false;
    std::uint16_t flagWord = 0;
};

// Whether a send leaves the book as it is, by what the reader decided
// (BookmarkOutlook): it adds no table and no bookmarks.
inline bool SendLeavesAsIs(const PalmDocView& doc) {
    return !doc.outlook.addsTable && doc.tablePresent && !doc.outlook.sendAdds;
}

enum class DatabaseKind { Other, PalmDoc, Titled };

struct DatabaseView {
    std::string path;
    std::uint32_t fileSize = 0;
    bool headerComplete = false;
    std::string name;
    std::string type;  // four characters as stored
    std::string creator;
    std::uint16_t attributes = 0;
    std::uint16_t version = 0;
    std::uint32_t appInfoId = 0;
    std::uint32_t sortInfoId = 0;
    std::int32_t numRecords = 0;  // signed, as the preparation reads it
    std::uint32_t recordEntriesInFile = 0;
    std::vector<RecordView> records;

    DatabaseKind kind = DatabaseKind::Other;
    PalmDocView doc;
    TitledView titled;

    // In the order found; the first is the database's fault.
    std::vector<std::string> faults;

    // What a send does about the layout: refuses it with `refusal` (for the
    // reason `damage` names), or not (refusal 0; damage "sound", or the
    // first fault where a send leaves a faulty file alone).
    HStatus refusal = 0;
    std::string damage = "sound";
};

// Fills `view` from the file at `path`. Returns 0 when the file could be
// read (faults of the database itself are in view.faults), or the status of
// the file operation that failed (the file cannot be opened, say).
HStatus InspectDatabase(const std::string& path, DatabaseView* view);

#endif  // MORVATCH_TOOLS_INSPECT_DBINSPECT_H
