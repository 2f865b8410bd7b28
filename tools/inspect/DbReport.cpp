// tools/inspect/DbReport.cpp -- the text and JSON forms of `pdbprep show`.
//
// Divisions:
//   1. Status, warnings and text helpers
//   2. The text report
//   3. The JSON report
#include "tools/inspect/DbReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "error/Status.h"
#include "pdb/PalmDocLayout.h"
#include "pdb/PdbLayout.h"
#include "pdb/TitledLayout.h"
#include "platform/os.h"
#include "toolkit/JournalLook.h"
#include "toolkit/JournalWords.h"
#include "tools/run/StatusWords.h"
#include "tools/text/JsonWriter.h"
#include "tools/text/TerminalText.h"
#include "tools/text/TextFormat.h"

namespace {

// Long record lists show their first and last entries only (unless --all).
constexpr std::size_t kShortListLimit = 20;
// Head and tail together show 15 entries, fewer than the limit of 20, so a shortened list leaves
// out at least 6. Keep their sum no greater than kShortListLimit: EntryShown and EntriesOmitted
// subtract them from the count in unsigned arithmetic and rely on the limit to stay above zero.
constexpr std::size_t kShortListHead = 10;
constexpr std::size_t kShortListTail = 5;
// A file that is no database at all has a fault for nearly every entry of
// the list it seems to have; the text report names the first few.
constexpr std::size_t kShortFaultList = 5;

// A bookmark's preview: the first words of the text there, about this many
// columns of them.
constexpr std::size_t kPreviewColumns = 60;
// The bookmark table's name column: a quoted 15-byte name fits; the column
// grows for names that escaping makes wider.
constexpr std::size_t kNameColumn = 17;

#if defined(__GNUC__)
// The checker is told that the format is parameter 2 and its arguments start at 3, since `out` is
// parameter 1. A mismatch between a format and its arguments then shows up when compiling.
__attribute__((format(printf, 2, 3)))
#endif
void Append(std::string& out, const char* format, ...) {
    // The arguments go through a va_list, so nothing converts them to the types the format names.
    // That is why callers wrap integers in unsigned() or int() and pass strings by c_str(). Text
    // taken from the database goes in as an argument for %s, not as the format, so a percent sign
    // in a name is printed as it is.
    va_list args;
    va_start(args, format);
    out += FormatText(format, args);
    va_end(args);
}

// Declared apart from its definition because GCC takes an attribute in this trailing place on a
// declaration but not on a function's definition.
std::string Formatted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string Formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    return text;
}

// Whether entry i of a list of `count` is shown.
bool EntryShown(std::size_t i, std::size_t count, const ReportOptions& options) {
    // The early return also covers every count for which the subtraction on the next line could
    // wrap. With 21 entries, 0 to 9 and 16 to 20 are shown and 10 to 15 are not.
    if (options.all || count <= kShortListLimit) return true;
    return i < kShortListHead || i >= count - kShortListTail;
}

// Must agree with EntryShown: it returns how many indexes that function turns down, 21 - 10 - 5 =
// 6 for a list of 21. A result of 0 means the list is shown whole, which TextPalmDoc uses as a
// plain yes or no.
std::size_t EntriesOmitted(std::size_t count, const ReportOptions& options) {
    if (options.all || count <= kShortListLimit) return 0;
    return count - kShortListHead - kShortListTail;
}

const char* CompressionName(std::uint16_t compression) {
    switch (compression) {
        case kCompressionPlain:
            return "none";
        case kCompressionPalmDoc:
            return "PalmDOC";
        default:
            return "unknown, read as plain text";
    }
}

// The default takes DatabaseKind::Other, the kind a DatabaseView starts with, so a file whose type
// was not recognised gets this wording too.
const char* KindName(DatabaseKind kind) {
    switch (kind) {
        case DatabaseKind::PalmDoc:
            return "PalmDOC text";
        case DatabaseKind::Titled:
            return "titled document";
        default:
            return "not one the plug-in prepares";
    }
}

// Why a text that could be decoded declares no marker, in a user's words.
const char* MarkerAbsence(MarkerDeclaration declaration) {
    // The default also answers for MarkerDeclaration::None. The text report prints that wording,
    // while JsonPalmDoc tests for None first and writes null, since a text without a declaration
    // has no problem to name.
    switch (declaration) {
        case MarkerDeclaration::TooShort:
            return "a marker needs at least 2 characters";
        case MarkerDeclaration::TooLong:
            return "a marker holds at most 63 characters";
        case MarkerDeclaration::CutByLineEnd:
            return "a line end stands inside the declaration";
        default:
            return "none declared";
    }
}

bool IsPreviewSpace(std::uint32_t codePoint) {
    return codePoint == ' ' || codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
}

