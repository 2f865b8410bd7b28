// tests/unit/titled_test.cpp -- the RCH1 title and flag update.
//
// Databases come from tests/support/RchBuilder: every byte the update must
// leave alone holds a non-zero pattern, so the byte-for-byte comparison with
// the expected image catches any stray write. Each test clears the error
// records first, so the status it reads is its own failure's (a record keeps
// its first status until an exported call clears it), and counts the yields to
// the host through the seam.
//
// Divisions:
//   1. Helpers: fixtures, the expected image, running an update
//   2. Updates that succeed (a table)
//   3. Databases refused before anything is written (a table)
//   4. File failures: a block offset beyond reach, read-only, held open
//   5. Through the exported entry points
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/HException.h"
#include "file/HFile.h"
#include "pdb/TitledDocument.h"
#include "platform/os.h"
#include "plugin/Exports.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/RchBuilder.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// 1. Helpers
// ---------------------------------------------------------------------------

constexpr std::size_t kMaxTitle = 63;
const char kOldRecordTitle[] = "Old record title, long enough to outlive a short one";
const char kOldBlockTitle[] = "Old block title, also long enough to outlive one";

std::string Hex(HStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(status));
    return text;
}

// A database image and where its record 0 and block lie.
struct Fixture {
    rch::Bytes image;
    std::uint32_t record0 = 0;
    std::uint32_t appInfo = 0;  // where the update is expected to touch the block
};

// The built image with its record 0 and block where the builder laid them.
Fixture Built(rch::RchBuilder& builder) {
    Fixture f;
    f.image = builder.Build();
    f.record0 = builder.RecordOffset(0);
    f.appInfo = builder.AppInfoOffset();
    return f;
}

struct BlockShape {
    std::uint8_t length0 = 0x6E;  // the length word, first byte first
    std::uint8_t length1 = 0x00;
    std::uint16_t flagWord = 0x8000;
    std::size_t size = rch::kAppInfoFullSize;
    bool atEnd = false;
};

// Three records (record 0 of 120 bytes) and a block after the record list.
Fixture Standard(const BlockShape& shape = BlockShape()) {
    rch::RchBuilder builder;
    builder.AppInfo(
        rch::AppInfoBlock(shape.length0, shape.length1, kOldBlockTitle, shape.flagWord, shape.size),
        shape.atEnd);
    builder.AddRecord(rch::Record0(kOldRecordTitle, 120));
    builder.AddRecord(rch::Pattern(60, 5));
    builder.AddRecord(rch::Pattern(40, 9));
    return Built(builder);
}

// The standard database with a stored appInfoID that does not name the block.
Fixture WithAppInfoId(std::uint32_t id) {
    rch::RchBuilder builder;
    builder.AppInfo(rch::AppInfoBlock(0x6E, 0, kOldBlockTitle, 0x8000));
    builder.AddRecord(rch::Record0(kOldRecordTitle, 120));
    builder.AddRecord(rch::Pattern(60, 5));
    builder.ForceAppInfoId(id);
    Fixture f = Built(builder);
    f.appInfo = id;
    return f;
}

void PutTitle(rch::Bytes& image, std::size_t at, const std::string& title, std::size_t limit) {
    const std::size_t length = std::min(title.size(), kMaxTitle);
    for (std::size_t i = 0; i <= length && i < limit; ++i) {
        image.at(at + i) = i < length ? std::uint8_t(title[i]) : 0;
    }
}

// The image the update must leave: the title (at most 63 characters) and its
// NUL at 30 of record 0; in the first `blockBytes` bytes of the block the
// title at 2 and, when given, the flag word at 92. Nothing else changes.
rch::Bytes Expected(const Fixture& f, const std::string& title, std::uint32_t blockBytes,
                    std::optional<std::uint16_t> flagWordAfter) {
    rch::Bytes image = f.image;
    PutTitle(image, f.record0 + rch::kRecord0TitleOffset, title, kMaxTitle + 1);
    if (blockBytes > rch::kAppInfoTitleOffset) {
        PutTitle(image, f.appInfo + rch::kAppInfoTitleOffset, title,
                 blockBytes - rch::kAppInfoTitleOffset);
    }
    if (flagWordAfter) {
        image.at(f.appInfo + rch::kAppInfoFlagOffset) = std::uint8_t(*flagWordAfter >> 8);
        image.at(f.appInfo + rch::kAppInfoFlagOffset + 1) = std::uint8_t(*flagWordAfter);
    }
    return image;
}

