// Tests of PalmDOC record decompression: each kind of code, the format's
// limits (32768 bytes of output, distances, operands inside the record), a
// round trip through the test compressor, and the output buffer that cannot
// be had or must be released when the write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "pdb/Decompress.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/PalmDocBuilder.h"
#include "support/TempFolder.h"
#include "tests/support/HardeningReference.h"

namespace {

using palmdoc::Bytes;

// Allocations and releases of movable memory, so a test can see that the
// output buffer never outlives the call; and a switch that refuses them.
int gAllocs = 0;
int gFrees = 0;
bool gRefuseAlloc = false;

os::MemHandle CountingAlloc(std::uint32_t flags, std::size_t bytes) {
    if (gRefuseAlloc) {
        os::SetLastError(os::kErrorNotEnoughMemory);
        return nullptr;
    }
    ++gAllocs;
    return os::DefaultCalls().GlobalAlloc(flags, bytes);
}
os::MemHandle CountingFree(os::MemHandle memory) {
    ++gFrees;
    return os::DefaultCalls().GlobalFree(memory);
}

class DecompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        gAllocs = gFrees = 0;
        gRefuseAlloc = false;
        os::Calls().GlobalAlloc = CountingAlloc;
        os::Calls().GlobalFree = CountingFree;
        path = folder.Join("out.txt");
        ASSERT_TRUE(testsupport::WriteWholeFile(path, std::string()));
        target.SetPath(path.c_str());
        target.Open(kOpenReadWriteExclusive);
    }
    void TearDown() override { target.Close(); }

    // Expands `input`; the status, with the bytes the target file received.
    HStatus Expand(const Bytes& input, std::string* written, std::uint16_t* length) {
        *length = 0xBEEF;
        const HStatus status =
            DecompressRecord(input.data(), std::uint32_t(input.size()), &target, length);
        target.Close();
        *written = testsupport::ReadWholeFile(path);
        target.Open(kOpenReadWriteExclusive);
        target.Seek(0, os::kSeekEnd);
        return status;
    }

    testsupport::TempFolder folder;
    std::string path;
    HFile target;
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

Bytes Repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 'a' then back-references of distance 1 repeating it: exactly `total`
// bytes (total >= 4).
Bytes RunOfA(std::size_t total) {
    Bytes codes = {0x61};
    std::size_t made = 1;
    while (total - made >= 10) {
        codes.insert(codes.end(), {0x80, 0x0F});  // distance 1, length 10
        made += 10;
    }
    while (total - made >= 3) {
        const std::size_t n = total - made > 10 ? 10 : total - made;
        codes.push_back(0x80);
        codes.push_back(std::uint8_t(0x08 | (n - 3)));  // distance 1, length n
        made += n;
    }
    while (made < total) {
        codes.push_back(0x61);
        ++made;
    }
    return codes;
}

struct GoodCase {
    const char* what;
    Bytes input;
    std::string output;
};

TEST_F(DecompressTest, EachKindOfCodeExpandsAsTheFormatSays) {
    std::string literals;
    Bytes literalCodes = {0x00};
    literals.push_back('\0');
    for (int c = 0x09; c <= 0x7F; ++c) {
        literalCodes.push_back(std::uint8_t(c));
        literals.push_back(char(c));
    }
    // 2047 bytes, then a copy from the very first of them (distance 2047, length 10).
    std::string far;
    Bytes farCodes;
    for (int i = 0; i < 2047; ++i) {
        const char c = char('A' + i % 23);
        far.push_back(c);
        farCodes.push_back(std::uint8_t(c));
    }
    far += far.substr(0, 10);
    farCodes.insert(farCodes.end(), {0xBF, 0xFF});

    const std::vector<GoodCase> cases = {
        {"literal bytes 0x00 and 0x09..0x7F", literalCodes, literals},
        {"a literal run keeps code-like bytes",
         {0x03, 0x80, 0xC5, 0x00},
         std::string("\x80\xC5\x00", 3)},
        {"a run of 8 bytes", {0x08, 1, 2, 3, 4, 5, 6, 7, 8}, std::string("\1\2\3\4\5\6\7\x08", 8)},
        {"space pair", {0xC1}, " A"},
        {"space pair of 0xFF", {0xFF}, " \x7F"},
        {"distance 1 repeats the last byte", {0x61, 0x80, 0x0F}, std::string(11, 'a')},
        {"overlapping copy", {'a', 'b', 0x80, 0x11}, "ababab"},  // distance 2, length 4
        {"distance 2047, length 10", farCodes, far},
    };
    for (const GoodCase& c : cases) {
        std::string written;
        std::uint16_t length = 0;
        target.Close();
        ASSERT_TRUE(testsupport::WriteWholeFile(path, std::string()));
        target.Open(kOpenReadWriteExclusive);
        EXPECT_EQ(Expand(c.input, &written, &length), 0u) << c.what;
        EXPECT_EQ(written, c.output) << c.what;
        EXPECT_EQ(length, c.output.size()) << c.what;
    }
    EXPECT_EQ(gAllocs, gFrees);
}