// The first words of a bookmark's text, on one line: line ends and TABs
// read as spaces, runs of spaces as one, other controls escaped as in any
// other text. A long text is cut after a whole word, or after a character
// where the words are long or not parted by spaces (Japanese text).
std::string Preview(const BookmarkView& bookmark, DeviceCharset charset) {
    // One pass over the decoded characters builds the line and counts terminal columns beside it.
    // Bytes and columns are kept apart because a character may take several bytes but one column,
    // or two columns.
    std::string out;
    std::size_t columns = 0;
    // A byte index into `out`, used to cut the string. lastSpaceColumn holds the same place in
    // columns and serves only to judge whether cutting there keeps enough text.
    std::size_t lastSpace = std::string::npos;  // where `out` may be cut
    std::size_t lastSpaceColumn = 0;
    bool cut = false;
    const std::vector<DeviceChar> chars = DecodeDeviceText(charset, bookmark.textAt);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const DeviceChar& c = chars[i];
        // kNoCodePoint is ruled out first so that a byte that is no character is not compared as
        // though it were a code point.
        if (c.codePoint != kNoCodePoint && IsPreviewSpace(c.codePoint)) {
            // A space is written only after something that is not a space, which drops leading
            // blanks and folds a run such as CR LF TAB into one. The place noted is the one before
            // the space, so a cut there leaves no blank at the end.
            if (!out.empty() && out.back() != ' ') {
                lastSpace = out.size();
                lastSpaceColumn = columns;
                out += ' ';
                ++columns;
            }
            // Spaces skip the width check below and can bring the count to 61. The next visible
            // character then overflows and the line is cut back to that space, so what remains
            // still fits in 60 columns.
            continue;
        }
        // A lead byte cut off by the end of what was read is no character
        // of the text: leave it out rather than show it as a stray byte.
        if (c.codePoint == kNoCodePoint && i + 1 == chars.size() && bookmark.textGoesOn) {
            cut = true;
            break;
        }
        // Each character is escaped by itself and the escaped form is measured, since a control
        // character may take several columns once it is written out. Measuring the stored bytes
        // would let such lines run past the limit.
        const std::string shown =
            TerminalDeviceText(bookmark.textAt.substr(c.offset, c.length), charset);
        const std::size_t width = TerminalWidth(shown);
        // The check comes before the character is added, so a character two columns wide that
        // would start in column 60 is left out whole rather than split.
        if (columns + width > kPreviewColumns) {
            // Going back to the last space is worth it only when more than 30 columns remain. With
            // the last space at column 52 the line ends there; with the last space at column 12,
            // the long run after it is kept up to the limit and cut after a character.
            if (lastSpace != std::string::npos && lastSpaceColumn > kPreviewColumns / 2)
                out.resize(lastSpace);
            cut = true;
            break;
        }
        out += shown;
        columns += width;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The dots are added after the trailing blanks are gone and come on top of the 60 columns.
    // They appear also when all of textAt fitted but the text itself goes on beyond it.
    if (cut || bookmark.textGoesOn) out += " ...";
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Status, warnings and text helpers
// ---------------------------------------------------------------------------

std::vector<std::string> BookmarkWarnings(const DatabaseView& view) {
    // Each test below stands alone, so one book can get several of these warnings, and they come
    // out in the order written here. ViewWarnings appends the list to its own, which brings the
    // same wording into both reports.
    std::vector<std::string> warnings;
    const PalmDocView& doc = view.doc;
    const BookmarkOutlook& outlook = doc.outlook;
    // Other kinds of database leave the PalmDOC fields at their defaults, so there is nothing to
    // warn about.
    if (view.kind != DatabaseKind::PalmDoc) return warnings;
    if (!outlook.lookalike.empty())
        warnings.push_back(
            "the end of the text looks like a bookmark declaration but is not one: " +
            outlook.lookalike);
    // All three conditions count: `scanned` says the text was complete and had a marker, and a
    // file that already holds bookmark records is not told that the marker leads nowhere.
    if (outlook.scanned && outlook.found.empty() && doc.bookmarks.empty())
        warnings.push_back(
            "the declared marker occurs nowhere in the text but in its declaration: a send adds "
            "no bookmarks");
    // A namesFull above 0 means only part of the full names was looked up, so namesCut is a count
    // within that part. This case has to be tested before the plain one, which would present the
    // partial count as the whole.
    if (outlook.namesCut > 0 && outlook.namesFull > 0)
        warnings.push_back(Formatted(
            "bookmark names are longer than a bookmark holds (%u of the first %u of the %u names "
            "that fill their field): cut to %u bytes (or %u before a character of two bytes)",
            unsigned(outlook.namesCut), unsigned(outlook.namesLookedUp),
            unsigned(outlook.namesFull), unsigned(kBookmarkNameSize - 1),
            unsigned(kBookmarkNameSize - 2)));
    else if (outlook.namesCut > 0)
        warnings.push_back(Formatted(
            "%s longer than a bookmark holds: cut to %u bytes (or %u before a character of two "
            "bytes)",
            CountOf(outlook.namesCut, "bookmark name is", "bookmark names are").c_str(),
            unsigned(kBookmarkNameSize - 1), unsigned(kBookmarkNameSize - 2)));
    // The same number has two meanings: with sendAdds set, these bookmarks would be dropped by a
    // coming send; without it, they were dropped when the book was prepared. Only the tense of the
    // message tells them apart.
    if (outlook.noRoom > 0)
        warnings.push_back(Formatted(
            "%u of the %u bookmarks the text asks for %s: a database holds at most %d records",
            unsigned(outlook.noRoom), unsigned(outlook.found.size()),
            outlook.sendAdds ? "would be left out" : "were left out", int(kMaxRecords)));
    return warnings;
}

std::vector<std::string> ViewWarnings(const DatabaseView& view) {
    std::vector<std::string> warnings;
    const PalmDocView& doc = view.doc;
    // The lengths are compared only when every text record was decoded. Otherwise textSize is the
    // sum of the part decoded so far and would differ from the header for that reason alone.
    if (view.kind == DatabaseKind::PalmDoc && doc.headerRead && doc.textComplete &&
        doc.textLength != doc.textSize) {
        // A book that lost records ends in a full one, and one cut inside
        // its last record decodes it short of its size table's entry; a
        // book whose last record is whole ended there when it was made, and
        // its maker counted bytes it did not store (txt2pdbdoc drops
        // control characters and keeps the text's length as it was).
        const bool endsInFullRecord = !doc.decodedLengths.empty() && doc.recordSize > 0 &&
                                      doc.decodedLengths.back() >= doc.recordSize;
        // The table's last entry says something about the last decoded record only when both lists
        // have the same length. In any other case `last` stays null, and with it lastWhole and
        // lastShort are both false.
        const SizeTableEntryView* last =
            doc.table.size() == doc.decodedLengths.size() && !doc.table.empty() ? &doc.table.back()
                                                                                : nullptr;
        const bool lastWhole = last != nullptr && last->decoded && last->matches;
        const bool lastShort = last != nullptr && last->decoded && !last->matches;
        // Taking the smaller value first keeps the unsigned subtraction from wrapping when the
        // records decode to more than the header says: 100 against 120 gives 0, not a number near
        // four billion.
        const unsigned missing = unsigned(doc.textLength - std::min(doc.textLength, doc.textSize));
        // The order of the branches matters. Take a record size of 4096, a header length of 9200
        // and records of 4096, 4096 and 1000 bytes, 9192 in all. The last record is not full, so a
        // matching table entry leads to the second message with 8 bytes missing, and no usable
        // table leads to the third. Had the last record been full, this first branch would win
        // even with a matching entry. The final else is left with texts longer than the header
        // says.
        if (doc.textSize < doc.textLength && (endsInFullRecord || lastShort))
            warnings.push_back(Formatted(
                "the PalmDOC header gives a text length of %u bytes, the records decode to %u: "
                "the file may have been cut short",
                unsigned(doc.textLength), unsigned(doc.textSize)));
        else if (doc.textSize < doc.textLength && lastWhole)
            warnings.push_back(Formatted(
                "the PalmDOC header gives a text length of %u bytes, the records decode to %u, "
                "and the last record is whole: %u bytes its maker counted but did not store "
                "(txt2pdbdoc drops control characters and keeps the length)",
                unsigned(doc.textLength), unsigned(doc.textSize), missing));
        else if (doc.textSize < doc.textLength)
            warnings.push_back(Formatted(
                "the PalmDOC header gives a text length of %u bytes, the records decode to %u, "
                "and the last record ends the text: %u bytes its maker counted but did not store "
                "(txt2pdbdoc drops control characters and keeps the length), unless the file was "
                "cut inside its last record",
                unsigned(doc.textLength), unsigned(doc.textSize), missing));
        else
            warnings.push_back(Formatted(
                "the PalmDOC header gives a text length of %u bytes, the records decode to %u",
                unsigned(doc.textLength), unsigned(doc.textSize)));
    }
    const std::vector<std::string> bookmarks = BookmarkWarnings(view);
    warnings.insert(warnings.end(), bookmarks.begin(), bookmarks.end());
    const TitledView& t = view.titled;
    // Without an application-info block there is no flag to set, so a missing flag is worth a
    // warning only when the block is there but too short to hold it.
    if (view.kind == DatabaseKind::Titled && t.appInfoPresent && !t.flagPresent)
        warnings.push_back(Formatted(
            "the flag word lies outside the application-info block's %u bytes: a send cannot "
            "set the flag",
            unsigned(t.appInfoBytes)));
    return warnings;
}

// ---------------------------------------------------------------------------
// 2. The text report
// ---------------------------------------------------------------------------

namespace {

void TextHeader(std::string& out, const DatabaseView& view, const ReportOptions& options) {
    const DeviceCharset cs = options.charset;
    // The path is treated as UTF-8, while the name, type and creator are bytes in the device's
    // charset. Each needs its own helper: one charset for all would garble one side or the other.
    Append(out, "file        %s (%u bytes)\n", TerminalUtf8Text(view.path).c_str(),
           unsigned(view.fileSize));
    Append(out, "name        %s\n", QuotedDeviceText(view.name, cs).c_str());
    Append(out, "type        %s (%s)\n", QuotedDeviceText(view.type, cs).c_str(),
           KindName(view.kind));
    Append(out, "creator     %s\n", QuotedDeviceText(view.creator, cs).c_str());
    Append(out, "attributes  0x%04X   version %u\n", unsigned(view.attributes),
           unsigned(view.version));
    Append(out, "appInfoID   %u   sortInfoID %u\n", unsigned(view.appInfoId),
           unsigned(view.sortInfoId));
    Append(out, "records     %d\n", int(view.numRecords));
    // A refusal of 0 prints no line at all, even when the view holds faults; those are listed at
    // the end of the report by TextWarningsAndFaults.
    if (view.refusal != 0) {
        // StatusName may give null for a status it has no name for, and a null pointer must not
        // reach %s, so the line below puts an empty string in its place.
        const char* name = StatusName(view.refusal);
        Append(out, "send        refused with 0x%08lX %s: %s\n",
               static_cast<unsigned long>(view.refusal), name ? name : "", view.damage.c_str());
    }
}

void TextRecordList(std::string& out, const DatabaseView& view, const ReportOptions& options) {
    if (view.records.empty()) return;
    out += "\nrecord list\n";
    out += "      #      offset    length  attr  uniqueID\n";
    std::size_t count = view.records.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!EntryShown(i, count, options)) {
            // The hidden entries form one unbroken run that starts at index kShortListHead, so
            // testing for that index prints the note once, in the place of the gap.
            if (i == kShortListHead)
                Append(out, "    ... %u more (--all shows every entry)\n",
                       unsigned(EntriesOmitted(count, options)));
            continue;
        }
        const RecordView& r = view.records[i];
        // Sixteen bytes are enough for the ten digits of the largest 32-bit length and the
        // terminating null. Formatting the length as text first lets a number and the question
        // mark share one right-aligned column.
        char length[16];
        if (r.readable)
            std::snprintf(length, sizeof length, "%u", unsigned(r.length));
        else
            std::snprintf(length, sizeof length, "?");
        Append(out, "  %5u  %10u  %8s  0x%02X  0x%06X\n", unsigned(i), unsigned(r.offset), length,
               unsigned(r.attributes), unsigned(r.uniqueId));
    }
}