// Where two images first differ, for a readable failure.
std::string FirstDifference(const rch::Bytes& got, const rch::Bytes& want) {
    if (got.size() != want.size()) {
        return "length " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "byte %zu is 0x%02X, expected 0x%02X", i, got[i],
                          want[i]);
            return text;
        }
    }
    return "identical";
}

class TitledTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<testsupport::TempFolder>();
        yields_ = std::make_unique<testsupport::YieldCounter>();
        calls_ = std::make_unique<testsupport::CallOverride>();
        gFileError.Clear();
        gError.Clear();
    }

    void TearDown() override {
        // Entries a test replaced itself go back, however the test ended.
        calls_.reset();
        yields_.reset();
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add, ignored);
        folder_.reset();
    }

    // Writes the image to the test's database file.
    const std::string& Place(const rch::Bytes& image) {
        path_ = folder_->Join("titled.pdb");
        EXPECT_TRUE(testsupport::WriteWholeFile(path_, image));
        return path_;
    }

    HStatus Update(const std::string& title, std::uint16_t flag) {
        HFile file;
        file.SetPath(path_.c_str());
        const HStatus status = PrepareTitledDocument(&file, title.c_str(), flag);
        EXPECT_EQ(file.IsOpen(), 0u) << "the file is closed on every way out";
        return status;
    }

    rch::Bytes OnDisk() const { return testsupport::ReadFileBytes(path_); }

    std::uint32_t Yields() const { return yields_->Count(); }

    std::unique_ptr<testsupport::TempFolder> folder_;
    std::unique_ptr<testsupport::YieldCounter> yields_;
    // The table as the folder and the counter left it; a test replaces
    // entries under it and puts them back with calls_->Restore().
    std::unique_ptr<testsupport::CallOverride> calls_;
    std::string path_;
};

// ---------------------------------------------------------------------------
// 2. Updates that succeed
// ---------------------------------------------------------------------------

struct UpdateCase {
    const char* what;
    std::function<Fixture()> make;
    std::string title;
    std::uint16_t flag;
    std::uint32_t blockBytes;                    // bytes of the block written back
    std::optional<std::uint16_t> flagWordAfter;  // when the block holds the word
    std::uint32_t yields;
};

std::function<Fixture()> StandardWith(BlockShape shape) {
    return [shape] { return Standard(shape); };
}

BlockShape Shape(std::uint8_t length0, std::uint8_t length1, std::uint16_t flagWord = 0x8000,
                 std::size_t size = rch::kAppInfoFullSize, bool atEnd = false) {
    BlockShape shape;
    shape.length0 = length0;
    shape.length1 = length1;
    shape.flagWord = flagWord;
    shape.size = size;
    shape.atEnd = atEnd;
    return shape;
}

