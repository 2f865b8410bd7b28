// File references and path blocks in memory blocks, and the offline probe:
// the round trip through an empty block, the record and path block layouts,
// the two-backslash rule, short and unterminated blocks, blocks too small to
// write into, and the probe with its module absent, answering online and
// answering offline; paths too long to take out of a block or to store.
//
// The probe module is our stand-in (tests/support/standin), loaded by the
// tests themselves; the first test runs before it is loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HOfflineLoader.h"
#include "error/HException.h"
#include "file/HFile.h"
#include "memory/Block.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/TempFolder.h"

namespace {

constexpr std::uint32_t kRecordSize = 276;
constexpr std::uint32_t kRecordPathOffset = 16;
constexpr std::uint32_t kPathBlockPathOffset = 26;

// An HFile whose drive flags a test can set, and whose raised statuses it
// can read without depending on what the process-wide records already hold.
class TestFile : public HFile {
public:
    using HFile::operator<<;

    struct Raised {
        HStatus status;
    };

    void SetDriveFlags(std::uint32_t isRemovable, std::uint32_t isNetwork) {
        removable = isRemovable;
        network = isNetwork;
    }
    [[noreturn]] void RaiseError(HStatus status) override { throw Raised{status}; }
};

// The status an operation raises, or 0 when it raises nothing.
template <typename Operation>
HStatus RaisedBy(Operation operation) {
    try {
        operation();
    } catch (const TestFile::Raised& raised) {
        return raised.status;
    }
    return 0;
}

// A block holding exactly `bytes`.
BlockHandle BlockOf(const std::vector<std::uint8_t>& bytes) {
    BlockHandle block = BlockNew(static_cast<std::int32_t>(bytes.size()));
    std::uint8_t* data = BlockLock(block);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    BlockUnlock(block);
    return block;
}

std::vector<std::uint8_t> BytesOf(BlockHandle block) {
    const std::uint32_t size = BlockSize(block);
    const std::uint8_t* data = BlockLock(block);
    std::vector<std::uint8_t> bytes(data, data + size);
    BlockUnlock(block);
    return bytes;
}

void PutLE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A reference record with the given words and path.
std::vector<std::uint8_t> Record(std::uint32_t type, std::uint32_t creator,
                                 std::uint32_t isRemovable, std::uint32_t isNetwork,
                                 const std::string& path) {
    std::vector<std::uint8_t> bytes(kRecordSize, 0);
    PutLE32(bytes, 0, type);
    PutLE32(bytes, 4, creator);
    PutLE32(bytes, 8, isRemovable);
    PutLE32(bytes, 12, isNetwork);
    std::memcpy(bytes.data() + kRecordPathOffset, path.data(), path.size());
    return bytes;
}

// Takes the reference held in `bytes` into a new object.
void TakeReference(TestFile& file, const std::vector<std::uint8_t>& bytes) {
    BlockHandle block = BlockOf(bytes);
    EXPECT_EQ(file.ExchangeReference(block), 0u);
    BlockFree(block);
}

const char kNetworkPath[] = "\\\\server\\share\\docs\\book.pdb";

// Must stay the first test: it runs while the probe module is not loaded.
TEST(OfflineProbe, ModuleNotLoadedMeansOnline) {
    ASSERT_FALSE(hoffline::IsLoaded());
    TestFile file;
    TakeReference(file, Record(kTypeTEXt, kCreatorREAd, 0, 1, kNetworkPath));
    EXPECT_EQ(file.Network(), 1u);
    EXPECT_EQ(file.Offline(), 0u);
}

class LoadedProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hoffline::Load());
        hoffline::SetAnswer(0);
    }
    void TearDown() override { hoffline::SetAnswer(0); }
};

TEST_F(LoadedProbe, AnsweringZeroMeansOnlineAndTheProbeGetsThePath) {
    const std::uint32_t before = hoffline::CallCount();
    TestFile file;
    TakeReference(file, Record(0, 0, 0, 1, kNetworkPath));
    EXPECT_EQ(hoffline::CallCount(), before + 1);
    EXPECT_STREQ(hoffline::LastPath(), kNetworkPath);
    EXPECT_EQ(file.Offline(), 0u);
}