void TextSizeTable(std::string& out, const PalmDocView& doc, const ReportOptions& options) {
    // Without a table the section is one line, and it says what a send would add only where the
    // reader's decision in the outlook says that it adds one.
    if (!doc.tablePresent) {
        // What a send adds, as the reader decides it.
        if (doc.outlook.addsTable)
            Append(out, "  size table      absent; a send adds one of %s\n",
                   CountOf(doc.outlook.tableEntries, "entry", "entries").c_str());
        else
            out += "  size table      absent\n";
        return;
    }
    Append(out, "  size table      present, %s; %s\n",
           CountOf(doc.tableEntriesStored, "entry", "entries").c_str(),
           doc.tableMatches ? "every entry matches its record's decoded length"
                            : "does NOT match the decoded lengths");
    // A table can be present with no entries to list; returning here avoids a column heading with
    // nothing under it.
    if (doc.table.empty()) return;
    out += "      record   table  decoded\n";
    std::size_t count = doc.table.size();
    // True while the loop is inside a run of hidden entries whose dots are already printed.
    // Mismatches can split the hidden part into several runs, so one test on the index, as in the
    // record list, would not do.
    bool gapNoted = false;
    for (std::size_t i = 0; i < count; ++i) {
        const SizeTableEntryView& e = doc.table[i];
        // A long table is shortened like the record list, but an entry
        // that does not match is always shown.
        if (!EntryShown(i, count, options) && e.matches) {
            if (!gapNoted) out += "         ... (--all shows every entry)\n";
            gapNoted = true;
            continue;
        }
        // Showing an entry ends the gap, so the next hidden one prints dots again. With 30 entries
        // and a mismatch at index 12, the output is 0 to 9, dots, 12, dots, and 25 to 29.
        gapNoted = false;
        if (e.decoded)
            Append(out, "      %6u  %6u  %7u  %s\n", unsigned(e.record), unsigned(e.stored),
                   unsigned(e.decodedLength), e.matches ? "ok" : "MISMATCH");
        else
            Append(out, "      %6u  %6u        ?  not decoded\n", unsigned(e.record),
                   unsigned(e.stored));
    }
}

