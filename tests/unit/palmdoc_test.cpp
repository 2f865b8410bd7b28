// Tests of the PalmDOC send preparation.
//
// Every prepared file is compared byte for byte with the layout worked out
// here, independently, from the original: the header with the new count,
// the shifted list and the bookmark entries, record 0 with byte 3 set and
// its table, the old records unchanged, the bookmark records at the end,
// and the bytes between list and record 0 left as they were in the file.
//
// Divisions:
//   1. Helpers: the expected layout, running a preparation, the seam's counters
//   2. The paths: fresh, bookmarked, already prepared, extra records, plain text
//   3. Damaged databases
//   4. Databases written by txt2pdbdoc
//   5. Failures injected through the seam
//   6. The exported entry point and set-up failures
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "pdb/PalmDoc.h"
#include "platform/os.h"
#include "plugin/Exports.h"
#include "plugin/SendPrepInfo.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/PalmDocBuilder.h"
#include "support/TempFolder.h"

namespace {

using palmdoc::BE16;
using palmdoc::BE32;
using palmdoc::Book;
using palmdoc::Bytes;
using palmdoc::ModelBookmark;
using palmdoc::PutBE16;
using palmdoc::PutBE32;

// ---------------------------------------------------------------------------
// 1. Helpers
// ---------------------------------------------------------------------------

// The uncompressed length of every record 1..N-1 (stored length for plain text).
std::vector<std::uint32_t> TextLengths(const palmdoc::Parsed& db, std::uint16_t compression) {
    std::vector<std::uint32_t> lengths(db.records.size(), 0);
    for (std::size_t i = 1; i < db.records.size(); ++i) {
        std::string text;
        if (compression == palmdoc::kCompressed && palmdoc::Decode(db.records[i], &text)) {
            lengths[i] = std::uint32_t(text.size());
        } else {
            lengths[i] = std::uint32_t(db.records[i].size());
        }
    }
    return lengths;
}

// The file a preparation must make of `original`, given the bookmarks it
// finds.
Bytes ExpectedPrepared(const Bytes& original, const std::vector<ModelBookmark>& marks) {
    const palmdoc::Parsed db = palmdoc::Parse(original);
    const std::size_t n = db.entries.size();
    const Bytes& rec0 = db.records[0];
    const std::uint16_t compression = BE16(&rec0[0]);
    const std::int32_t recordCount = std::int16_t(BE16(&rec0[8]));
    const bool tablePresent = rec0.size() > 16;
    const std::uint32_t t = tablePresent ? 0 : 2 * std::uint32_t(recordCount);
    const std::uint32_t b = std::uint32_t(marks.size());

    Bytes out = original;
    out.resize(original.size() + t + 28 * b);
    PutBE16(out, 76, std::uint32_t(n + b));
    for (std::size_t i = 0; i < n; ++i) {
        PutBE32(out, 78 + 8 * i, db.entries[i].offset + 8 * b + (i == 0 ? 0 : t));
        out[78 + 8 * i + 4] = db.entries[i].attributes;
        out[78 + 8 * i + 5] = std::uint8_t(db.entries[i].uniqueId >> 16);
        out[78 + 8 * i + 6] = std::uint8_t(db.entries[i].uniqueId >> 8);
        out[78 + 8 * i + 7] = std::uint8_t(db.entries[i].uniqueId);
    }
    const std::uint32_t marksStart = std::uint32_t(original.size()) + t + 8 * b;
    for (std::uint32_t k = 0; k < b; ++k) {
        const std::size_t at = 78 + 8 * (n + k);
        PutBE32(out, at, marksStart + 20 * k);
        out[at + 4] = 0x40;
        out[at + 5] = out[at + 6] = out[at + 7] = 0;
    }
    Bytes newRec0 = rec0;
    newRec0[3] = 3;
    if (!tablePresent) {
        const std::vector<std::uint32_t> lengths = TextLengths(db, compression);
        for (std::int32_t i = 1; i <= recordCount; ++i) {
            newRec0.push_back(std::uint8_t(lengths[i] >> 8));
            newRec0.push_back(std::uint8_t(lengths[i]));
        }
    }
    std::copy(newRec0.begin(), newRec0.end(), out.begin() + db.entries[0].offset + 8 * b);
    if (n > 1) {
        std::copy(original.begin() + db.entries[1].offset, original.end(),
                  out.begin() + db.entries[1].offset + t + 8 * b);
    }
    for (std::uint32_t k = 0; k < b; ++k) {
        const std::size_t at = marksStart + 20 * k;
        std::fill(out.begin() + at, out.begin() + at + 16, 0);
        std::copy(marks[k].name.begin(), marks[k].name.end(), out.begin() + at);
        PutBE32(out, at + 16, marks[k].position);
    }
    return out;
}

std::string TextOf(const Book& book) {
    std::string text;
    for (const std::string& r : book.records) text += r;
    return text;
}

class PalmDocTest : public ::testing::Test {
protected:
    void SetUp() override { path = folder.Join("book.pdb"); }