// Once offline, the operations that look at the flag refuse before reaching
// the file system, and Exists answers by its argument.
TEST_F(LoadedProbe, OfflineFileRefusesEveryOperationThatLooks) {
    hoffline::SetAnswer(5);
    TestFile file;
    TakeReference(file, Record(kTypeTEXt, kCreatorREAd, 0, 1, kNetworkPath));
    EXPECT_EQ(file.Offline(), 5u);

    HFileDate date{2001, 2, 3, 4, 5, 6};
    EXPECT_EQ(RaisedBy([&] { file.Open(kOpenReadShared); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(RaisedBy([&] { file.GetSize(); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(RaisedBy([&] { file.Create(kFileTypeTEXT, kCreatorAnon); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(RaisedBy([&] { file.Delete(); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(RaisedBy([&] { file.GetCreationDate(&date); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(date.year, 2001u);
    EXPECT_EQ(RaisedBy([&] { file.GetModificationDate(&date); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(date.year, 0xFFFFu);
    const HFileDate newDate{2001, 2, 3, 4, 5, 6};
    EXPECT_EQ(RaisedBy([&] { file.SetModificationDate(&newDate); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(file.Exists(kExistsOfflineCountsAsMissing), 0u);
    EXPECT_EQ(file.Exists(kExistsOfflineCountsAsPresent), 1u);
    EXPECT_EQ(file.IsOpen(), 0u);

    // The probe is asked once per reference taken, not by later operations.
    const std::uint32_t calls = hoffline::CallCount();
    file.Exists(kExistsOfflineCountsAsMissing);
    EXPECT_EQ(hoffline::CallCount(), calls);
}

// The real RaiseError throws gFileError with its first status.
TEST_F(LoadedProbe, OfflineOpenThrowsTheFileErrorRecord) {
    hoffline::SetAnswer(1);
    HFile file;
    BlockHandle block = BlockOf(Record(0, 0, 0, 1, kNetworkPath));
    file.ExchangeReference(block);
    BlockFree(block);
    const HStatus before = gFileError.Code();
    HException* caught = nullptr;
    try {
        file.Open(kOpenReadShared);
    } catch (HException* record) {
        caught = record;
    }
    ASSERT_EQ(caught, static_cast<HException*>(&gFileError));
    HStatus status = 0;
    caught->GetError(&status);
    EXPECT_EQ(status, before == 0 ? HERR_FILE_OFFLINE : before);
}

// Two backslashes make a network file whatever the record says; a
// drive-letter path with network 0 is never probed, even on a network drive,
// since taking a reference does not classify the drive.
TEST_F(LoadedProbe, OnlyNetworkReferencesAreProbed) {
    hoffline::SetAnswer(1);
    struct ProbeCase {
        const char* what;
        std::uint32_t networkWord;
        const char* path;
        std::uint32_t network;
        bool probed;
    };
    const std::vector<ProbeCase> cases = {
        {"two backslashes, network 0", 0, kNetworkPath, 1, true},
        {"drive letter, network 1", 1, "C:\\docs\\book.pdb", 1, true},
        {"drive letter, network 0", 0, "C:\\docs\\book.pdb", 0, false},
        {"network drive letter, network 0", 0, "n:\\docs\\book.pdb", 0, false},
        {"one backslash, network 0", 0, "\\docs\\book.pdb", 0, false},
    };
    for (const ProbeCase& c : cases) {
        const std::uint32_t before = hoffline::CallCount();
        TestFile file;
        TakeReference(file, Record(0, 0, 0, c.networkWord, c.path));
        EXPECT_EQ(file.Network(), c.network) << c.what;
        EXPECT_EQ(hoffline::CallCount(), before + (c.probed ? 1 : 0)) << c.what;
        EXPECT_EQ(file.Offline(), c.probed ? 1u : 0u) << c.what;
    }
}

TEST_F(LoadedProbe, NewReferenceClearsOffline) {
    hoffline::SetAnswer(1);
    TestFile file;
    TakeReference(file, Record(0, 0, 0, 1, kNetworkPath));
    ASSERT_NE(file.Offline(), 0u);
    TakeReference(file, Record(0, 0, 0, 0, "C:\\docs\\book.pdb"));
    EXPECT_EQ(file.Offline(), 0u);
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

TEST(Reference, RoundTripThroughAnEmptyBlock) {
    TestFile a;
    a.SetPath("C:\\docs\\book.pdb");
    a.SetTypeCreator(kTypeTEXt, kCreatorREAd);
    a.SetDriveFlags(1, 0);

    BlockHandle block = BlockNew(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(a.ExchangeReference(block), 0u);
    EXPECT_EQ(BlockSize(block), kRecordSize);

    // Layout: little-endian words, the code's first character at offset 3,
    // the path at 16 with zeros after its terminator.
    const std::vector<std::uint8_t> bytes = BytesOf(block);
    EXPECT_EQ(bytes[3], 'T');
    EXPECT_EQ(bytes[0], 't');
    EXPECT_EQ(bytes[7], 'R');
    EXPECT_EQ(bytes[8], 1u);
    EXPECT_EQ(bytes[12], 0u);
    const std::string path = "C:\\docs\\book.pdb";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[kRecordPathOffset])), path);
    for (std::size_t i = kRecordPathOffset + path.size(); i < kRecordSize; ++i)
        ASSERT_EQ(bytes[i], 0u) << i;

    TestFile b;
    b.SetFlags(HFMT_HEX);
    EXPECT_EQ(b.ExchangeReference(block), 0u);
    std::uint32_t type = 0, creator = 0;
    b.GetTypeCreator(&type, &creator);
    EXPECT_EQ(type, kTypeTEXt);
    EXPECT_EQ(creator, kCreatorREAd);
    EXPECT_EQ(b.Removable(), 1u);
    EXPECT_EQ(b.Network(), 0u);
    EXPECT_EQ(b.IsLocal(), 0u);
    EXPECT_STREQ(b.PathText(), path.c_str());
    EXPECT_EQ(b.Offline(), 0u);
    // Taking a reference leaves the other fields alone.
    EXPECT_EQ(b.FormatFlags(), HFMT_HEX);
    EXPECT_EQ(b.DirectoryState(), -1);
    EXPECT_EQ(b.IsOpen(), 0u);

    // A filled block gives its reference back instead of taking another.
    a.SetTypeCreator(kFileTypeBINA, kCreatorAnon);
    a.SetPath("C:\\other.pdb");
    EXPECT_EQ(a.ExchangeReference(block), 0u);
    EXPECT_EQ(BlockSize(block), kRecordSize);
    a.GetTypeCreator(&type, &creator);
    EXPECT_EQ(type, kTypeTEXt);
    EXPECT_STREQ(a.PathText(), path.c_str());
    BlockFree(block);
}

// A short block counts as zero beyond its end. (Unterminated path fields are
// with the over-long paths, below.)
TEST(Reference, ShortBlocks) {
    std::vector<std::uint8_t> record = Record(kTypeTEXt, kCreatorREAd, 1, 0, "C:\\abc");

    TestFile shortPath;
    TakeReference(shortPath, std::vector<std::uint8_t>(record.begin(), record.begin() + 20));
    EXPECT_STREQ(shortPath.PathText(), "C:\\a");
    EXPECT_EQ(shortPath.Removable(), 1u);

    TestFile codesOnly;
    codesOnly.SetPath("C:\\before.pdb");
    TakeReference(codesOnly, std::vector<std::uint8_t>(record.begin(), record.begin() + 6));
    std::uint32_t type = 0, creator = 0;
    codesOnly.GetTypeCreator(&type, &creator);
    EXPECT_EQ(type, kTypeTEXt);
    EXPECT_EQ(creator, kCreatorREAd & 0xFFFFu);
    EXPECT_EQ(codesOnly.Removable(), 0u);
    EXPECT_STREQ(codesOnly.PathText(), "");
}

TEST(Reference, FlagWordsOtherThanOneCountAsSet) {
    TestFile file;
    TakeReference(file, Record(0, 0, 7, 0, "C:\\a.pdb"));
    EXPECT_EQ(file.Removable(), 1u);
}

TEST(Reference, BlockThatCannotGrowAnswersOutOfMemory) {
    TestFile a;
    a.SetPath("C:\\docs\\book.pdb");
    BlockHandle block = BlockNew(0);
    testsupport::CallOverride calls;
    os::Calls().GlobalReAlloc = [](os::MemHandle, std::size_t, std::uint32_t) -> os::MemHandle {
        return nullptr;
    };
    const HStatus status = a.ExchangeReference(block);
    calls.Restore();
    EXPECT_EQ(status, E_OUTOFMEMORY);
    EXPECT_EQ(BlockSize(block), 0u);
    EXPECT_STREQ(a.PathText(), "C:\\docs\\book.pdb");
    EXPECT_EQ(a.ExchangeReference(block), 0u);
    EXPECT_EQ(BlockSize(block), kRecordSize);
    BlockFree(block);
}

TEST(Reference, NullHandleIsRefusedAndChangesNothing) {
    const HStatus notABlock = HERR_FROM_OS(os::kErrorInvalidHandle);
    TestFile file;
    file.SetPath("C:\\docs\\book.pdb");
    EXPECT_EQ(file.ExchangeReference(nullptr), notABlock);
    EXPECT_EQ(file.WritePathBlock(nullptr), notABlock);
    EXPECT_EQ(file.InitFromPathBlock(nullptr), notABlock);
    EXPECT_STREQ(file.PathText(), "C:\\docs\\book.pdb");
}

// ---------------------------------------------------------------------------
// Path blocks
// ---------------------------------------------------------------------------

TEST(PathBlock, LayoutLeavesBytesFourToTwentyFiveAlone) {
    const std::string path = "C:\\docs\\book.pdb";
    BlockHandle block = BlockOf(std::vector<std::uint8_t>(100, 0x11));
    TestFile writer;
    writer.SetPath(path.c_str());
    EXPECT_EQ(writer.WritePathBlock(block), 0u);
    EXPECT_EQ(BlockSize(block), 100u);

    const std::vector<std::uint8_t> bytes = BytesOf(block);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], 0xFFu) << i;
    for (std::size_t i = 4; i < kPathBlockPathOffset; ++i) EXPECT_EQ(bytes[i], 0x11u) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[kPathBlockPathOffset])), path);
    for (std::size_t i = kPathBlockPathOffset + path.size() + 1; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0x11u) << i;

    TestFile reader;
    EXPECT_EQ(reader.InitFromPathBlock(block), 0u);
    EXPECT_STREQ(reader.PathText(), path.c_str());
    EXPECT_EQ(reader.IsOpen(), 0u);
    BlockFree(block);
}

// The block is never grown nor written past: one byte short of the path and
// its terminator is refused and left as it was; exactly enough is written.
TEST(PathBlock, BlockTooSmallForThePathIsRefused) {
    const std::string path = "C:\\docs\\book.pdb";
    TestFile writer;
    writer.SetPath(path.c_str());
    const std::vector<std::uint8_t> pattern(kPathBlockPathOffset + path.size(), 0x22);
    const std::vector<std::size_t> tooSmall = {0, 3, kPathBlockPathOffset, pattern.size()};
    for (std::size_t size : tooSmall) {
        std::vector<std::uint8_t> original(pattern.begin(), pattern.begin() + size);
        BlockHandle block = BlockOf(original);
        EXPECT_EQ(writer.WritePathBlock(block), E_OUTOFMEMORY) << size;
        EXPECT_EQ(BytesOf(block), original) << size;
        BlockFree(block);
    }
    BlockHandle exact = BlockOf(std::vector<std::uint8_t>(pattern.size() + 1, 0x22));
    EXPECT_EQ(writer.WritePathBlock(exact), 0u);
    EXPECT_EQ(BytesOf(exact).back(), 0u);
    BlockFree(exact);
}

TEST(PathBlock, ShortBlocks) {
    TestFile fromShort;
    fromShort.SetPath("C:\\before.pdb");
    BlockHandle tiny = BlockOf(std::vector<std::uint8_t>(10, 'q'));
    EXPECT_EQ(fromShort.InitFromPathBlock(tiny), 0u);
    EXPECT_STREQ(fromShort.PathText(), "");
    BlockFree(tiny);

    // Path bytes run to the block's end: read up to it, no further.
    std::vector<std::uint8_t> partial(kPathBlockPathOffset + 5, 'r');
    BlockHandle endsEarly = BlockOf(partial);
    TestFile fromPartial;
    EXPECT_EQ(fromPartial.InitFromPathBlock(endsEarly), 0u);
    EXPECT_STREQ(fromPartial.PathText(), "rrrrr");
    BlockFree(endsEarly);
}

// ---------------------------------------------------------------------------
// Paths too long for the object
// ---------------------------------------------------------------------------

// The two ways a path comes out of a block: the bytes from the path's offset
// on are `tail`, and the block ends where the tail does (a reference record
// is filled up to its 276 bytes with zeros).
enum class Route { PathBlock, Reference };

BlockHandle BlockWithPath(Route route, const std::string& tail) {
    std::vector<std::uint8_t> bytes(
        route == Route::PathBlock ? kPathBlockPathOffset : kRecordPathOffset, 0);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    if (route == Route::Reference && bytes.size() < kRecordSize) bytes.resize(kRecordSize, 0);
    return BlockOf(bytes);
}

HStatus TakePath(Route route, TestFile& file, BlockHandle block) {
    return route == Route::PathBlock ? file.InitFromPathBlock(block)
                                     : file.ExchangeReference(block);
}

// A path of 260 bytes or more is never cut on its way out of a block: cut,
// it can name another file that exists. The object is left without a path,
// as SetPath leaves it, and everything that would reach the file system
// refuses. The longest usable path, 259 bytes, still works.
TEST(BlockPaths, APathOf260BytesOrMoreIsRefusedNotCut) {
    testsupport::TempFolder folder;
    const std::string base = folder.Join("");
    ASSERT_LT(base.size(), 200u);
    const std::string longest = base + std::string(kPathSize - 1 - base.size(), 'k');
    ASSERT_TRUE(testsupport::WriteWholeFile(longest, "keep"));
    const std::string nul(1, '\0');

    struct Case {
        const char* what;
        std::string tail;
        bool usable;
    };
    const Case cases[] = {
        {"259 bytes", longest + nul, true},
        {"260 bytes", longest + "k" + nul, false},
        {"300 bytes, the first 259 naming a file", longest + std::string(41, 'k') + nul, false},
        {"no terminator before the block ends", longest + "k", false},
    };
    const HStatus tooLong = HERR_FROM_OS(os::kErrorFilenameExcedRange);
    for (Route route : {Route::PathBlock, Route::Reference}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(route == Route::PathBlock ? "path block, " : "reference, ") +
                         c.what);
            BlockHandle block = BlockWithPath(route, c.tail);
            TestFile file;
            file.SetPath("C:\\before.pdb");
            EXPECT_EQ(TakePath(route, file, block), 0u);
            BlockFree(block);
            if (c.usable) {
                EXPECT_EQ(file.PathTooLong(), 0u);
                EXPECT_EQ(file.PathText(), longest);
                EXPECT_EQ(file.Exists(kExistsOfflineCountsAsMissing), 1u);
                continue;
            }
            EXPECT_EQ(file.PathTooLong(), 1u);
            EXPECT_STREQ(file.PathText(), "");
            EXPECT_EQ(file.Exists(kExistsOfflineCountsAsMissing), 0u);
            EXPECT_EQ(RaisedBy([&] { file.GetSize(); }), tooLong);
            EXPECT_EQ(RaisedBy([&] { file.Delete(); }), tooLong);
            EXPECT_EQ(RaisedBy([&] { file.Open(kOpenReadWriteExclusive); }), tooLong);
        }
    }
    EXPECT_EQ(testsupport::ReadWholeFile(longest), "keep");
}

// An object without a usable path has no path to store: both stores refuse
// with the status its other operations raise and leave the block as it
// was, rather than storing an empty path that would later read as "path
// not found". A short path stores and comes back.
TEST(BlockPaths, AnObjectWithoutAPathStoresNothing) {
    const std::string tooLongPath(kPathSize + 40, 'z');
    const HStatus tooLong = HERR_FROM_OS(os::kErrorFilenameExcedRange);
    struct Case {
        const char* what;
        Route route;
        std::vector<std::uint8_t> block;  // what the block holds before
    };
    const Case cases[] = {
        {"path block", Route::PathBlock, std::vector<std::uint8_t>(400, 0x33)},
        {"reference", Route::Reference, std::vector<std::uint8_t>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = [&](TestFile& from, BlockHandle block) {
            return c.route == Route::PathBlock ? from.WritePathBlock(block)
                                               : from.ExchangeReference(block);
        };
        TestFile without;
        without.SetPath(tooLongPath.c_str());
        BlockHandle refused = BlockOf(c.block);
        EXPECT_EQ(store(without, refused), tooLong);
        EXPECT_EQ(BytesOf(refused), c.block);
        BlockFree(refused);

        TestFile with;
        with.SetPath("C:\\docs\\short.pdb");
        BlockHandle stored = BlockOf(c.block);
        EXPECT_EQ(store(with, stored), 0u);
        TestFile restored;
        EXPECT_EQ(TakePath(c.route, restored, stored), 0u);
        EXPECT_STREQ(restored.PathText(), "C:\\docs\\short.pdb");
        BlockFree(stored);
    }
}

}  // namespace