// A table of bookmarks: the record (of those a file holds), the position,
// the name and the text there. `shorten` shows the first and last of a long
// list only, unless --all.
void TextBookmarkTable(std::string& out, const std::vector<BookmarkView>& bookmarks,
                       bool withRecord, bool shorten, const ReportOptions& options) {
    // The names are quoted in a pass of their own because the heading needs the final column width
    // before the first row is written. The list stays parallel to `bookmarks`, index by index.
    // Names of entries that are later left out count towards the width too.
    std::vector<std::string> names;
    std::size_t nameColumn = kNameColumn;
    for (const BookmarkView& b : bookmarks) {
        names.push_back(QuotedDeviceText(b.name, options.charset));
        nameColumn = std::max(nameColumn, TerminalWidth(names.back()));
    }
    // The headings must keep step with the formats of the rows: "position" ends at column 22 with
    // the record column and at column 14 without it, where the %8u below ends as well.
    out += withRecord ? "      record  position  " : "      position  ";
    out += PadToWidth("name", nameColumn) + "  text there\n";
    const std::size_t count = bookmarks.size();
    for (std::size_t i = 0; i < count; ++i) {
        // With `shorten` false every row is printed, whatever options.all says.
        if (shorten && !EntryShown(i, count, options)) {
            if (i == kShortListHead)
                Append(out, "      ... %u more (--all shows every one)\n",
                       unsigned(EntriesOmitted(count, options)));
            continue;
        }
        const BookmarkView& b = bookmarks[i];
        if (withRecord)
            Append(out, "      %6u", unsigned(b.record));
        else
            out += "    ";
        // The name is padded by its width on the terminal. A width in the printf format counts
        // bytes and would shift the last column for names with characters of several bytes.
        Append(out, "  %8u  %s  %s\n", unsigned(b.position),
               PadToWidth(names[i], nameColumn).c_str(), Preview(b, options.charset).c_str());
    }
}

void TextBookmarks(std::string& out, const PalmDocView& doc, const ReportOptions& options) {
    if (doc.bookmarks.empty()) {
        out += "  bookmarks       none\n";
    } else {
        Append(out, "  bookmarks       %u\n", unsigned(doc.bookmarks.size()));
        // Bookmarks stored in the file are listed in full, with their record numbers, however many
        // there are.
        TextBookmarkTable(out, doc.bookmarks, true, false, options);
    }
    const BookmarkOutlook& outlook = doc.outlook;
    if (outlook.sendAdds) {
        // The temporary strings behind both c_str() calls live until the end of this whole
        // statement, so the pointers hold while Append runs. Moving one into a separate pointer
        // variable first would leave it dangling.
        Append(out, "  a send adds     %s%s\n",
               CountOf(outlook.adds, "bookmark", "bookmarks").c_str(),
               outlook.noRoom > 0
                   ? Formatted(" (and has no room for %u more)", unsigned(outlook.noRoom)).c_str()
                   : "");
        // Copies the leading part of `found`, which is what a send would write; the rest had no
        // room. `adds` must not exceed found.size(), or the end of the range lies past the vector.
        const std::vector<BookmarkView> added(outlook.found.begin(),
                                              outlook.found.begin() + outlook.adds);
        // The record column is left off because bookmarks found by the scan carry record 0, having
        // no record yet. Unlike the stored ones, this list is shortened unless --all is given.
        TextBookmarkTable(out, added, false, true, options);
    }
    if (!doc.otherRecords.empty()) {
        out += "  other records  ";
        for (std::uint32_t r : doc.otherRecords) Append(out, " %u", unsigned(r));
        out += " (after the text, not bookmark records)\n";
    }
}