TEST_F(TitledTest, UpdatesExactlyTheTitleAndTheFlag) {
    const std::string title63(kMaxTitle, 'T');
    const std::string title80 = std::string(kMaxTitle, 'L') + "-cut-off-beyond-63";
    const UpdateCase cases[] = {
        {"title and flag into record 0 and a full block", StandardWith(Shape(0x6E, 0x00)),
         "New title", 1, 110, 0x8001, 3},
        {"flag 256 counts as set", StandardWith(Shape(0x6E, 0x00, 0x0000)), "Flag", 256, 110,
         0x0001, 3},
        {"flag 0 clears bit 0 and keeps bit 15", StandardWith(Shape(0x6E, 0x00, 0x8001)), "Cleared",
         0, 110, 0x8000, 3},
        {"length word 00 6E reads little-endian and is capped at 110",
         StandardWith(Shape(0x00, 0x6E)), "Capped", 1, 110, 0x8001, 3},
        {"length word 05 00: the word and three title bytes go back",
         StandardWith(Shape(0x05, 0x00)), "Short", 1, 5, std::nullopt, 3},
        {"length word 00 00: nothing of the block is written", StandardWith(Shape(0x00, 0x00)),
         "Nothing", 1, 0, std::nullopt, 3},
        {"length word 93: the flag word is just out of reach", StandardWith(Shape(93, 0x00)),
         "Almost", 1, 93, std::nullopt, 3},
        {"length word 94: the flag word is written", StandardWith(Shape(94, 0x00)), "Reached", 1,
         94, 0x8001, 3},
        {"a block 20 bytes before the end of the file",
         StandardWith(Shape(0x6E, 0x00, 0x8000, 20, true)), "Tail", 1, 20, std::nullopt, 3},
        {"appInfoID 0: only record 0", [] { return WithAppInfoId(0); }, "No block", 1, 0,
         std::nullopt, 2},
        {"appInfoID 1: only record 0", [] { return WithAppInfoId(1); }, "No block", 1, 0,
         std::nullopt, 2},
        {"appInfoID 32: only record 0", [] { return WithAppInfoId(32); }, "No block", 1, 0,
         std::nullopt, 2},
        {"appInfoID 33: the block at 33 is updated",
         [] {
             Fixture f = WithAppInfoId(33);
             f.image[33] = 0x05;  // a length word of 5 inside the header
             f.image[34] = 0x00;
             return f;
         },
         "Hi", 1, 5, std::nullopt, 3},
        {"a block inside record 0: its start is read from the new head, its title lands last",
         [] {
             // The block's title covers the head's from 30 on.
             Fixture f = WithAppInfoId(WithAppInfoId(0).record0 + 10);
             f.image[f.appInfo] = 0x6E;
             f.image[f.appInfo + 1] = 0x00;
             f.image[f.appInfo + rch::kAppInfoFlagOffset] = 0x80;
             f.image[f.appInfo + rch::kAppInfoFlagOffset + 1] = 0x00;
             return f;
         },
         std::string(25, 'O'), 1, 110, 0x8001, 3},
        {"a 63-character title fills the field", StandardWith(Shape(0x6E, 0x00)), title63, 1, 110,
         0x8001, 3},
        {"a longer title is cut to 63", StandardWith(Shape(0x6E, 0x00)), title80, 1, 110, 0x8001,
         3},
        {"an empty title writes one zero byte", StandardWith(Shape(0x6E, 0x00)), "", 0, 110, 0x8000,
         3},
        {"record 0 of exactly 94 bytes",
         [] {
             rch::RchBuilder builder;
             builder.AppInfo(rch::AppInfoBlock(0x6E, 0, kOldBlockTitle, 0));
             builder.AddRecord(rch::Record0(kOldRecordTitle, 94));
             builder.AddRecord(rch::Pattern(30, 5));
             return Built(builder);
         },
         "Exact", 1, 110, 0x0001, 3},
    };

    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.what);
        yields_->Reset();
        const Fixture fixture = c.make();
        Place(fixture.image);
        EXPECT_EQ(Hex(Update(c.title, c.flag)), Hex(HERR_OK));
        EXPECT_EQ(Yields(), c.yields);
        const rch::Bytes want = Expected(fixture, c.title, c.blockBytes, c.flagWordAfter);
        const rch::Bytes got = OnDisk();
        EXPECT_TRUE(got == want) << FirstDifference(got, want);
    }
}

TEST_F(TitledTest, TheTitleFieldEndsWithTheTerminatorOfA63CharacterTitle) {
    const Fixture fixture = Standard();
    Place(fixture.image);
    ASSERT_EQ(Update(std::string(100, 'x'), 1), HERR_OK);
    const rch::Bytes got = OnDisk();
    // The terminator is the 94th byte of record 0 and the 66th of the block.
    EXPECT_EQ(got.at(fixture.record0 + 93), 0);
    EXPECT_EQ(got.at(fixture.record0 + 92), 'x');
    EXPECT_EQ(got.at(fixture.appInfo + 65), 0);
    EXPECT_EQ(got.at(fixture.record0 + 94), fixture.image.at(fixture.record0 + 94));
}