TEST_F(DecompressTest, EmptyInputWritesNothing) {
    std::string written;
    std::uint16_t length = 0;
    EXPECT_EQ(Expand({}, &written, &length), 0u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(written, "");
}

TEST_F(DecompressTest, TextIsAppendedAtTheTargetsPosition) {
    std::string written;
    std::uint16_t length = 0;
    ASSERT_EQ(Expand({'a', 'b'}, &written, &length), 0u);
    ASSERT_EQ(Expand({0xC3}, &written, &length), 0u);
    EXPECT_EQ(written, "ab C");
    EXPECT_EQ(length, 2);
}

TEST_F(DecompressTest, ExactlyTheBufferIsWrittenWhole) {
    std::string written;
    std::uint16_t length = 0;
    ASSERT_EQ(Expand(RunOfA(32768), &written, &length), 0u);
    EXPECT_EQ(length, 32768);
    EXPECT_EQ(written, std::string(32768, 'a'));
}

TEST_F(DecompressTest, CodesBeyondTheFormatsLimitsAreRefusedAndWriteNothing) {
    // Each case with the reason ExpandRecord names for it.
    struct BadCase {
        const char* what;
        Bytes input;
        DecodeFault fault;
    };
    const std::vector<BadCase> cases = {
        {"one literal past 32768", Join({RunOfA(32768), {0x61}}), DecodeFault::OutputFull},
        {"a copy past 32768", Join({RunOfA(32766), {0x80, 0x08}}), DecodeFault::OutputFull},
        {"a space pair past 32768", Join({RunOfA(32767), {0xC1}}), DecodeFault::OutputFull},
        {"a run past 32768", Join({RunOfA(32767), {0x02, 0x80, 0x80}}), DecodeFault::OutputFull},
        {"distance 0", {0x61, 0x80, 0x07}, DecodeFault::DistanceZero},
        {"distance 0 first", {0x80, 0x00}, DecodeFault::DistanceZero},
        {"distance beyond what was produced", {0x61, 0x80, 0x10}, DecodeFault::DistanceBeforeStart},
        {"a back-reference first of all", {0x80, 0x0F}, DecodeFault::DistanceBeforeStart},
        {"far distance too early", Join({Repeat('x', 2046), {0xBF, 0xFF}}),
         DecodeFault::DistanceBeforeStart},
        {"a run cut by the record's end", {0x05, 'a', 'b'}, DecodeFault::RunPastInput},
        {"a back-reference missing its second byte", {0x61, 0x80}, DecodeFault::CodeCut},
    };
    for (const BadCase& c : cases) {
        std::string written;
        std::uint16_t length = 0xBEEF;
        EXPECT_EQ(Expand(c.input, &written, &length), HERR_BAD_DATABASE) << c.what;
        EXPECT_EQ(length, 0) << c.what;
        EXPECT_EQ(written, "") << c.what;
        std::vector<std::uint8_t> out(kRecordBufferSize);
        std::uint32_t produced = 1;
        DecodeFault fault = DecodeFault::None;
        EXPECT_EQ(ExpandRecord(c.input.data(), std::uint32_t(c.input.size()), out.data(), &produced,
                               &fault),
                  HERR_BAD_DATABASE)
            << c.what;
        EXPECT_EQ(int(fault), int(c.fault)) << c.what;
    }
    EXPECT_GT(gAllocs, 0);  // the buffers were had through the seam, and all let go
    EXPECT_EQ(gAllocs, gFrees);
}

TEST_F(DecompressTest, RoundTripsTheTestCompressor) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const std::size_t size = random() % 4097;
        const std::string words[] = {"the ", "Palm ", "\t",           "\r\n",
                                     "<*>",  "zzzz",  "\x01\x80\xFF", " @"};
        while (text.size() < size) {
            text += random() % 4 == 0 ? std::string(1, char(random() % 256))
                                      : words[random() % (sizeof words / sizeof words[0])];
        }
        text.resize(size);
        std::string written;
        std::uint16_t length = 0;
        target.Close();
        ASSERT_TRUE(testsupport::WriteWholeFile(path, std::string()));
        target.Open(kOpenReadWriteExclusive);
        ASSERT_EQ(Expand(palmdoc::Compress(text), &written, &length), 0u);
        ASSERT_EQ(written, text) << "round " << round;
        ASSERT_EQ(length, text.size());
    }
}

