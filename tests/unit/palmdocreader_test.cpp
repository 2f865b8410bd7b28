// Tests of the one reader of a PalmDOC book (pdb/PalmDocReader.h): the
// first damage it names, with its record, for a book cut at every record;
// and what a send adds, for the kinds of book a send meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/HFile.h"
#include "pdb/PalmDocReader.h"
#include "support/PalmDocBuilder.h"
#include "support/TempFolder.h"

namespace {

using palmdoc::Bytes;
using testsupport::TempFolder;
using testsupport::WriteWholeFile;

struct Walked {
    PalmDocDamage damage;
    PalmDocAdditions adds;
    std::int32_t placed = 0;
};

// The reader's walk over `bytes`, written to a file and read back as the
// tools read it.
Walked Walk(const TempFolder& folder, const Bytes& bytes) {
    const std::string path = folder.Join("book.pdb");
    WriteWholeFile(path, bytes);
    HFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadShared);
    PalmDocLayoutRead read;
    EXPECT_EQ(ReadPalmDocLayout(file, file.GetSize(), &read), 0);
    file.Close();
    Walked walked;
    walked.damage = read.reader.FirstDamage();
    walked.adds = read.reader.WhatASendAdds();
    walked.placed = read.reader.RecordsPlaced();
    return walked;
}

std::string TextOf(std::size_t records) {
    std::string text;
    for (std::size_t i = 0; text.size() < records * 4096 - 100; ++i)
        text += "line " + std::to_string(i) + " of the words of the book\n";
    return text;
}

TEST(PalmDocReaderTest, ACutBookIsDamagedInTheRecordTheCutFallsIn) {
    const TempFolder folder;
    palmdoc::Book book = palmdoc::BookOf(TextOf(5));
    book.extraRecords = {Bytes(20, 'b'), Bytes(20, 'c')};  // two bookmark records
    const Bytes whole = palmdoc::Build(book);
    const palmdoc::Parsed parsed = palmdoc::Parse(whole);
    const std::int32_t count = std::int32_t(parsed.entries.size());
    ASSERT_EQ(Walk(folder, whole).damage.damage, Damage::None);
    // A cut inside record k, or where record k + 1 would start, leaves
    // record k cut short: the reader names it, and every record before it
    // lies whole.
    for (std::int32_t k = 0; k + 1 < count; ++k) {
        const std::uint32_t start = parsed.entries[std::size_t(k)].offset;
        const std::uint32_t next = parsed.entries[std::size_t(k) + 1].offset;
        for (std::uint32_t cut : {start + 1, (start + next) / 2, next - 1}) {
            if (cut <= start || cut >= next) continue;
            const Walked walked = Walk(folder, Bytes(whole.begin(), whole.begin() + cut));
            EXPECT_EQ(walked.damage.damage, Damage::RecordRunsPastEnd) << "cut at " << cut;
            EXPECT_EQ(walked.damage.record, k) << "cut at " << cut;
            EXPECT_EQ(walked.placed, k) << "cut at " << cut;
        }
    }
    // Cut inside the list, or before a header: the file's own damage, at 0.
    const Walked inList = Walk(folder, Bytes(whole.begin(), whole.begin() + 78 + 12));
    EXPECT_EQ(inList.damage.damage, Damage::ListPastEnd);
    EXPECT_EQ(inList.damage.record, 0);
    const Walked noHeader = Walk(folder, Bytes(whole.begin(), whole.begin() + 40));
    EXPECT_EQ(noHeader.damage.damage, Damage::FileShorterThanHeader);
}

TEST(PalmDocReaderTest, ATextCountBeyondTheListIsDamageAtTheFirstRecordItLacks) {
    const TempFolder folder;
    palmdoc::Book book = palmdoc::BookOf(TextOf(3));
    book.recordCount = 5;
    const Walked walked = Walk(folder, palmdoc::Build(book));
    EXPECT_EQ(walked.damage.damage, Damage::TextCountOutOfRange);
    EXPECT_EQ(walked.damage.record, 4);  // records 1..3 are there
}

TEST(PalmDocReaderTest, WhatASendAddsIsDecidedOnce) {
    const TempFolder folder;
    struct Case {
        const char* what;
        bool prepared;  // record 0 carries a table
        int extra;      // records after the text
        bool addsTable;
        bool scans;
    };
    const std::vector<Case> cases = {
        {"a fresh book", false, 0, true, true},
        {"a fresh book with notes after its text", false, 2, true, false},
        {"a prepared book with no bookmarks", true, 0, false, true},
        {"a prepared book with bookmarks", true, 2, false, false},
    };
    for (const Case& c : cases) {
        palmdoc::Book book = palmdoc::BookOf(TextOf(3));
        if (c.prepared) book.record0Tail = Bytes(2 * book.records.size(), 0x10);
        for (int i = 0; i < c.extra; ++i) book.extraRecords.push_back(Bytes(20, 'n'));
        const Walked walked = Walk(folder, palmdoc::Build(book));
        EXPECT_EQ(walked.damage.damage, Damage::None) << c.what;
        EXPECT_EQ(walked.adds.addsTable, c.addsTable) << c.what;
        EXPECT_EQ(walked.adds.tableEntries, c.addsTable ? book.records.size() : 0u) << c.what;
        EXPECT_EQ(walked.adds.scansBookmarks, c.scans) << c.what;
        EXPECT_EQ(walked.adds.MayAdd(), c.addsTable || c.scans) << c.what;
        if (c.scans) {
            const std::uint32_t room = walked.adds.bookmarkRoom;
            EXPECT_EQ(room, std::uint32_t(32767 - 1 - std::int32_t(book.records.size()))) << c.what;
            EXPECT_EQ(walked.adds.BookmarksAdded(room + 5), room) << c.what;
            EXPECT_EQ(walked.adds.BookmarksLeftOut(room + 5), 5u) << c.what;
        } else {
            EXPECT_EQ(walked.adds.BookmarksAdded(7), 0u) << c.what;
        }
        EXPECT_EQ(walked.adds.Adds(0), c.addsTable) << c.what;
    }
    // A lone record 0 gets nothing.
    palmdoc::Book lone = palmdoc::BookOf("");
    lone.records.clear();
    EXPECT_FALSE(Walk(folder, palmdoc::Build(lone)).adds.MayAdd());
}

}  // namespace