void TextMarker(std::string& out, const PalmDocView& doc, const ReportOptions& options) {
    // Three cases in a fixed order: a marker, a text that could not be read to its end, and a
    // reason for having none. The reason means something only for a complete text, so the second
    // test must come before the third.
    if (doc.markerDeclared)
        Append(out, "  marker          %s, declared at the end of the text\n",
               QuotedDeviceText(doc.marker, options.charset).c_str());
    else if (!doc.textComplete)
        out += "  marker          unknown: the text could not be decoded\n";
    else
        Append(out, "  marker          %s\n", MarkerAbsence(doc.markerDeclaration));
}

void TextPalmDoc(std::string& out, const DatabaseView& view, const ReportOptions& options) {
    const PalmDocView& doc = view.doc;
    // If record 0 did not hold the header, the fields are defaults and not values from the file,
    // so the whole section is left out.
    if (!doc.headerRead) return;
    out += "\nPalmDOC\n";
    Append(out, "  compression     %u (%s)\n", unsigned(doc.compression),
           CompressionName(doc.compression));
    Append(out, "  text length     %u\n", unsigned(doc.textLength));
    Append(out, "  text records    %d (record size %u)\n", int(doc.recordCount),
           unsigned(doc.recordSize));
    Append(out, "  position        %u\n", unsigned(doc.currentPosition));
    Append(out, "  byte 3          %u%s\n", unsigned(doc.byte3),
           doc.byte3 == 3 ? " (prepared)" : "");
    out += "  decoded lengths";
    // Only the test for "more than the short limit" is used here, not the number omitted. Twenty
    // lengths are written out one by one; for 21 the line reads "of 21 records" and no length is
    // listed.
    if (EntriesOmitted(doc.decodedLengths.size(), options) > 0)
        Append(out, " of %u records", unsigned(doc.decodedLengths.size()));
    else
        for (std::uint32_t length : doc.decodedLengths) Append(out, " %u", unsigned(length));
    // Completes the line begun above. For an incomplete text the total covers only the records
    // that were decoded, which "so far" makes plain.
    Append(out, "%s (%u bytes of text%s)\n", doc.decodedLengths.empty() ? " none" : "",
           unsigned(doc.textSize), doc.textComplete ? "" : " so far");
    TextSizeTable(out, doc, options);
    TextMarker(out, doc, options);
    TextBookmarks(out, doc, options);
}

void TextTitled(std::string& out, const DatabaseView& view, const ReportOptions& options) {
    const TitledView& t = view.titled;
    // Either part can be missing by itself, so the section is dropped only when neither record 0
    // nor the block gave anything to show.
    if (!t.record0Read && !t.appInfoPresent) return;
    out += "\ntitled document\n";
    if (t.record0Read)
        Append(out, "  title in record 0         %s\n",
               QuotedDeviceText(t.titleRecord0, options.charset).c_str());
    if (!t.appInfoPresent) {
        Append(out, "  application-info block    none (appInfoID %u or less)\n",
               unsigned(kNoAppInfoBelowOrAt));
        // The remaining lines describe the block, so they have nothing to say without one.
        return;
    }
    Append(out, "  application-info block    at %u, length word %u, %u bytes used\n",
           unsigned(view.appInfoId), unsigned(t.appInfoLengthWord), unsigned(t.appInfoBytes));
    if (t.appInfoTitlePresent)
        Append(out, "  title in the block        %s\n",
               QuotedDeviceText(t.titleAppInfo, options.charset).c_str());
    // The word is printed beside the bit taken from it, so the other bits can be read as well.
    // When the word lies outside the block, flagWord is just its default of 0 and must not be
    // reported as a clear flag.
    if (t.flagPresent)
        Append(out, "  flag                      %s (flag word 0x%04X)\n",
               (t.flagWord & kTitledFlagBit) ? "set" : "clear", unsigned(t.flagWord));
    else
        out += "  flag                      not within the block's length\n";
}

void TextWarningsAndFaults(std::string& out, const DatabaseView& view,
                           const ReportOptions& options) {
    const std::vector<std::string> warnings = ViewWarnings(view);
    // The blank line is added once for the whole group and only if there is a group, so a report
    // without warnings gets no stray gap.
    if (!warnings.empty()) out += '\n';
    for (const std::string& warning : warnings)
        Append(out, "warning: %s\n", TerminalUtf8Text(warning).c_str());
    if (view.faults.empty()) return;
    Append(out, "\nfault: %s\n", TerminalUtf8Text(view.faults.front()).c_str());
    const std::size_t count = view.faults.size();
    // Counts the first fault too. For 8 faults without --all it is 5: the "fault:" line, four
    // "also:" lines, and then "and 3 more".
    const std::size_t shown = options.all || count <= kShortFaultList ? count : kShortFaultList;
    // Starts at 1 because the first fault, which counts as the database's own, was printed above.
    for (std::size_t i = 1; i < shown; ++i)
        Append(out, "also:  %s\n", TerminalUtf8Text(view.faults[i]).c_str());
    if (shown < count)
        Append(out, "and %u more (--all shows every one)\n", unsigned(count - shown));
}

}  // namespace

