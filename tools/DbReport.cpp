// tools/DbReport.cpp -- the text and JSON forms of `pdbprep show`.
//
// Divisions:
//   1. Status and text helpers
//   2. The text report
//   3. The JSON report
#include "tools/DbReport.h"

#include <cstdarg>
#include <cstdio>

#include "error/Status.h"
#include "platform/os.h"
#include "tools/JsonWriter.h"
#include "tools/TextFormat.h"

namespace {

// Long record lists show their first and last entries only (unless --all).
constexpr std::size_t kShortListLimit = 20;
// Head and tail together must not exceed kShortListLimit, or EntriesOmitted would subtract below
// zero and wrap. With 21 entries, 0 to 9 and 16 to 20 are shown and 6 are left out.
constexpr std::size_t kShortListHead = 10;
constexpr std::size_t kShortListTail = 5;

// Keeps the low 16 bits of a status, where DescribeStatus finds the system's own error number.
constexpr std::uint32_t kSystemErrorMask = 0xFFFFu;

#if defined(__GNUC__)
// Lets the compiler check the arguments against the format: the format is parameter 2 and its
// values start at parameter 3, as `out` is parameter 1.
__attribute__((format(printf, 2, 3)))
#endif
void Append(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out += FormatText(format, args);
    va_end(args);
}

// Whether entry i of a list of `count` is shown.
bool EntryShown(std::size_t i, std::size_t count, const ReportOptions& options) {
    // A list of exactly 20 entries is still shown whole; shortening starts at 21.
    if (options.allRecords || count <= kShortListLimit) return true;
    return i < kShortListHead || i >= count - kShortListTail;
}

// Must apply the same test as EntryShown, so that the number reported equals the number of entries
// skipped. For 25 entries both give 10.
std::size_t EntriesOmitted(std::size_t count, const ReportOptions& options) {
    if (options.allRecords || count <= kShortListLimit) return 0;
    return count - kShortListHead - kShortListTail;
}

const char* CompressionName(std::uint16_t compression) {
    switch (compression) {
    case 1: return "none";
    case 2: return "PalmDOC";
    // An unknown code gets a description and not an error; TextPalmDoc prints the raw number
    // beside it.
    default: return "unknown, read as plain text";
    }
}

const char* KindName(DatabaseKind kind) {
    switch (kind) {
    case DatabaseKind::PalmDoc: return "PalmDOC text";
    case DatabaseKind::Titled: return "titled document";
    default: return "not one the plug-in prepares";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Status and text helpers
// ---------------------------------------------------------------------------

std::string DescribeStatus(unsigned long value) {
    // Builds the text in steps and stops early where there is nothing more to say: the code in
    // hex, then the name, then a meaning. A status without a name ends after the first step, and
    // zero ends after its name.
    HStatus status = HStatus(value);
    std::string out;
    Append(out, "0x%08lX", static_cast<unsigned long>(status));
    const char* name = StatusName(status);
    if (!name) return out + " (a status the library does not produce)";
    out += ' ';
    out += name;
    if (status == 0) return out;
    std::string name_text = name;
    // Compared by name and not by value, because statuses carrying a system error differ in their
    // low 16 bits. One that ends in 0005, for instance, asks os::ErrorText for error 5.
    if (name_text == "HERR_FROM_OS") {
        out += ": ";
        out += os::ErrorText(status & kSystemErrorMask);
    } else if (const char* meaning = StatusMeaning(status)) {
        out += ": ";
        out += meaning;
    }
    return out;
}

// Gives printable ASCII in quotes whatever the bytes are, so names read from a database cannot
// break a line of the report. A tab becomes \x09, byte E9 becomes \xE9, and a quote or backslash
// gets a backslash before it.
std::string QuotedText(const std::string& text) {
    std::string out = "\"";
    // The bytes are taken as unsigned. Where char is signed, E9 would otherwise be negative and
    // print as FFFFFFE9.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            Append(out, "\\x%02X", unsigned(c));
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------
// 2. The text report
// ---------------------------------------------------------------------------

namespace {

void TextHeader(std::string& out, const DatabaseView& view) {
    // The path is printed as it stands, while the name, type and creator, which are fields of the
    // database, go through QuotedText.
    Append(out, "file        %s (%u bytes)\n", view.path.c_str(), unsigned(view.fileSize));
    Append(out, "name        %s\n", QuotedText(view.name).c_str());
    Append(out, "type        %s (%s)\n", QuotedText(view.type).c_str(), KindName(view.kind));
    Append(out, "creator     %s\n", QuotedText(view.creator).c_str());
    Append(out, "attributes  0x%04X   version %u\n", unsigned(view.attributes),
           unsigned(view.version));
    Append(out, "appInfoID   %u   sortInfoID %u\n", unsigned(view.appInfoId),
           unsigned(view.sortInfoId));
    Append(out, "records     %d\n", int(view.numRecords));
}

// Writes nothing, not even the heading, when there are no entries. The index column keeps an
// entry's number in the full list, so numbers jump where entries are left out.
void TextRecordList(std::string& out, const DatabaseView& view, const ReportOptions& options) {
    if (view.records.empty()) return;
    out += "\nrecord list\n";
    out += "      #      offset    length  attr  uniqueID\n";
    std::size_t count = view.records.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The omitted entries form one unbroken run that starts at index kShortListHead, so
        // testing for that index prints the notice once. With 25 entries it appears at index 10,
        // says 10 more, and the list goes on at 20.
        if (!EntryShown(i, count, options)) {
            if (i == kShortListHead)
                Append(out, "    ... %u more (--all shows every entry)\n",
                       unsigned(EntriesOmitted(count, options)));
            continue;
        }
        const RecordView& r = view.records[i];
        // A 32-bit length takes at most 10 digits and the closing zero, so 16 bytes are enough.
        // The number becomes text first so that it and the question mark share one right-aligned
        // column.
        char length[16];
        if (r.readable) std::snprintf(length, sizeof length, "%u", unsigned(r.length));
        else std::snprintf(length, sizeof length, "?");
        Append(out, "  %5u  %10u  %8s  0x%02X  0x%06X\n", unsigned(i), unsigned(r.offset), length,
               unsigned(r.attributes), unsigned(r.uniqueId));
    }
}

void TextSizeTable(std::string& out, const PalmDocView& doc, const ReportOptions& options) {
    if (!doc.tablePresent) {
        out += "  size table      absent\n";
        return;
    }
    Append(out, "  size table      present, %u %s; %s\n", unsigned(doc.tableEntriesStored),
           doc.tableEntriesStored == 1 ? "entry" : "entries",
           doc.tableMatches ? "every entry matches its record's decoded length"
                            : "does NOT match the decoded lengths");
    // The table can be marked present and still have no entries to list; the summary line above
    // then stands alone.
    if (doc.table.empty()) return;
    out += "      record   table  decoded\n";
    std::size_t count = doc.table.size();
    // Mismatches inside the omitted range can split it into several gaps, so a flag is needed
    // where the record list uses an index. With 30 entries and a mismatch at 15, the output is 0
    // to 9, a gap line, 15, a second gap line, then 25 to 29.
    bool gapNoted = false;
    for (std::size_t i = 0; i < count; ++i) {
        const SizeTableEntryView& e = doc.table[i];
        // A long table is shortened like the record list, but an entry
        // that does not match is always shown.
        if (!EntryShown(i, count, options) && e.matches) {
            if (!gapNoted)
                out += "         ... (--all shows every entry)\n";
            gapNoted = true;
            continue;
        }
        // Cleared after a shown entry so that the next omitted run gets its own gap line.
        gapNoted = false;
        // Without a decoded length there is nothing to compare, so the row says so and e.matches
        // is not consulted for its wording.
        if (e.decoded)
            Append(out, "      %6u  %6u  %7u  %s\n", unsigned(e.record), unsigned(e.stored),
                   unsigned(e.decodedLength), e.matches ? "ok" : "MISMATCH");
        else
            Append(out, "      %6u  %6u        ?  not decoded\n", unsigned(e.record),
                   unsigned(e.stored));
    }
}

// Takes no options: bookmarks and other records are listed in full, however many there are.
void TextBookmarks(std::string& out, const PalmDocView& doc) {
    if (doc.bookmarks.empty()) {
        out += "  bookmarks       none\n";
    } else {
        Append(out, "  bookmarks       %u\n", unsigned(doc.bookmarks.size()));
        out += "      record  position  name               text there\n";
        // The name is quoted here but the preview is printed as it comes, so it must already be
        // fit for one line of output.
        for (const BookmarkView& b : doc.bookmarks)
            Append(out, "      %6u  %8u  %-17s  %s\n", unsigned(b.record), unsigned(b.position),
                   QuotedText(b.name).c_str(), b.preview.c_str());
    }
    if (!doc.otherRecords.empty()) {
        out += "  other records  ";
        // Each number brings its own leading space, which is why the label and the closing remark
        // need no separator logic.
        for (std::uint32_t r : doc.otherRecords) Append(out, " %u", unsigned(r));
        out += " (after the text, not bookmark records)\n";
    }
}

void TextPalmDoc(std::string& out, const DatabaseView& view, const ReportOptions& options) {
    const PalmDocView& doc = view.doc;
    // Without a header the remaining fields have no meaning, so the section is left out;
    // TextReport still prints the faults.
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
    // This line is put together in three parts: the label, then the lengths or just their count,
    // then the total. Three records may give "4096 4096 100 (8292 bytes of text)", while 25 give
    // "of 25 records" unless all records are asked for.
    out += "  decoded lengths";
    if (EntriesOmitted(doc.decodedLengths.size(), options) > 0)
        Append(out, " of %u records", unsigned(doc.decodedLengths.size()));
    else
        for (std::uint32_t length : doc.decodedLengths) Append(out, " %u", unsigned(length));
    // An empty list has printed nothing so far, so "none" fills its place. "so far" marks a total
    // that covers only the part that could be decoded.
    Append(out, "%s (%u bytes of text%s)\n", doc.decodedLengths.empty() ? " none" : "",
           unsigned(doc.textSize), doc.textComplete ? "" : " so far");
    TextSizeTable(out, doc, options);
    // A marker is declared at the end of the text, so its absence can be stated only when the text
    // was decoded completely; otherwise the line says unknown.
    if (doc.markerDeclared)
        Append(out, "  marker          %s, declared at the end of the text\n",
               QuotedText(doc.marker).c_str());
    else
        Append(out, "  marker          %s\n",
               doc.textComplete ? "none declared" : "unknown: the text could not be decoded");
    TextBookmarks(out, doc);
}

void TextTitled(std::string& out, const DatabaseView& view) {
    const TitledView& t = view.titled;
    // The heading appears when at least one of the two sources, record 0 or the application-info
    // block, could be read.
    if (!t.record0Read && !t.appInfoPresent) return;
    out += "\ntitled document\n";
    if (t.record0Read)
        Append(out, "  title in record 0         %s\n", QuotedText(t.titleRecord0).c_str());
    // The lines after this return all describe the block and would print meaningless values
    // without it.
    if (!t.appInfoPresent) {
        out += "  application-info block    none (appInfoID 32 or less)\n";
        return;
    }
    // The offset comes from the database header, while the length word and the byte count come
    // from the block. They are printed side by side because the two sizes may differ.
    Append(out, "  application-info block    at %u, length word %u, %u bytes used\n",
           unsigned(view.appInfoId), unsigned(t.appInfoLengthWord), unsigned(t.appInfoBytes));
    if (t.appInfoTitlePresent)
        Append(out, "  title in the block        %s\n", QuotedText(t.titleAppInfo).c_str());
    // Bit 0 alone is the flag; the whole word is printed so that other bits can be seen. 0x0003
    // reads as set and 0x0002 as clear.
    if (t.flagPresent)
        Append(out, "  flag                      %s (flag word 0x%04X)\n",
               (t.flagWord & 1) ? "set" : "clear", unsigned(t.flagWord));
    else
        out += "  flag                      not within the block's length\n";
}

}  // namespace

// The header and record list are written for every kind of database, then at most one section for
// the kind, and the faults last. A database of another kind or with faults therefore still gets a
// report.
std::string TextReport(const DatabaseView& view, const ReportOptions& options) {
    std::string out;
    TextHeader(out, view);
    TextRecordList(out, view, options);
    if (view.kind == DatabaseKind::PalmDoc) TextPalmDoc(out, view, options);
    if (view.kind == DatabaseKind::Titled) TextTitled(out, view);
    // The first fault gets its own label and the rest follow as "also", in the order the view
    // holds them.
    if (!view.faults.empty()) {
        Append(out, "\nfault: %s\n", view.faults.front().c_str());
        for (std::size_t i = 1; i < view.faults.size(); ++i)
            Append(out, "also:  %s\n", view.faults[i].c_str());
    }
    return out;
}

// ---------------------------------------------------------------------------
// 3. The JSON report
// ---------------------------------------------------------------------------

namespace {

// The writer is shared by all the Json helpers and keeps its place between calls, so a helper must
// close what it opens and follow each key with exactly one value.
void JsonHeader(JsonWriter& json, const DatabaseView& view) {
    json.Key("header");
    json.BeginObject();
    // The text report has no line for this; a reader of the JSON can see from it whether the
    // header fields were all there.
    json.Key("complete"); json.Bool(view.headerComplete);
    json.Key("name"); json.String(view.name);
    json.Key("type"); json.String(view.type);
    json.Key("creator"); json.String(view.creator);
    json.Key("attributes"); json.Number(view.attributes);
    json.Key("version"); json.Number(view.version);
    json.Key("appInfoID"); json.Number(view.appInfoId);
    json.Key("sortInfoID"); json.Number(view.sortInfoId);
    json.Key("numRecords"); json.Number(view.numRecords);
    json.EndObject();
}

void JsonRecordList(JsonWriter& json, const DatabaseView& view, const ReportOptions& options) {
    json.Key("records");
    json.BeginObject();
    json.Key("entriesInFile"); json.Number(view.recordEntriesInFile);
    // Counted from the entries held in the view, not from entriesInFile, so the length of the list
    // plus this number equals view.records.size().
    json.Key("omitted"); json.Number(std::int64_t(EntriesOmitted(view.records.size(), options)));
    json.Key("list");
    json.BeginArray();
    for (std::size_t i = 0; i < view.records.size(); ++i) {
        // Entries are skipped without a mark in the array. The index written with each entry shows
        // where the gap lies.
        if (!EntryShown(i, view.records.size(), options)) continue;
        const RecordView& r = view.records[i];
        json.BeginObject();
        json.Key("index"); json.Number(std::int64_t(i));
        json.Key("offset"); json.Number(r.offset);
        json.Key("length");
        // Null stands for a length that could not be read, where the text report prints a question
        // mark, so zero remains a real length.
        if (r.readable) json.Number(r.length); else json.Null();
        json.Key("attributes"); json.Number(r.attributes);
        json.Key("uniqueID"); json.Number(r.uniqueId);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

// Writes one object as the value of a key the caller has already written. It takes no options, so
// decoded lengths, size table and bookmarks are complete here even where the text report shortens
// them.
void JsonPalmDoc(JsonWriter& json, const PalmDocView& doc) {
    json.BeginObject();
    json.Key("compression"); json.Number(doc.compression);
    json.Key("byte3"); json.Number(doc.byte3);
    json.Key("textLength"); json.Number(doc.textLength);
    json.Key("recordCount"); json.Number(doc.recordCount);
    json.Key("recordSize"); json.Number(doc.recordSize);
    json.Key("currentPosition"); json.Number(doc.currentPosition);
    json.Key("decodedLengths");
    json.BeginArray();
    for (std::uint32_t length : doc.decodedLengths) json.Number(length);
    json.EndArray();
    json.Key("textComplete"); json.Bool(doc.textComplete);
    json.Key("textSize"); json.Number(doc.textSize);

    json.Key("sizeTable");
    json.BeginObject();
    json.Key("present"); json.Bool(doc.tablePresent);
    json.Key("entriesStored"); json.Number(doc.tableEntriesStored);
    // Joined with tablePresent so that an absent table reads as false, whatever tableMatches
    // holds.
    json.Key("matches"); json.Bool(doc.tablePresent && doc.tableMatches);
    json.Key("entries");
    json.BeginArray();
    for (const SizeTableEntryView& e : doc.table) {
        json.BeginObject();
        json.Key("record"); json.Number(e.record);
        json.Key("stored"); json.Number(e.stored);
        json.Key("decoded");
        // An entry whose record was not decoded gets null and not a number that could be taken for
        // a length.
        if (e.decoded) json.Number(e.decodedLength); else json.Null();
        json.Key("matches"); json.Bool(e.matches);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();

    json.Key("marker");
    // Null covers both no marker and a text that could not be decoded; textComplete above tells
    // the two apart.
    if (doc.markerDeclared) json.String(doc.marker); else json.Null();
    json.Key("bookmarks");
    json.BeginArray();
    for (const BookmarkView& b : doc.bookmarks) {
        json.BeginObject();
        json.Key("record"); json.Number(b.record);
        json.Key("name"); json.String(b.name);
        json.Key("position"); json.Number(b.position);
        // Says whether the position falls in the text, which the text report does not show.
        json.Key("inText"); json.Bool(b.positionInText);
        json.Key("text"); json.String(b.preview);
        json.EndObject();
    }
    json.EndArray();
    json.Key("otherRecords");
    json.BeginArray();
    for (std::uint32_t r : doc.otherRecords) json.Number(r);
    json.EndArray();
    json.EndObject();
}

// Parts that were not read become null and their keys stay, so a reader finds the same keys at
// this level for every titled document.
void JsonTitled(JsonWriter& json, const DatabaseView& view) {
    const TitledView& t = view.titled;
    json.BeginObject();
    json.Key("titleRecord0");
    if (t.record0Read) json.String(t.titleRecord0); else json.Null();
    json.Key("appInfo");
    if (!t.appInfoPresent) {
        json.Null();
    } else {
        json.BeginObject();
        // As in the text report, the offset is the header's appInfoID, which is why the whole view
        // is passed in and not just its titled part.
        json.Key("offset"); json.Number(view.appInfoId);
        json.Key("lengthWord"); json.Number(t.appInfoLengthWord);
        json.Key("bytesUsed"); json.Number(t.appInfoBytes);
        json.Key("title");
        if (t.appInfoTitlePresent) json.String(t.titleAppInfo); else json.Null();
        json.Key("flagWord");
        if (t.flagPresent) json.Number(t.flagWord); else json.Null();
        json.Key("flag");
        // Null here means the flag word lies beyond the block's length, which is different from a
        // flag that is clear.
        if (t.flagPresent) json.Bool(t.flagWord & 1); else json.Null();
        json.EndObject();
    }
    json.EndObject();
}

}  // namespace

// Every top-level key is written for every database, with null for a section that does not apply.
// Both `palmDoc` and `titled` are null for a database of another kind.
std::string JsonReport(const DatabaseView& view, const ReportOptions& options) {
    JsonWriter json;
    json.BeginObject();
    json.Key("file"); json.String(view.path);
    json.Key("size"); json.Number(view.fileSize);
    JsonHeader(json, view);
    JsonRecordList(json, view, options);
    json.Key("palmDoc");
    // The right kind is not enough: a PalmDOC database whose header record was not read also gives
    // null, matching the early return in TextPalmDoc.
    if (view.kind == DatabaseKind::PalmDoc && view.doc.headerRead) JsonPalmDoc(json, view.doc);
    else json.Null();
    json.Key("titled");
    if (view.kind == DatabaseKind::Titled) JsonTitled(json, view); else json.Null();
    json.Key("fault");
    // Repeats the first entry of the array below, so a reader that wants one message need not look
    // into the list; null means there are no faults.
    if (view.faults.empty()) json.Null(); else json.String(view.faults.front());
    json.Key("faults");
    json.BeginArray();
    for (const std::string& fault : view.faults) json.String(fault);
    json.EndArray();
    json.EndObject();
    return json.Text();
}

// The form used when there is no view to report on. It has `file` in common with JsonReport, and
// its `error` key, which JsonReport does not write, tells the two apart.
std::string JsonReadFailure(const std::string& path, unsigned long value) {
    HStatus status = HStatus(value);
    char hex[16];
    // Same format as in DescribeStatus, so `status` equals the start of `text`. A 32-bit value
    // needs 10 characters and the closing zero.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    const char* name = StatusName(status);
    JsonWriter json;
    json.BeginObject();
    json.Key("file"); json.String(path);
    json.Key("error");
    json.BeginObject();
    json.Key("status"); json.String(hex);
    json.Key("name");
    // A status the library has no name for gives null here, while `text` still says so in words.
    if (name) json.String(name); else json.Null();
    json.Key("text"); json.String(DescribeStatus(status));
    json.EndObject();
    json.EndObject();
    return json.Text();
}