// Lead bytes of code page 932, for titles in a double-byte code page.
bool ShiftJisLeadByte(std::uint8_t byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

TEST_F(TitledTest, ACutNeverSplitsADoubleByteCharacter) {
    os::Calls().IsDBCSLeadByte = ShiftJisLeadByte;
    const std::string kanji = "\x82\xA0";  // one character, two bytes
    struct Case {
        std::string title;
        std::string written;
    };
    const Case cases[] = {
        {std::string(61, 'a') + kanji + "tail", std::string(61, 'a') + kanji},
        {std::string(62, 'a') + kanji, std::string(62, 'a')},
        {std::string(62, 'a') + "\x82", std::string(62, 'a')},  // a lead byte without its partner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.size());
        const Fixture fixture = Standard();
        Place(fixture.image);
        EXPECT_EQ(Update(c.title, 1), HERR_OK);
        const rch::Bytes want = Expected(fixture, c.written, 110, 0x8001);
        const rch::Bytes got = OnDisk();
        EXPECT_TRUE(got == want) << FirstDifference(got, want);
    }
    calls_->Restore();
}

// ---------------------------------------------------------------------------
// 3. Databases refused before anything is written
// ---------------------------------------------------------------------------

struct RefusedCase {
    const char* what;
    std::function<rch::Bytes()> make;
    HStatus expected;
};

rch::Bytes Built(const std::function<void(rch::RchBuilder&)>& shape) {
    rch::RchBuilder builder;
    builder.AppInfo(rch::AppInfoBlock(0x6E, 0, kOldBlockTitle, 0x8000));
    shape(builder);
    return builder.Build();
}

// The block and record 0, with this numRecords stored.
std::function<rch::Bytes()> StoredCount(std::uint16_t count) {
    return [count] {
        return Built([count](rch::RchBuilder& b) {
            b.AddRecord(rch::Record0(kOldRecordTitle)).ForceCount(count);
        });
    };
}

// The block and record 0, with this offset stored for record 0.
std::function<rch::Bytes()> Record0At(std::uint32_t offset) {
    return [offset] {
        return Built([offset](rch::RchBuilder& b) {
            b.AddRecord(rch::Record0(kOldRecordTitle)).ForceOffset(0, offset);
        });
    };
}

TEST_F(TitledTest, DamagedDatabasesAreRefusedAndLeftByteIdentical) {
    const RefusedCase cases[] = {
        {"no records", [] { return Built([](rch::RchBuilder&) {}); }, HERR_BAD_DATABASE},
        {"a stored count of 0 over records", StoredCount(0), HERR_BAD_DATABASE},
        {"a record list that runs past the end of the file", StoredCount(5000), HERR_BAD_DATABASE},
        {"record 0's head runs past the end of the file",
         [] { return Built([](rch::RchBuilder& b) { b.AddRecord(rch::Record0("Short", 50)); }); },
         HERR_BAD_DATABASE},
        {"record 0 lies beyond the end of the file", Record0At(100000), HERR_BAD_DATABASE},
        {"record 0 lies beyond the reach of a signed offset", Record0At(0x80000010u),
         HERR_BAD_DATABASE},
        {"the next record starts inside record 0's head",
         [] {
             return Built([](rch::RchBuilder& b) {
                 b.AddRecord(rch::Record0(kOldRecordTitle, 60)).AddRecord(rch::Pattern(80, 5));
             });
         },
         HERR_BAD_DATABASE},
        {"a later record starts inside record 0's head",
         [] {
             rch::RchBuilder b;
             b.AddRecord(rch::Record0(kOldRecordTitle, 120))
                 .AddRecord(rch::Pattern(60, 5))
                 .AddRecord(rch::Pattern(60, 7));
             b.Build();
             b.ForceOffset(2, b.RecordOffset(0) + 93);
             return b.Build();
         },
         HERR_BAD_DATABASE},
        {"two records share record 0's offset",
         [] {
             rch::RchBuilder b;
             b.AddRecord(rch::Record0(kOldRecordTitle, 120)).AddRecord(rch::Pattern(60, 5));
             b.Build();
             b.ForceOffset(1, b.RecordOffset(0));
             return b.Build();
         },
         HERR_BAD_DATABASE},
        {"record 0 starts inside the record list", Record0At(80), HERR_BAD_DATABASE},
        {"record 0 starts at offset 0, over the header", Record0At(0), HERR_BAD_DATABASE},
        {"a count of 32768 reads as negative", StoredCount(0x8000), HERR_UNKNOWN_EXCEPTION},
        {"a count of 65535 reads as negative", StoredCount(0xFFFF), HERR_UNKNOWN_EXCEPTION},
        {"a file that ends inside the header",
         [] {
             rch::Bytes image =
                 Built([](rch::RchBuilder& b) { b.AddRecord(rch::Record0(kOldRecordTitle)); });
             image.resize(70);
             return image;
         },
         HERR_BAD_DATABASE},
    };

    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        yields_->Reset();
        const rch::Bytes before = c.make();
        Place(before);
        EXPECT_EQ(Hex(Update("Never written", 1)), Hex(c.expected));
        const rch::Bytes after = OnDisk();
        EXPECT_TRUE(after == before) << FirstDifference(after, before);
        EXPECT_EQ(Yields(), 0u);
    }
}

// ---------------------------------------------------------------------------
// 4. File failures
// ---------------------------------------------------------------------------