// Journals found for the file, each with what the next send does.
void TextJournals(std::string& out, const ReportOptions& options) {
    // Each note prints its own leading blank line, so an empty list adds nothing to the report.
    for (const JournalNote& note : options.journals) {
        Append(out, "\njournal: %s\n", JournalFindingText(note.finding));
        Append(out, "  journal %s: %s\n", note.place, TerminalUtf8Text(note.path).c_str());
        Append(out, "  the next send %s\n", JournalNextSendText(note.finding));
    }
}

std::string TextReport(const DatabaseView& view, const ReportOptions& options) {
    std::string out;
    // Sections can simply be called one after another: each that follows the header begins with
    // its own blank line and writes nothing when it has nothing to show. The order of the calls is
    // the order on the page.
    TextHeader(out, view, options);
    TextRecordList(out, view, options);
    if (view.kind == DatabaseKind::PalmDoc) TextPalmDoc(out, view, options);
    if (view.kind == DatabaseKind::Titled) TextTitled(out, view, options);
    TextJournals(out, options);
    TextWarningsAndFaults(out, view, options);
    return out;
}

// ---------------------------------------------------------------------------
// 3. The JSON report
// ---------------------------------------------------------------------------

namespace {

constexpr const char kHexDigits[] = "0123456789abcdef";

std::string HexOf(const std::string& bytes) {
    std::string hex;
    // The loop variable has to be unsigned. As a signed char, a byte of 0x80 or more would be
    // negative and its shifted value would index before the digit table. The byte 0xE9 gives "e9",
    // high digit first.
    for (unsigned char c : bytes) {
        hex += kHexDigits[c >> 4];
        hex += kHexDigits[c & 0x0F];
    }
    return hex;
}

// A device text as two members: `key` decoded to UTF-8 (a byte that is no
// character as U+FFFD), and `key`Hex, its bytes, for a lossless round trip.
void DeviceText(JsonWriter& json, const char* key, const std::string& bytes,
                const ReportOptions& options) {
    // Writes two members, so it may be called only while an object is open, with no key waiting
    // for its value. The decoded form can lose bytes; the Hex member is the one to compare or
    // restore from.
    json.Key(key);
    json.String(DeviceTextToUtf8(options.charset, bytes));
    json.Key((std::string(key) + "Hex").c_str());
    json.String(HexOf(bytes));
}

void DeviceTextOrNull(JsonWriter& json, const char* key, bool present, const std::string& bytes,
                      const ReportOptions& options) {
    if (present) {
        DeviceText(json, key, bytes, options);
        return;
    }
    // A missing text still writes both members, so readers find the same keys in every document
    // and can tell a missing text (null) from one that is present but empty.
    json.Key(key);
    json.Null();
    json.Key((std::string(key) + "Hex").c_str());
    json.Null();
}

void JsonHeader(JsonWriter& json, const DatabaseView& view, const ReportOptions& options) {
    json.Key("header");
    json.BeginObject();
    json.Key("complete");
    json.Bool(view.headerComplete);
    DeviceText(json, "name", view.name, options);
    DeviceText(json, "type", view.type, options);
    DeviceText(json, "creator", view.creator, options);
    json.Key("attributes");
    json.Number(view.attributes);
    json.Key("version");
    json.Number(view.version);
    json.Key("appInfoID");
    json.Number(view.appInfoId);
    json.Key("sortInfoID");
    json.Number(view.sortInfoId);
    json.Key("numRecords");
    json.Number(view.numRecords);
    json.EndObject();
}

void JsonRecordList(JsonWriter& json, const DatabaseView& view) {
    json.Key("records");
    json.BeginObject();
    json.Key("entriesInFile");
    json.Number(view.recordEntriesInFile);
    json.Key("list");
    json.BeginArray();
    // Every record is written: the shortening and its --all switch belong to the text report, and
    // the JSON lists do not consult them.
    for (std::size_t i = 0; i < view.records.size(); ++i) {
        const RecordView& r = view.records[i];
        json.BeginObject();
        json.Key("index");
        json.Number(std::int64_t(i));
        json.Key("offset");
        json.Number(r.offset);
        json.Key("length");
        // The length is null where the record could not be placed inside the file, which keeps it
        // apart from a readable record of 0 bytes.
        json.NumberOrNull(r.readable, r.length);
        json.Key("attributes");
        json.Number(r.attributes);
        json.Key("uniqueID");
        json.Number(r.uniqueId);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

void JsonSizeTable(JsonWriter& json, const PalmDocView& doc) {
    json.Key("sizeTable");
    json.BeginObject();
    json.Key("present");
    json.Bool(doc.tablePresent);
    json.Key("entriesStored");
    json.Number(doc.tableEntriesStored);
    json.Key("matches");
    // Joined with tablePresent so that an absent table reads as false here whatever tableMatches
    // holds.
    json.Bool(doc.tablePresent && doc.tableMatches);
    json.Key("entries");
    json.BeginArray();
    for (const SizeTableEntryView& e : doc.table) {
        json.BeginObject();
        json.Key("record");
        json.Number(e.record);
        json.Key("stored");
        json.Number(e.stored);
        json.Key("decoded");
        // Despite its key this member is the decoded length and not a yes or no; null stands for a
        // record that could not be decoded.
        json.NumberOrNull(e.decoded, e.decodedLength);
        json.Key("matches");
        json.Bool(e.matches);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

// What a send makes of the text's bookmarks: `sendAdds` (the bookmarks a
// send of the file as it is adds, in order), `noRoom`, `namesCut` and
// `declarationLookalike`.
void JsonOutlook(JsonWriter& json, const BookmarkOutlook& outlook, const ReportOptions& options) {
    json.Key("sendAdds");
    json.BeginArray();
    // sendAdds is part of the loop condition, so a book to which a send adds nothing gets an empty
    // array even when the scan found bookmarks. As in TextBookmarks, `adds` must stay within the
    // size of `found`.
    for (std::uint32_t k = 0; outlook.sendAdds && k < outlook.adds; ++k) {
        const BookmarkView& b = outlook.found[k];
        json.BeginObject();
        DeviceText(json, "name", b.name, options);
        json.Key("position");
        json.Number(b.position);
        json.Key("nameCut");
        json.Bool(b.nameCut);
        DeviceText(json, "text", b.textAt, options);
        json.Key("textGoesOn");
        json.Bool(b.textGoesOn);
        json.EndObject();
    }
    json.EndArray();
    json.Key("noRoom");
    json.Number(outlook.noRoom);
    // The rest of what a send adds: a size table of so many entries (null
    // where it adds none), and whether it scans the text for bookmarks.
    json.Key("sendAddsTable");
    // Null means that no table is added, which a plain 0 could not tell from a table without
    // entries.
    json.NumberOrNull(outlook.addsTable, outlook.tableEntries);
    json.Key("sendScansBookmarks");
    json.Bool(outlook.scansBookmarks);
    json.Key("namesCut");
    // Where only some names were looked up, this count is of those alone. The numbers that put it
    // in proportion, namesFull and namesLookedUp, are not members here and reach the document
    // through the text of the warning.
    json.Number(outlook.namesCut);
    json.Key("declarationLookalike");
    if (outlook.lookalike.empty())
        json.Null();
    else
        json.String(outlook.lookalike);
}

void JsonPalmDoc(JsonWriter& json, const PalmDocView& doc, const ReportOptions& options) {
    // Writes only a value: the caller has already written the key, and writes null in place of
    // this object when there is no PalmDOC header to report.
    json.BeginObject();
    json.Key("compression");
    json.Number(doc.compression);
    json.Key("byte3");
    json.Number(doc.byte3);
    json.Key("textLength");
    json.Number(doc.textLength);
    json.Key("recordCount");
    json.Number(doc.recordCount);
    json.Key("recordSize");
    json.Number(doc.recordSize);
    json.Key("currentPosition");
    json.Number(doc.currentPosition);
    json.Key("decodedLengths");
    json.BeginArray();
    for (std::uint32_t length : doc.decodedLengths) json.Number(length);
    json.EndArray();
    json.Key("textComplete");
    json.Bool(doc.textComplete);
    json.Key("textSize");
    json.Number(doc.textSize);
    JsonSizeTable(json, doc);

    DeviceTextOrNull(json, "marker", doc.markerDeclared, doc.marker, options);
    json.Key("markerProblem");
    // Null covers three cases: the marker is there, the text could not be read to its end, or
    // nothing was declared. The neighbouring textComplete and marker members tell which. A string
    // appears only for a declaration that was tried and failed.
    if (doc.markerDeclared || !doc.textComplete || doc.markerDeclaration == MarkerDeclaration::None)
        json.Null();
    else
        json.String(MarkerAbsence(doc.markerDeclaration));
    json.Key("bookmarks");
    json.BeginArray();
    // These objects differ from those in sendAdds: a stored bookmark has its record and whether
    // its position lies in the text, while one still to be added has nameCut instead.
    for (const BookmarkView& b : doc.bookmarks) {
        json.BeginObject();
        json.Key("record");
        json.Number(b.record);
        DeviceText(json, "name", b.name, options);
        json.Key("position");
        json.Number(b.position);
        json.Key("inText");
        json.Bool(b.positionInText);
        DeviceText(json, "text", b.textAt, options);
        json.Key("textGoesOn");
        json.Bool(b.textGoesOn);
        json.EndObject();
    }
    json.EndArray();
    json.Key("otherRecords");
    json.BeginArray();
    for (std::uint32_t r : doc.otherRecords) json.Number(r);
    json.EndArray();
    JsonOutlook(json, doc.outlook, options);
    json.EndObject();
}

void JsonTitled(JsonWriter& json, const DatabaseView& view, const ReportOptions& options) {
    const TitledView& t = view.titled;
    json.BeginObject();
    DeviceTextOrNull(json, "titleRecord0", t.record0Read, t.titleRecord0, options);
    json.Key("appInfo");
    if (!t.appInfoPresent) {
        // The offset comes from the database header, not from the TitledView, which is why this
        // function takes the whole view.
        json.Null();
    } else {
        json.BeginObject();
        json.Key("offset");
        json.Number(view.appInfoId);
        json.Key("lengthWord");
        json.Number(t.appInfoLengthWord);
        json.Key("bytesUsed");
        json.Number(t.appInfoBytes);
        DeviceTextOrNull(json, "title", t.appInfoTitlePresent, t.titleAppInfo, options);
        json.Key("flagWord");
        json.NumberOrNull(t.flagPresent, t.flagWord);
        json.Key("flag");
        // The bit is worked out even when the flag word is absent; flagPresent then turns the
        // result into null, so the default word of 0 does not appear as a flag that is clear.
        json.BoolOrNull(t.flagPresent, (t.flagWord & kTitledFlagBit) != 0);
        json.EndObject();
    }
    json.EndObject();
}

void JsonStrings(JsonWriter& json, const char* key, const std::vector<std::string>& texts) {
    json.Key(key);
    json.BeginArray();
    for (const std::string& text : texts) json.String(text);
    json.EndArray();
}

// The members every document opens with.
void JsonPreamble(JsonWriter& json, const std::string& path, const ReportOptions& options) {
    // Both JsonReport and JsonReadFailure call this right after opening the object, which keeps
    // the leading members the same whether or not the file could be read.
    json.Key("file");
    json.String(path);
    json.Key("charset");
    json.String(CharsetName(options.charset));
}

// "journals": what lies in the journal's places, and what a send does.
void JsonJournals(JsonWriter& json, const ReportOptions& options) {
    // Both arrays are written even when they are empty, so a reader can go through them without
    // testing for null.
    json.Key("journals");
    json.BeginArray();
    for (const JournalNote& note : options.journals) {
        json.BeginObject();
        json.Key("place");
        json.String(note.place);
        json.Key("path");
        json.String(note.path);
        json.Key("finding");
        json.String(JournalFindingName(note.finding));
        json.Key("interrupted");
        // Lets a program act on the finding without matching the wording of "text" or "nextSend",
        // which are sentences for people.
        json.Bool(IsInterruptedPreparation(note.finding));
        json.Key("text");
        json.String(JournalFindingText(note.finding));
        json.Key("nextSend");
        json.String(JournalNextSendText(note.finding));
        json.EndObject();
    }
    json.EndArray();
    // "keptJournals": the journals a send kept aside rather than apply.
    json.Key("keptJournals");
    json.BeginArray();
    for (const KeptJournalNote& kept : options.keptJournals) {
        json.BeginObject();
        json.Key("number");
        json.Number(std::int64_t(kept.number));
        json.Key("name");
        json.String(kept.path);
        json.Key("owner");
        json.String(kept.owner);
        json.Key("whose");
        json.String(kept.whose);
        json.Key("holds");
        json.String(kept.holds);
        json.Key("applicable");
        json.Bool(kept.applicable);
        json.Key("file");
        json.String(kept.file);
        json.Key("fileText");
        json.String(kept.fileText);
        json.EndObject();
    }
    json.EndArray();
}

}  // namespace

std::string JsonReport(const DatabaseView& view, const ReportOptions& options) {
    JsonWriter json(options.compactJson);
    json.BeginObject();
    JsonPreamble(json, view.path, options);
    // Null here marks a document about a file that was read, even one full of faults;
    // JsonReadFailure puts an object in this place. A member added at this level has to be added
    // there too.
    json.Key("error");
    json.Null();
    json.Key("size");
    json.Number(view.fileSize);
    JsonHeader(json, view, options);
    JsonRecordList(json, view);
    json.Key("palmDoc");
    // The kind alone is not enough: a PalmDOC database whose record 0 was too short for the header
    // gives null, just as its section is missing from the text report.
    if (view.kind == DatabaseKind::PalmDoc && view.doc.headerRead)
        JsonPalmDoc(json, view.doc, options);
    else
        json.Null();
    json.Key("titled");
    if (view.kind == DatabaseKind::Titled)
        JsonTitled(json, view, options);
    else
        json.Null();
    JsonStrings(json, "warnings", ViewWarnings(view));
    // What a send does about the layout, by the preparations' own checks.
    json.Key("send");
    json.BeginObject();
    json.Key("refused");
    // "refused" can be false while "damage" names a fault, because a send leaves some faulty files
    // alone. The status is written in both cases, as the hexadecimal form of 0 when nothing is
    // refused.
    json.Bool(view.refusal != 0);
    json.Key("status");
    json.String(StatusHex(view.refusal));
    json.Key("damage");
    json.String(view.damage);
    json.EndObject();
    json.Key("fault");
    // Repeats the first entry of "faults" for readers that want just the one to blame; null says
    // that none was found.
    if (view.faults.empty())
        json.Null();
    else
        json.String(view.faults.front());
    JsonStrings(json, "faults", view.faults);
    JsonJournals(json, options);
    json.EndObject();
    return json.Text();
}

std::string JsonReadFailure(const std::string& path, unsigned long value,
                            const ReportOptions& options) {
    HStatus status = HStatus(value);
    // May be null for a status without a name, which StringOrNull below passes on as a JSON null.
    // The hexadecimal status and the description are written in either case.
    const char* name = StatusName(status);
    JsonWriter json(options.compactJson);
    json.BeginObject();
    JsonPreamble(json, path, options);
    json.Key("error");
    json.BeginObject();
    json.Key("status");
    json.String(StatusHex(status));
    json.Key("name");
    json.StringOrNull(name);
    json.Key("text");
    json.String(DescribeStatus(status));
    json.EndObject();
    // Gives every member that JsonReport would fill from the file a null, in the same order, so
    // both documents have the same keys. Extend this list whenever JsonReport gains such a member.
    for (const char* member : {"size", "header", "records", "palmDoc", "titled"}) {
        json.Key(member);
        json.Null();
    }
    // The lists stay empty arrays rather than null, as a reader of JsonReport's output expects to
    // go through them.
    JsonStrings(json, "warnings", {});
    json.Key("send");
    // With no view there is no verdict on what a send would do, and null keeps that apart from
    // "refused": false.
    json.Null();
    json.Key("fault");
    json.Null();
    JsonStrings(json, "faults", {});
    // The journals come from the options and not from the view, so they can be reported even
    // though the database file itself could not be read.
    JsonJournals(json, options);
    json.EndObject();
    return json.Text();
}