    // Writes the database, prepares it, and answers the status; a failure
    // that the preparation lets through (set-up) is read from its record.
    HStatus PrepareBytes(const Bytes& database) {
        EXPECT_TRUE(testsupport::WriteWholeFile(path, database));
        return PrepareAgain();
    }
    HStatus PrepareAgain() {
        testsupport::YieldCounter counter;
        HFile* file = new HFile();
        file->SetPath(path.c_str());
        HStatus status = 0;
        try {
            status = PreparePalmDoc(file);
        } catch (HException* record) {
            record->GetError(&status);
            EXPECT_NE(status, 0u);
        }
        delete file;
        yields = int(counter.Count());
        return status;
    }
    Bytes OnDisk() const { return testsupport::ReadFileBytes(path); }

    // Scratch files the library made and left behind.
    std::vector<std::string> ScratchLeft() const {
        std::vector<std::string> left;
        for (const std::string& name : testsupport::ListFolder(folder.Path())) {
            if (name.rfind("$QK", 0) == 0) left.push_back(name);
        }
        return left;
    }

    testsupport::TempFolder folder;
    std::string path;
    int yields = 0;  // of the last preparation
};

// A compressed book of three records whose text declares "*#" and holds two
// occurrences of it.
Book MarkedBook(std::uint16_t compression = palmdoc::kCompressed) {
    std::string text = "Front matter of the book.\n*#Opening\n";
    while (text.size() < 5000) text += "Lorem ipsum dolor sit amet, words words. ";
    text += "\n*#A name that is too long\nmore words. ";
    while (text.size() < 9000) text += "Sed do eiusmod tempor, words again. ";
    text += "\nThe end.\n<*#>\n";
    return palmdoc::BookOf(text, compression);
}

Book PlainBook(std::uint16_t compression = palmdoc::kCompressed) {
    std::string text;
    while (text.size() < 7000) text += "A text without any declaration at its end. ";
    return palmdoc::BookOf(text, compression);
}

std::vector<ModelBookmark> MarksOf(const Book& book, const std::string& marker, int* yields) {
    return palmdoc::ModelScan(TextOf(book), marker, yields);
}

// ---------------------------------------------------------------------------
// 2. The paths
// ---------------------------------------------------------------------------

TEST_F(PalmDocTest, AFreshDatabaseGainsItsTableAndByte3) {
    for (std::uint16_t compression : {palmdoc::kCompressed, palmdoc::kPlain}) {
        const Bytes original = palmdoc::Build(PlainBook(compression));
        ASSERT_EQ(PrepareBytes(original), 0u);
        const Bytes prepared = OnDisk();
        EXPECT_EQ(prepared, ExpectedPrepared(original, {})) << compression;
        const palmdoc::Parsed db = palmdoc::Parse(prepared);
        ASSERT_TRUE(db.ok);
        EXPECT_EQ(db.entries.size(), 3u);
        EXPECT_EQ(db.records[0].size(), 16u + 2 * 2);
        EXPECT_EQ(db.records[0][3], 3);
        // Plain text: the entries are the stored lengths; compressed: the expanded.
        EXPECT_EQ(BE16(&db.records[0][16]), 4096);
        EXPECT_EQ(BE16(&db.records[0][18]), TextOf(PlainBook()).size() - 4096);
        // After the record list, after parking the remainder, then one per text record.
        EXPECT_EQ(yields, 2 + 2);
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(PalmDocTest, DeclaredBookmarksAreAppendedAndTheOffsetsMove) {
    for (std::uint16_t compression : {palmdoc::kCompressed, palmdoc::kPlain}) {
        const Book book = MarkedBook(compression);
        int scanYields = 0;
        const std::vector<ModelBookmark> marks = MarksOf(book, "*#", &scanYields);
        ASSERT_EQ(marks.size(), 2u);
        EXPECT_EQ(marks[1].name, "A name that is ");
        const Bytes original = palmdoc::Build(book);
        ASSERT_EQ(PrepareBytes(original), 0u);
        const Bytes prepared = OnDisk();
        EXPECT_EQ(prepared, ExpectedPrepared(original, marks)) << compression;
        const palmdoc::Parsed before = palmdoc::Parse(original);
        const palmdoc::Parsed after = palmdoc::Parse(prepared);
        ASSERT_EQ(after.entries.size(), before.entries.size() + 2);
        EXPECT_EQ(after.entries[0].offset, before.entries[0].offset + 16);
        EXPECT_EQ(after.entries[1].offset, before.entries[1].offset + 2 * 3 + 16);
        EXPECT_EQ(after.entries[4].attributes, 0x40);
        EXPECT_EQ(after.entries[4].uniqueId, 0u);
        EXPECT_EQ(after.entries[5].offset + 20, prepared.size());
        EXPECT_EQ(yields, 2 + 3 + scanYields);
        EXPECT_GT(scanYields, 0);
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(PalmDocTest, PreparingAgainChangesNothing) {
    const Book books[] = {MarkedBook(), PlainBook(), MarkedBook(palmdoc::kPlain)};
    for (const Book& book : books) {
        ASSERT_EQ(PrepareBytes(palmdoc::Build(book)), 0u);
        const Bytes once = OnDisk();
        ASSERT_EQ(PrepareAgain(), 0u);
        EXPECT_EQ(OnDisk(), once);
        // With bookmarks the table and the extra records end it at once;
        // without, the text is expanded and scanned again and yields no mark.
        const bool marked = palmdoc::Parse(once).entries.size() > book.records.size() + 1;
        EXPECT_EQ(marked, &book != &books[1]) << "only the plain book has no marks";
        EXPECT_EQ(yields, marked ? 2 : 2 + int(book.records.size()));
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(PalmDocTest, ATablePresentGetsNoSecondOneButTheBookmarks) {
    Book book = MarkedBook();
    book.record0Tail = {0x10, 0x00, 0x10, 0x00, 0x08, 0x2A};  // a table from an earlier run
    int scanYields = 0;
    const std::vector<ModelBookmark> marks = MarksOf(book, "*#", &scanYields);
    ASSERT_EQ(marks.size(), 2u);  // so the model's comparison covers the bookmarks
    const Bytes original = palmdoc::Build(book);
    ASSERT_EQ(PrepareBytes(original), 0u);
    const Bytes prepared = OnDisk();
    EXPECT_EQ(prepared, ExpectedPrepared(original, marks));
    const palmdoc::Parsed before = palmdoc::Parse(original);
    const palmdoc::Parsed after = palmdoc::Parse(prepared);
    EXPECT_EQ(after.entries[1].offset, before.entries[1].offset + 8 * 2);
    EXPECT_EQ(after.records[0].size(), before.records[0].size());
    EXPECT_EQ(after.records[0][3], 3);
}

TEST_F(PalmDocTest, ExtraRecordsGetTheTableAndKeepTheirBytesButNoMarkerIsSought) {
    Book book = MarkedBook();
    // Records beyond the text need not be text: one far larger than a text
    // record and one that is no valid compressed text.
    book.extraRecords.push_back(Bytes(40000, 0xA5));
    book.extraRecords.push_back(
        Bytes{'M', 'a', 'r', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0xA0});
    const Bytes original = palmdoc::Build(book);
    ASSERT_EQ(PrepareBytes(original), 0u);
    const Bytes prepared = OnDisk();
    EXPECT_EQ(prepared, ExpectedPrepared(original, {}));
    const palmdoc::Parsed after = palmdoc::Parse(prepared);
    ASSERT_EQ(after.entries.size(), 6u);
    EXPECT_EQ(after.records[4], book.extraRecords[0]);
    EXPECT_EQ(after.records[5], book.extraRecords[1]);
    EXPECT_EQ(after.records[0].size(), 16u + 2 * 3);
    EXPECT_EQ(yields, 2 + 5);  // one per record after record 0, extras included
}

TEST_F(PalmDocTest, DatabasesWithNothingToDoAreLeftAlone) {
    Book onlyRecord0;  // no text records at all
    Bytes noRecords = palmdoc::Build(PlainBook());
    noRecords.resize(78);
    PutBE16(noRecords, 76, 0);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"only record 0", palmdoc::Build(onlyRecord0)},
        {"no records", noRecords},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrepareBytes(c.second), 0u) << c.first;
        EXPECT_EQ(OnDisk(), c.second) << c.first;
        EXPECT_TRUE(ScratchLeft().empty()) << c.first;
    }
}

TEST_F(PalmDocTest, AGapBetweenListAndRecord0KeepsItsSize) {
    Book book = MarkedBook();
    book.gapBytes = 37;
    int scanYields = 0;
    const std::vector<ModelBookmark> marks = MarksOf(book, "*#", &scanYields);
    ASSERT_EQ(marks.size(), 2u);  // so the model's comparison covers the bookmarks
    const Bytes original = palmdoc::Build(book);
    ASSERT_EQ(PrepareBytes(original), 0u);
    const Bytes prepared = OnDisk();
    EXPECT_EQ(prepared, ExpectedPrepared(original, marks));
    const palmdoc::Parsed after = palmdoc::Parse(prepared);
    EXPECT_EQ(after.entries[0].offset - (78 + 8 * after.entries.size()), 37u);
}

TEST_F(PalmDocTest, BookmarksStopWhereTheRecordCountWouldOverflow) {
    // numRecords is read back as a signed 16-bit count: more than 32767
    // records would make the prepared file unreadable to the next run.
    std::string text;
    for (int i = 0; i < 33000; ++i) text += "##b" + std::to_string(i % 10) + "\n";
    text += "<##>\n";
    const Book book = palmdoc::BookOf(text, palmdoc::kPlain);
    int scanYields = 0;
    std::vector<ModelBookmark> marks = MarksOf(book, "##", &scanYields);
    ASSERT_GT(marks.size() + book.records.size() + 1, 32767u);
    marks.resize(32767 - (book.records.size() + 1));
    const Bytes original = palmdoc::Build(book);
    ASSERT_EQ(PrepareBytes(original), 0u);
    const Bytes prepared = OnDisk();
    EXPECT_EQ(BE16(&prepared[76]), 32767);
    EXPECT_EQ(prepared, ExpectedPrepared(original, marks));
    ASSERT_EQ(PrepareAgain(), 0u);
    EXPECT_EQ(OnDisk(), prepared);
}

// ---------------------------------------------------------------------------
// 3. Damaged databases
// ---------------------------------------------------------------------------

TEST_F(PalmDocTest, DamagedDatabasesAreRefusedAndLeftByteIdentical) {
    const Bytes good = palmdoc::Build(MarkedBook());
    const std::uint32_t end = std::uint32_t(good.size());
    auto withOffset = [&](std::size_t entry, std::uint32_t offset) {
        Bytes b = good;
        PutBE32(b, 78 + 8 * entry, offset);
        return b;
    };
    auto withRecordCount = [&](std::uint32_t count) {
        Bytes b = good;
        PutBE16(b, BE32(&good[78]) + 8, count);
        return b;
    };
    auto withNumRecords = [&](std::uint32_t count) {
        Bytes b = good;
        PutBE16(b, 76, count);
        return b;
    };
    Book longRecord = PlainBook(palmdoc::kPlain);
    longRecord.records = {std::string(32769, 'x')};
    Book badCodes = PlainBook();
    Bytes corrupt = palmdoc::Build(badCodes);
    corrupt[BE32(&corrupt[78 + 8])] = 0x80;  // a back-reference before any byte
    corrupt[BE32(&corrupt[78 + 8]) + 1] = 0x0F;
    Bytes shortList = good;
    shortList.resize(78 + 8 * 2);

    // All but the codes are refused from the header, the list and record 0
    // alone, before a journal is made: nothing is written at all.
    struct Case {
        const char* what;
        Bytes database;
        bool fromTheFront;
    };
    const std::vector<Case> cases = {
        {"offsets that fall", withOffset(2, BE32(&good[78 + 8]) - 1), true},
        {"record 0 inside the record list", withOffset(0, 78 + 8 * 4 - 1), true},
        {"record 0 inside the header", withOffset(0, 10), true},
        {"an offset past the end", withOffset(3, end + 1), true},
        {"record 0 shorter than its header", withOffset(1, BE32(&good[78]) + 15), true},
        {"numRecords of 32768", withNumRecords(0x8000), true},
        {"numRecords of 65535", withNumRecords(0xFFFF), true},
        {"recordCount below 0", withRecordCount(0xFFFF), true},
        {"recordCount beyond the records", withRecordCount(4), true},
        {"a text record longer than the buffer", palmdoc::Build(longRecord), true},
        {"codes that break the format", corrupt, false},
        {"a record list cut by the end of the file", shortList, true},
        {"a header cut short", Bytes(good.begin(), good.begin() + 70), true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::WriteWholeFile(path, c.database));
        int writes = 0;
        {
            testsupport::FaultPlan plan;
            EXPECT_EQ(PrepareAgain(), HERR_BAD_DATABASE) << c.what;
            writes = plan.Count(testsupport::Call::WriteFile);
        }
        EXPECT_EQ(OnDisk(), c.database) << c.what;
        EXPECT_TRUE(ScratchLeft().empty()) << c.what;
        if (c.fromTheFront) {
            EXPECT_EQ(writes, 0) << c.what << ": written to before the refusal";
        }
        EXPECT_EQ(testsupport::ListFolder(folder.Path()).size(), 1u) << c.what;
    }
}

// Bytes read through the seam while BytesCountingRead stands in for the
// read of gCallsBelow, the table it replaced.
std::uint64_t gBytesRead = 0;
const os::CallTable* gCallsBelow = nullptr;
bool BytesCountingRead(os::FileHandle f, void* b, std::uint32_t n, std::uint32_t* got) {
    const bool ok = gCallsBelow->ReadFile(f, b, n, got);
    if (ok) gBytesRead += *got;
    return ok;
}

// A book a send has nothing to do for is decided from its header, its list
// and record 0 -- and, when it has its table and no bookmark records, from
// the last text records, which hold the end a declaration would be in: no
// journal is made, nothing is written, and the rest of the book is not read.
TEST_F(PalmDocTest, ABookWithNothingToDoIsOnlyLookedAt) {
    std::string longText;
    while (longText.size() < 60000) longText += "A long book without a declaration at its end. ";
    struct Case {
        const char* what;
        Book book;
        std::uint32_t lastRecordsRead;  // text records besides the front
    };
    const std::vector<Case> cases = {
        {"prepared, with bookmark records", MarkedBook(), 0},
        {"prepared, no declaration", palmdoc::BookOf(longText, palmdoc::kCompressed), 1},
        {"prepared, no declaration, plain", palmdoc::BookOf(longText, palmdoc::kPlain), 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(PrepareBytes(palmdoc::Build(c.book)), 0u) << c.what;
        const Bytes prepared = OnDisk();
        const palmdoc::Parsed db = palmdoc::Parse(prepared);
        // The header, the list and record 0 (not the gap behind the list).
        std::uint32_t expectedRead = std::uint32_t(78 + 8 * db.entries.size()) +
                                     (db.entries[1].offset - db.entries[0].offset);
        for (std::uint32_t k = 0; k < c.lastRecordsRead; ++k) {
            expectedRead += std::uint32_t(db.records[c.book.records.size() - k].size());
        }
        ASSERT_LT(expectedRead * 4, prepared.size()) << c.what << ": a book too small to tell";
        gBytesRead = 0;
        int writes = 0;
        int opens = 0;
        {
            testsupport::CallOverride calls;
            gCallsBelow = &calls.Saved();
            os::Calls().ReadFile = BytesCountingRead;
            testsupport::FaultPlan plan;
            EXPECT_EQ(PrepareAgain(), 0u) << c.what;
            writes = plan.Count(testsupport::Call::WriteFile);
            opens = plan.Count(testsupport::Call::OpenFile);
        }
        EXPECT_EQ(OnDisk(), prepared) << c.what;
        EXPECT_EQ(writes, 0) << c.what;
        EXPECT_LE(opens, 2) << c.what << ": the book, and the look for a journal";
        EXPECT_EQ(gBytesRead, expectedRead) << c.what;
        EXPECT_EQ(testsupport::ListFolder(folder.Path()).size(), 1u) << c.what;
    }
}

TEST_F(PalmDocTest, ARecordOfExactlyTheBufferAndAnEmptyLastRecordAreFine) {
    Book book = PlainBook(palmdoc::kPlain);
    book.records = {std::string(32768, 'y'), std::string()};
    const Bytes original = palmdoc::Build(book);
    ASSERT_EQ(PrepareBytes(original), 0u);
    const Bytes prepared = OnDisk();
    EXPECT_EQ(prepared, ExpectedPrepared(original, {}));
    const palmdoc::Parsed db = palmdoc::Parse(prepared);
    EXPECT_EQ(BE16(&db.records[0][16]), 0x8000);
    EXPECT_EQ(BE16(&db.records[0][18]), 0);
}

// ---------------------------------------------------------------------------
// 4. Databases written by txt2pdbdoc
// ---------------------------------------------------------------------------

struct Fixture {
    const char* database;
    const char* text;
    const char* marker;  // "" when the text declares none
    std::size_t bookmarks;
};
const Fixture kFixtures[] = {
    {"keepers.pdb", "keepers.txt", "@@", 6},   {"keepers-plain.pdb", "keepers.txt", "@@", 6},
    {"ledger.pdb", "ledger.txt", "*#", 3},     {"notes.pdb", "notes.txt", "", 0},
    {"lanterns.pdb", "lanterns.txt", "##", 3},
};

std::string FixturePath(const char* name) {
    return std::string(MORVATCH_TEST_FIXTURES) + "/palmdoc/" + name;
}

TEST_F(PalmDocTest, DatabasesFromAnotherWriterComeOutAsLaidOut) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.database);
        const Bytes original = testsupport::ReadFileBytes(FixturePath(fixture.database));
        const std::string text = testsupport::ReadWholeFile(FixturePath(fixture.text));
        ASSERT_FALSE(original.empty());
        ASSERT_FALSE(text.empty());

        int scanYields = 0;
        std::vector<ModelBookmark> marks;
        if (*fixture.marker != 0) marks = palmdoc::ModelScan(text, fixture.marker, &scanYields);
        ASSERT_EQ(marks.size(), fixture.bookmarks);

        ASSERT_EQ(PrepareBytes(original), 0u);
        const Bytes prepared = OnDisk();
        EXPECT_EQ(prepared, ExpectedPrepared(original, marks));

        // Each table entry is the decoded length of its record; each
        // bookmark points at the first byte of its name.
        const palmdoc::Parsed db = palmdoc::Parse(prepared);
        ASSERT_TRUE(db.ok);
        const std::uint16_t compression = BE16(&db.records[0][0]);
        const std::size_t recordCount = BE16(&db.records[0][8]);
        const std::vector<std::uint32_t> lengths = TextLengths(db, compression);
        for (std::size_t i = 1; i <= recordCount; ++i) {
            EXPECT_EQ(BE16(&db.records[0][16 + 2 * (i - 1)]), lengths[i]) << "record " << i;
        }
        const std::string decoded = palmdoc::JoinedText(db, compression, recordCount);
        EXPECT_EQ(decoded, text);
        for (std::size_t k = 0; k < marks.size(); ++k) {
            const Bytes& record = db.records[recordCount + 1 + k];
            ASSERT_EQ(record.size(), 20u);
            const std::uint32_t position = BE32(&record[16]);
            const std::string name(reinterpret_cast<const char*>(record.data()),
                                   strnlen(reinterpret_cast<const char*>(record.data()), 16));
            EXPECT_EQ(decoded.compare(position - 2, 2, fixture.marker), 0) << name;
            EXPECT_EQ(decoded.compare(position, name.size(), name), 0) << name;
        }

#ifndef _WIN32
        // The writer's own reader still reads the prepared file: it decodes
        // every record after record 0, so the bookmark records follow the text.
        const std::string out = folder.Join("decoded.txt");
        const std::string command = "txt2pdbdoc -d -D '" + path + "' '" + out + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string theirs = testsupport::ReadWholeFile(out);
        EXPECT_EQ(theirs.compare(0, text.size(), text), 0);
        EXPECT_GE(theirs.size(), text.size());
#endif

        ASSERT_EQ(PrepareAgain(), 0u);
        EXPECT_EQ(OnDisk(), prepared);
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

// ---------------------------------------------------------------------------
// 5. Failures injected through the seam
// ---------------------------------------------------------------------------

// A small marked book keeps the number of runs down.
Book SmallMarkedBook() {
    std::string text = "Intro.\n*#First\n";
    while (text.size() < 1500) text += "Some words in a row. ";
    text += "\n*#Second\nmore.";
    while (text.size() < 2600) text += "And some more of them. ";
    text += "\n<*#>\n";
    return palmdoc::BookOf(text, palmdoc::kCompressed, 1024);
}

// Every counted seam call of one preparation, failed in turn -- and, for
// reads and writes, cut short in turn. After each run the file is the
// original (and the status says why) or the prepared file; a failure that
// leaves it prepared with a status came after the last write (the check
// of the result, its flush, a deletion in the clean-up), and the next call
// then changes nothing and leaves nothing behind.
TEST_F(PalmDocTest, EveryCallFailingInTurnLeavesTheFileAsItWasOrPrepared) {
    const Book book = SmallMarkedBook();
    int scanYields = 0;
    const std::vector<ModelBookmark> marks = MarksOf(book, "*#", &scanYields);
    ASSERT_EQ(marks.size(), 2u);
    const Bytes original = palmdoc::Build(book);
    const Bytes expected = ExpectedPrepared(original, marks);
    int failurePoints = 0;
    for (bool cutShort : {false, true}) {
        for (int k = 1; k < 10000; ++k) {
            ASSERT_TRUE(testsupport::WriteWholeFile(path, original));
            HStatus status = 0;
            bool fired = false;
            testsupport::Call failed = testsupport::Call::OpenFile;
            std::string trace;
            {
                testsupport::FaultPlan plan;
                if (cutShort) {
                    plan.ShortAt(k);
                } else {
                    plan.FailAt(k);
                }
                status = PrepareAgain();
                fired = plan.Fired();
                if (fired) {
                    failed = plan.Trace()[std::size_t(plan.FirstFiredAt() - 1)];
                    trace = std::string(testsupport::CallName(failed)) +
                            (cutShort ? " cut short" : " failed");
                }
            }
            EXPECT_TRUE(ScratchLeft().empty()) << trace;
            const Bytes now = OnDisk();
            if (!fired) {
                EXPECT_EQ(status, 0u);
                EXPECT_EQ(now, expected);
                break;
            }
            ++failurePoints;
            const std::string where = "call " + std::to_string(k) + ", " + trace;
            if (now == original) {
                EXPECT_NE(status, 0u) << where;
            } else {
                EXPECT_EQ(now, expected) << where;
                if (status != 0) {
                    // Failed after its last write, while checking or
                    // flushing the file or removing what it made: the next
                    // call finds the file prepared and leaves only it.
                    EXPECT_EQ(PrepareAgain(), 0u) << where;
                    EXPECT_EQ(OnDisk(), expected) << where;
                    EXPECT_EQ(testsupport::ListFolder(folder.Path()),
                              std::vector<std::string>{"book.pdb"})
                        << where;
                }
            }
            const bool allocation = failed == testsupport::Call::GlobalAlloc ||
                                    failed == testsupport::Call::GlobalReAlloc;
            if (allocation && !cutShort) {
                EXPECT_EQ(status, HERR_NO_MEMORY) << where;
            }
        }
    }
    EXPECT_GT(failurePoints, 100);
}

// ---------------------------------------------------------------------------
// 6. The exported entry point and set-up failures
// ---------------------------------------------------------------------------

TEST_F(PalmDocTest, ThroughTheExportedEntryPoint) {
    const Book book = MarkedBook();
    int scanYields = 0;
    const std::vector<ModelBookmark> marks = MarksOf(book, "*#", &scanYields);
    const Bytes original = palmdoc::Build(book);
    ASSERT_TRUE(testsupport::WriteWholeFile(path, original));
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = kSendPrepInfoSize;
    EXPECT_EQ(PrepFileForSendingEx(path.c_str(), &info), 0u);
    EXPECT_EQ(OnDisk(), ExpectedPrepared(original, marks));
    EXPECT_EQ(PrepFileForSending(path.c_str(), 0, ""), 0u);  // prepared: unchanged
    EXPECT_EQ(OnDisk(), ExpectedPrepared(original, marks));
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(PalmDocTest, ADatabaseHeldByAnotherOpenerIsNotTouched) {
    const Bytes original = palmdoc::Build(MarkedBook());
    ASSERT_TRUE(testsupport::WriteWholeFile(path, original));
    HFile holder;
    holder.SetPath(path.c_str());
    holder.Open(kOpenReadWriteExclusive);
    EXPECT_NE(PrepareAgain(), 0u);
    holder.Close();
    EXPECT_EQ(OnDisk(), original);
    EXPECT_TRUE(ScratchLeft().empty());
}

int gTempNamesAsked = 0;
std::uint32_t NoTempName(const char*, const char*, std::uint32_t, char*) {
    ++gTempNamesAsked;
    os::SetLastError(os::kErrorAccessDenied);
    return 0;
}

// The text is expanded in memory, record by record, and scanned as it
// comes: a book is prepared without a scratch file, so a temporary folder
// that cannot give one does not stand in its way.
TEST_F(PalmDocTest, ABookIsPreparedWithoutAScratchFile) {
    const Book book = MarkedBook();
    const Bytes original = palmdoc::Build(book);
    ASSERT_TRUE(testsupport::WriteWholeFile(path, original));
    gTempNamesAsked = 0;
    {
        testsupport::CallOverride calls;
        os::Calls().GetTempFileName = NoTempName;
        EXPECT_EQ(PrepareAgain(), 0u);
    }
    EXPECT_EQ(gTempNamesAsked, 0);
    int yields = 0;
    EXPECT_EQ(OnDisk(), ExpectedPrepared(original, MarksOf(book, "*#", &yields)));
    EXPECT_TRUE(ScratchLeft().empty());
}

}  // namespace