TEST_F(TitledTest, ABlockBeyondTheReachOfSeekIsRefusedBeforeAnythingIsWritten) {
    // Seek takes a signed offset, so a block at 2^31 or more cannot be
    // reached; updating record 0 first would leave the file half-updated.
    const Fixture fixture = WithAppInfoId(0x80000000u);
    Place(fixture.image);
    EXPECT_EQ(Hex(Update("Partly", 1)), Hex(HERR_BAD_DATABASE));
    EXPECT_EQ(Yields(), 0u);
    const rch::Bytes got = OnDisk();
    EXPECT_TRUE(got == fixture.image) << FirstDifference(got, fixture.image);
}

// Refuses every open for writing as a read-only file is refused.
os::FileHandle RefuseWriting(const char* path, std::uint32_t access, std::uint32_t share,
                             std::uint32_t disposition) {
    if ((access & os::kAccessWrite) != 0) {
        os::SetLastError(os::kErrorAccessDenied);
        return os::kInvalidFile;
    }
    return os::DefaultCalls().OpenFile(path, access, share, disposition);
}

// Can this process open the file for writing in spite of its read-only mark?
// Root can on POSIX; and Wine, which keeps the read-only attribute in the
// Unix write bits, lets a process run by root open such a file for writing.
bool WritableAnyway(const std::string& path) {
    std::fstream probe(path, std::ios::in | std::ios::out | std::ios::binary);
    return probe.is_open();
}

TEST_F(TitledTest, AReadOnlyFileOnDiskIsLeftAlone) {
    const Fixture fixture = Standard();
    Place(fixture.image);
    fs::permissions(path_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (WritableAnyway(path_)) {
        GTEST_SKIP() << "this user can write to a read-only file (root, natively or under "
                        "Wine): the system's refusal is injected through the seam instead, in "
                        "ReadOnlyRefusalThroughTheSeam";
    }
    EXPECT_EQ(Hex(Update("Refused", 1)), Hex(HERR_FROM_OS(os::kErrorAccessDenied)));
    EXPECT_EQ(Hex(gFileError.Code()), Hex(HERR_FROM_OS(os::kErrorAccessDenied)));
    EXPECT_TRUE(OnDisk() == fixture.image);
    EXPECT_EQ(Yields(), 0u);
}

TEST_F(TitledTest, ReadOnlyRefusalThroughTheSeam) {
    const Fixture fixture = Standard();
    Place(fixture.image);
    os::Calls().OpenFile = RefuseWriting;
    EXPECT_EQ(Hex(Update("Refused", 1)), Hex(HERR_FROM_OS(os::kErrorAccessDenied)));
    EXPECT_EQ(Hex(gFileError.Code()), Hex(HERR_FROM_OS(os::kErrorAccessDenied)));
    calls_->Restore();
    EXPECT_TRUE(OnDisk() == fixture.image);
    EXPECT_EQ(Yields(), 0u);
}

TEST_F(TitledTest, AFileHeldByAnotherOpenerIsLeftAlone) {
    const Fixture fixture = Standard();
    Place(fixture.image);
    HFile holder;
    holder.SetPath(path_.c_str());
    ASSERT_EQ(holder.Open(kOpenReadShared), HERR_OK);
    EXPECT_EQ(Hex(Update("Refused", 1)), Hex(HERR_FROM_OS(os::kErrorSharingViolation)));
    holder.Close();
    EXPECT_TRUE(OnDisk() == fixture.image);
}

TEST_F(TitledTest, EveryFailingCallLeavesTheFileAsItWasOrComplete) {
    const Fixture fixture = Standard(Shape(0x6E, 0x00, 0x8000));
    const rch::Bytes record0Only = Expected(fixture, "Faulted", 0, std::nullopt);
    const rch::Bytes complete = Expected(fixture, "Faulted", 110, 0x8001);
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "failing call " << k);
        gFileError.Clear();
        Place(fixture.image);
        HStatus status = 0;
        std::string trace;
        bool fired = false;
        {
            testsupport::FaultPlan plan;
            plan.FailAt(k);
            status = Update("Faulted", 1);
            fired = plan.Fired();
            trace = plan.TraceText();
        }
        const rch::Bytes got = OnDisk();
        if (!fired) {
            EXPECT_GT(k, 1) << "no call of the update was failed";
            EXPECT_EQ(Hex(status), Hex(HERR_OK));
            EXPECT_TRUE(got == complete) << FirstDifference(got, complete);
            break;
        }
        // A failure part-way puts record 0 back: the file is as it was, or
        // complete, never with only its new record 0.
        const bool original = got == fixture.image;
        EXPECT_FALSE(got == record0Only) << trace;
        EXPECT_TRUE(original || got == complete) << FirstDifference(got, complete) << "\n" << trace;
        if (original) {
            EXPECT_NE(status, HERR_OK) << trace;
        }
        // And the file is not left open.
        HFile after;
        after.SetPath(path_.c_str());
        EXPECT_EQ(after.Open(kOpenReadWriteExclusive), HERR_OK);
        after.Close();
        ASSERT_LT(k, 200) << "the update never finished";
    }
}

