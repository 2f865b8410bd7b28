// tests/unit/pdblayout_test.cpp -- the database header, the record list and byte order.
//
// The byte-order helpers on known bytes, the signed record count, and a
// record list read into a block and written back: offsets come back in host
// order and return to the file exactly, attribute and unique-ID bytes are
// carried untouched, and a list cut short by the end of the file is seen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "file/HFile.h"
#include "pdb/PdbLayout.h"
#include "support/RchBuilder.h"
#include "support/TempFolder.h"

namespace {

TEST(PdbByteOrder, ReadsAndWritesBigEndian) {
    const std::uint8_t text[] = {0x54, 0x45, 0x58, 0x74};
    const std::uint8_t titled[] = {0x52, 0x43, 0x48, 0x31};
    EXPECT_EQ(ReadBE32(text), 0x54455874u);
    EXPECT_EQ(ReadBE32(titled), 0x52434831u);
    const std::uint8_t pair[] = {0x01, 0x02};
    EXPECT_EQ(ReadBE16(pair), 0x0102);
    std::uint8_t out[2] = {};
    WriteBE16(0x0102, out);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x02);
    std::uint8_t word[4] = {};
    WriteBE32(0x52434831u, word);
    EXPECT_EQ(std::memcmp(word, titled, sizeof word), 0);
}

TEST(PdbByteOrder, TheRecordCountIsSigned) {
    struct Case {
        std::uint8_t high, low;
        std::int32_t count;
    };
    const Case cases[] = {
        {0x80, 0x00, -32768}, {0x7F, 0xFF, 32767}, {0xFF, 0xFF, -1}, {0x00, 0x03, 3}};
    for (const Case& c : cases) {
        std::uint8_t header[kPdbHeaderSize] = {};
        header[kPdbNumRecordsOffset] = c.high;
        header[kPdbNumRecordsOffset + 1] = c.low;
        EXPECT_EQ(PdbRecordCount(header), c.count);
    }
}

class PdbListTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = std::make_unique<testsupport::TempFolder>(); }
    void TearDown() override { folder_.reset(); }

    // Three records at 100, 150 and 400 of a 450-byte file.
    rch::Bytes ThreeRecords() {
        rch::RchBuilder builder;
        builder.AddRecord(rch::Pattern(50, 1)).AddRecord(rch::Pattern(250, 2));
        builder.AddRecord(rch::Pattern(50, 3));
        builder.ForceOffset(0, 100).ForceOffset(1, 150).ForceOffset(2, 400);
        rch::Bytes image = builder.Build();
        image.resize(450, 0x5A);
        return image;
    }

    std::unique_ptr<testsupport::TempFolder> folder_;
};

TEST_F(PdbListTest, AListReadAndWrittenBackIsUnchanged) {
    const std::string path = folder_->Join("list.pdb");
    const rch::Bytes before = ThreeRecords();
    ASSERT_TRUE(testsupport::WriteWholeFile(path, before));

    HFile file;
    file.SetPath(path.c_str());
    ASSERT_EQ(file.Open(kOpenReadWriteExclusive), HERR_OK);
    std::uint8_t header[kPdbHeaderSize] = {};
    ReadPdbHeader(file, header);
    ASSERT_EQ(PdbRecordCount(header), 3);

    BlockHandle list = nullptr;
    std::uint32_t bytesRead = 0;
    ASSERT_EQ(ReadRecordList(file, 3, &list, &bytesRead), HERR_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(bytesRead, 24u);
    EXPECT_EQ(BlockSize(list), 24u);

    std::uint8_t* entries = BlockLock(list);
    const std::uint32_t offsets[] = {100, 150, 400};
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RecordEntry(entries, i)->offset, offsets[i]);
        EXPECT_EQ(RecordEntry(entries, i)->attributes, 0x40);
    }
    // Record lengths follow from the offsets and the file's size.
    EXPECT_EQ(RecordEntry(entries, 1)->offset - RecordEntry(entries, 0)->offset, 50u);
    EXPECT_EQ(RecordEntry(entries, 2)->offset - RecordEntry(entries, 1)->offset, 250u);
    EXPECT_EQ(file.GetSize() - RecordEntry(entries, 2)->offset, 50u);
    BlockUnlock(list);

    // Blanked on disk first, so only the write-back can bring them back.
    const std::vector<std::uint8_t> blank(kPdbHeaderSize + 24, 0);
    file.Seek(0, os::kSeekBegin);
    ASSERT_EQ(file.Write(blank.data(), std::uint32_t(blank.size())), HERR_OK);
    // In file order, as a preparation's plan writes them.
    entries = BlockLock(list);
    PdbHeaderAndListToFileOrder(header, entries, 3);
    file.Seek(0, os::kSeekBegin);
    ASSERT_EQ(file.Write(header, kPdbHeaderSize), HERR_OK);
    ASSERT_EQ(file.Write(entries, 3 * kPdbRecordEntrySize), HERR_OK);
    BlockUnlock(list);
    file.Close();
    BlockFree(list);
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == before);
}

TEST_F(PdbListTest, AShortListIsSeenAndItsMissingEntriesAreZero) {
    const std::string path = folder_->Join("short.pdb");
    rch::Bytes image = ThreeRecords();
    image.resize(kPdbHeaderSize + 12);  // one entry and a half
    ASSERT_TRUE(testsupport::WriteWholeFile(path, image));

    HFile file;
    file.SetPath(path.c_str());
    ASSERT_EQ(file.Open(kOpenReadShared), HERR_OK);
    std::uint8_t header[kPdbHeaderSize] = {};
    ReadPdbHeader(file, header);
    BlockHandle list = nullptr;
    std::uint32_t bytesRead = 0;
    ASSERT_EQ(ReadRecordList(file, 3, &list, &bytesRead), HERR_OK);
    EXPECT_EQ(bytesRead, 12u);
    std::uint8_t* entries = BlockLock(list);
    EXPECT_EQ(RecordEntry(entries, 0)->offset, 100u);
    EXPECT_EQ(RecordEntry(entries, 2)->offset, 0u);
    BlockUnlock(list);
    BlockFree(list);
    file.Close();
}

TEST_F(PdbListTest, ACountOutsideTheListRangeGetsNoBlock) {
    const std::string path = folder_->Join("any.pdb");
    ASSERT_TRUE(testsupport::WriteWholeFile(path, ThreeRecords()));
    HFile file;
    file.SetPath(path.c_str());
    ASSERT_EQ(file.Open(kOpenReadShared), HERR_OK);
    for (std::int32_t count : {-1, -32768, kMaxRecords + 1}) {
        BlockHandle list = reinterpret_cast<BlockHandle>(1);
        EXPECT_EQ(ReadRecordList(file, count, &list, nullptr), HERR_NO_MEMORY) << count;
        EXPECT_EQ(list, nullptr);
    }
    file.Close();
}

}  // namespace