// Most of a record is expanded where the input and the output both have room
// for a whole code, and its last codes one by one; the same codes must mean
// the same in either place. Each code of the tables above is put at the
// start of a record, in its middle, just before the output is full and at
// the very end of the input, into a buffer of exactly 32768 bytes (where the
// sanitizers see any byte written past it), and the verdict and the bytes
// compared with the plain decoder of tests/support.
TEST(ExpandRecordTest, EveryCodeMeansTheSameWhereverItStandsInTheRecord) {
    const std::vector<Bytes> codes = {
        {0x61},
        {0x00},
        {0x7F},
        {0x03, 0x80, 0xC5, 0x00},
        {0x08, 1, 2, 3, 4, 5, 6, 7, 8},
        {0x05, 'a', 'b'},  // cut short by the record's end when nothing follows
        {0xC1},
        {0xFF},
        {0x80, 0x0F},  // distance 1, length 10
        {0x80, 0x11},  // distance 2, length 4
        {0x80, 0x7F},  // distance 15, length 10
        {0x80, 0x87},  // distance 16, length 10
        {0x80, 0x8F},  // distance 17, length 10
        {0xBF, 0xFF},  // distance 2047, length 10
        {0x80, 0x07},  // distance 0
        {0x80},        // a back-reference missing its second byte at the end
    };
    const std::vector<std::pair<const char*, Bytes>> before = {
        {"at the start", {}},
        {"after 40 bytes", Repeat('x', 40)},
        {"after 2047 bytes", Join({Repeat('x', 1), RunOfA(2047 - 1)})},
        {"16 bytes short of a full buffer", RunOfA(32768 - 16)},
        {"11 bytes short of a full buffer", RunOfA(32768 - 11)},
        {"2 bytes short of a full buffer", RunOfA(32768 - 2)},
        {"with the buffer full", RunOfA(32768)},
    };
    const std::vector<std::pair<const char*, Bytes>> after = {
        {"at the end of the input", {}},
        {"before 8 bytes", Repeat('y', 8)},
        {"before 40 bytes", Repeat('y', 40)},
    };
    std::vector<std::uint8_t> out(kRecordBufferSize);
    std::vector<std::uint8_t> expected;
    for (const Bytes& code : codes) {
        for (const auto& head : before) {
            for (const auto& tail : after) {
                const Bytes input = Join({head.second, code, tail.second});
                const bool valid = reference::Decompress(input.data(), input.size(), &expected);
                std::uint32_t produced = 0xBEEF;
                const HStatus status =
                    ExpandRecord(input.data(), std::uint32_t(input.size()), out.data(), &produced);
                const std::string where = std::string("code ") + std::to_string(code[0]) + " " +
                                          head.first + ", " + tail.first;
                if (!valid) {
                    EXPECT_EQ(status, HERR_BAD_DATABASE) << where;
                    EXPECT_EQ(produced, 0u) << where;
                    continue;
                }
                ASSERT_EQ(status, 0u) << where;
                ASSERT_EQ(produced, expected.size()) << where;
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << where;
            }
        }
    }
}

TEST_F(DecompressTest, NoBufferMeansNoMemoryAndNothingWritten) {
    gRefuseAlloc = true;
    std::string written;
    std::uint16_t length = 0xBEEF;
    EXPECT_EQ(Expand({'a', 'b', 'c'}, &written, &length), HERR_NO_MEMORY);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(written, "");
}

TEST_F(DecompressTest, AFailingWriteRaisesAndReleasesTheBuffer) {
    target.Close();
    target.Open(kOpenReadShared);  // no write access: the Write is refused
    std::uint16_t length = 0xBEEF;
    const Bytes input = {'a', 'b', 'c'};
    bool raised = false;
    try {
        DecompressRecord(input.data(), std::uint32_t(input.size()), &target, &length);
    } catch (HException* record) {
        raised = true;
        EXPECT_EQ(record, &gFileError);
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(length, 0);
    EXPECT_GT(gAllocs, 0);
    EXPECT_EQ(gAllocs, gFrees);
}

}  // namespace