// ---------------------------------------------------------------------------
// 5. Through the exported entry points
// ---------------------------------------------------------------------------

TEST_F(TitledTest, PrepFileForSendingExWritesTheHostsTitleAndFlag) {
    const Fixture fixture = Standard(Shape(0x6E, 0x00, 0x4000));
    Place(fixture.image);
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = kSendPrepInfoSize;
    std::strcpy(info.hostText, "host");
    std::strcpy(info.title, "A Title From The Host");
    info.flag = 1;
    const long hostYieldsBefore = testsupport::HostYieldCount();
    EXPECT_EQ(Hex(PrepFileForSendingEx(path_.c_str(), &info)), Hex(HERR_OK));
    EXPECT_EQ(Yields(), 3u);
    EXPECT_EQ(yields_->LastCycles(), 1u);
    if (hostYieldsBefore >= 0) {
        EXPECT_EQ(testsupport::HostYieldCount() - hostYieldsBefore, 3) << "SYNC20.dll saw them";
    }
    const rch::Bytes want = Expected(fixture, "A Title From The Host", 110, 0x4001);
    const rch::Bytes got = OnDisk();
    EXPECT_TRUE(got == want) << FirstDifference(got, want);

    // A title field without a terminator goes in cut to 63 characters.
    std::memset(info.title, 'Z', sizeof info.title);
    info.flag = 0;
    Place(fixture.image);
    EXPECT_EQ(Hex(PrepFileForSendingEx(path_.c_str(), &info)), Hex(HERR_OK));
    const rch::Bytes cut = Expected(fixture, std::string(kMaxTitle, 'Z'), 110, 0x4000);
    EXPECT_TRUE(OnDisk() == cut) << FirstDifference(OnDisk(), cut);
}

TEST_F(TitledTest, PrepFileForSendingClearsTheTitleAndTheFlag) {
    const Fixture fixture = Standard(Shape(0x6E, 0x00, 0x8001));
    Place(fixture.image);
    EXPECT_EQ(Hex(PrepFileForSending(path_.c_str(), 7, "host text")), Hex(HERR_OK));
    const rch::Bytes want = Expected(fixture, "", 110, 0x8000);
    const rch::Bytes got = OnDisk();
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

TEST_F(TitledTest, ANullDescriptorCountsAsAnEmptyTitleAndFlagZero) {
    const Fixture fixture = Standard(Shape(0x6E, 0x00, 0x8001));
    Place(fixture.image);
    EXPECT_EQ(Hex(PrepFileForSendingEx(path_.c_str(), nullptr)), Hex(HERR_OK));
    const rch::Bytes want = Expected(fixture, "", 110, 0x8000);
    const rch::Bytes got = OnDisk();
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

TEST_F(TitledTest, ADamagedDatabaseSentByTheHostIsRefusedUnchanged) {
    const rch::Bytes before = Built([](rch::RchBuilder& b) {
        b.AddRecord(rch::Record0(kOldRecordTitle, 60)).AddRecord(rch::Pattern(80, 5));
    });
    Place(before);
    SendPrepInfo info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.title, "Never written");
    info.flag = 1;
    EXPECT_EQ(Hex(PrepFileForSendingEx(path_.c_str(), &info)), Hex(HERR_BAD_DATABASE));
    EXPECT_TRUE(OnDisk() == before);
}

TEST_F(TitledTest, AReadOnlyFileSentByTheHostReportsAccessDenied) {
    const Fixture fixture = Standard();
    Place(fixture.image);
    os::Calls().OpenFile = RefuseWriting;  // the header probe only reads
    EXPECT_EQ(Hex(PrepFileForSending(path_.c_str(), 0, "")),
              Hex(HERR_FROM_OS(os::kErrorAccessDenied)));
    calls_->Restore();
    EXPECT_TRUE(OnDisk() == fixture.image);
}

}  // namespace
