// Tests of the sized memory blocks: sizes, growth, the size limits, null
// handles, and what a refusing system leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memory/Block.h"
#include "platform/os.h"
#include "support/CallOverride.h"

namespace {

// Fills fresh memory with a non-zero pattern, so nothing can rely on
// blocks starting out zeroed.
constexpr std::uint8_t kFreshPattern = 0xA5;

// gtest builds a new fixture for each test and destroys it afterwards, so the entries are put back
// even when an ASSERT leaves the test body early. Tests can therefore overwrite os::Calls()
// without cleaning up themselves.
class BlockTest : public ::testing::Test {
protected:
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

// Copies the data out while the block is locked, so the result stays usable after the block
// changes or is freed. The lock is released before returning, which leaves the block free to grow
// in a later append.
std::vector<std::uint8_t> Contents(BlockHandle block) {
    std::vector<std::uint8_t> bytes(BlockSize(block));
    std::uint8_t* data = BlockLock(block);
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (data != nullptr && !bytes.empty()) {
        std::memcpy(bytes.data(), data, bytes.size());
    }
    BlockUnlock(block);
    return bytes;
}

std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The cast wraps at 256: with first = 1, index 254 holds 255, index 255 holds 0 and index
        // 275 holds 20.
        bytes[i] = std::uint8_t(first + i);
    }
    return bytes;
}

// Reallocations the system was asked for, and whether it grants them.
int gReAllocCalls = 0;
// Counts before refusing, so a test can tell a refusal by the system from one made without asking
// it.
os::MemHandle RefusingReAlloc(os::MemHandle, std::size_t, std::uint32_t) {
    ++gReAllocCalls;
    os::SetLastError(os::kErrorNotEnoughMemory);
    return nullptr;
}
os::MemHandle RefusingAlloc(std::uint32_t, std::size_t) {
    os::SetLastError(os::kErrorNotEnoughMemory);
    return nullptr;
}
// Goes through DefaultCalls() because the replaced entry in Calls() is this function, and calling
// that would recurse without end. The pattern covers the whole allocation, including the room for
// the size prefix.
os::MemHandle PatternAlloc(std::uint32_t flags, std::size_t bytes) {
    os::MemHandle memory = os::DefaultCalls().GlobalAlloc(flags, bytes);
    if (memory != nullptr) {
        void* p = os::DefaultCalls().GlobalLock(memory);
        std::memset(p, kFreshPattern, bytes);
        os::DefaultCalls().GlobalUnlock(memory);
    }
    return memory;
}

TEST_F(BlockTest, NewGivesTheSizeAskedForAndRefusesNegativeSizes) {
    struct Case {
        std::int32_t size;
        bool made;
    };
    const Case cases[] = {{0, true}, {1, true}, {32768, true}, {-1, false}, {INT32_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BlockHandle block = BlockNew(c.size);
        EXPECT_EQ(block != nullptr, c.made);
        if (block != nullptr) {
            EXPECT_EQ(BlockSize(block), std::uint32_t(c.size));
            // A block of size 0 must lock to a real pointer too; null is kept for failure.
            EXPECT_NE(BlockLock(block), nullptr);
            BlockUnlock(block);
        }
        BlockFree(block);
    }
}

TEST_F(BlockTest, TheSizePrefixIsLittleEndianInFrontOfTheData) {
    BlockHandle block = BlockNew(0x01020304 & 0xFFFF);  // 0x0304 bytes
    ASSERT_NE(block, nullptr);
    std::uint8_t* data = BlockLock(block);
    ASSERT_NE(data, nullptr);
    // 0x0304 is 772 bytes, 3 * 256 + 4, so the low byte 0x04 comes first. The two low bytes
    // differ, which makes a swapped order show.
    EXPECT_EQ(data[-4], 0x04);
    EXPECT_EQ(data[-3], 0x03);
    EXPECT_EQ(data[-2], 0x00);
    EXPECT_EQ(data[-1], 0x00);
    BlockUnlock(block);
    BlockFree(block);
}

TEST_F(BlockTest, NewDoesNotZeroTheData) {
    os::Calls().GlobalAlloc = PatternAlloc;
    BlockHandle block = BlockNew(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(BlockSize(block), 16u);  // the prefix is written over the pattern
    EXPECT_EQ(Contents(block), std::vector<std::uint8_t>(16, kFreshPattern));
    BlockFree(block);
}

TEST_F(BlockTest, NewAnswersNullWhenTheSystemHasNoMemory) {
    os::Calls().GlobalAlloc = RefusingAlloc;
    // Size 0 still needs memory for its prefix, so it fails like any other size.
    EXPECT_EQ(BlockNew(0), nullptr);
    EXPECT_EQ(BlockNew(100), nullptr);
}

TEST_F(BlockTest, AppendKeepsTheOldBytesInFrontOfTheNewOnes) {
    BlockHandle block = BlockNew(0);
    ASSERT_NE(block, nullptr);
    // 276 is 0x0114, so the new size no longer fits in the lowest byte of the prefix.
    const std::vector<std::uint8_t> reference = Sequence(276, 1);
    EXPECT_EQ(BlockAppend(reference.data(), block, 276), block);
    EXPECT_EQ(Contents(block), reference);

    const std::vector<std::uint8_t> more = Sequence(20, 200);
    EXPECT_EQ(BlockAppend(more.data(), block, 20), block);
    std::vector<std::uint8_t> expected = reference;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(Contents(block), expected);
    BlockFree(block);
}

TEST_F(BlockTest, AppendOfNothingOrANegativeCountCopiesNothing) {
    struct Case {
        std::int32_t count;
        std::uint32_t size;  // afterwards; 0xFFFFFFFF: refused, as before
    };
    // A negative count cuts bytes off the end: 10 - 4 keeps the first 6, 10 - 10 leaves an empty
    // but valid block, and 10 - 11 is refused with the contents untouched.
    const Case cases[] = {
        {0, 10},
        {-4, 6},
        {-10, 0},
        {-11, 0xFFFFFFFFu},  // would be negative
        {INT32_MIN, 0xFFFFFFFFu},
    };
    const std::vector<std::uint8_t> start = Sequence(10, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        BlockHandle block = BlockNew(10);
        ASSERT_NE(block, nullptr);
        std::memcpy(BlockLock(block), start.data(), 10);
        BlockUnlock(block);

        // 0xEE does not occur in the starting bytes 1 to 10, so a byte copied by mistake would
        // show up in the comparison.
        const std::uint8_t filler[1] = {0xEE};
        BlockHandle result = BlockAppend(filler, block, c.count);
        if (c.size == 0xFFFFFFFFu) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(Contents(block), start);
        } else {
            EXPECT_EQ(result, block);
            EXPECT_EQ(Contents(block),
                      std::vector<std::uint8_t>(start.begin(), start.begin() + c.size));
        }
        BlockFree(block);
    }
}

TEST_F(BlockTest, AppendStopsShortOfTheSizeLimit) {
    // 0x7FFFFFFB data bytes and the prefix reach the limit: refused before
    // the system is asked. One byte less is asked for (and refused here, so
    // the test needs no 2 GiB).
    os::Calls().GlobalReAlloc = RefusingReAlloc;
    const std::uint8_t filler[1] = {0};
    struct Case {
        std::int32_t startSize;
        std::int32_t count;
        int reallocs;
    };
    // With 5 bytes present, adding 0x7FFFFFF6 makes 0x7FFFFFFB, and the 4-byte prefix brings that
    // to 0x7FFFFFFF: refused. Adding 0x7FFFFFF5 ends at 0x7FFFFFFE and reaches the system. 5 +
    // 0x7FFFFFFF is 0x80000004, negative as a signed 32-bit value.
    const Case cases[] = {
        {0, 0x7FFFFFFB, 0}, {5, 0x7FFFFFF6, 0}, {5, 0x7FFFFFFF, 0},  // wraps to a negative size
        {0, 0x7FFFFFFA, 1}, {5, 0x7FFFFFF5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        gReAllocCalls = 0;
        BlockHandle block = BlockNew(c.startSize);
        ASSERT_NE(block, nullptr);
        // The source is only read when the system grants the growth.
        EXPECT_EQ(BlockAppend(filler, block, c.count), nullptr);
        // Both kinds of refusal answer null, so only this count shows whether the limit was
        // checked before the system was asked.
        EXPECT_EQ(gReAllocCalls, c.reallocs);
        EXPECT_EQ(BlockSize(block), std::uint32_t(c.startSize));
        BlockFree(block);
    }
}

TEST_F(BlockTest, ARefusedGrowthLeavesTheBlockAsItWas) {
    BlockHandle block = BlockNew(8);
    ASSERT_NE(block, nullptr);
    const std::vector<std::uint8_t> start = Sequence(8, 7);
    std::memcpy(BlockLock(block), start.data(), 8);
    BlockUnlock(block);

    os::Calls().GlobalReAlloc = RefusingReAlloc;
    const std::vector<std::uint8_t> more = Sequence(100, 0);
    EXPECT_EQ(BlockAppend(more.data(), block, 100), nullptr);
    // The real reallocation has to be back before the second append, which would otherwise be
    // refused as well.
    calls_.Restore();

    EXPECT_EQ(Contents(block), start);
    EXPECT_EQ(BlockAppend(more.data(), block, 100), block);  // still a valid block
    EXPECT_EQ(BlockSize(block), 108u);
    BlockFree(block);
}

TEST_F(BlockTest, NullHandlesAreHarmless) {
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(BlockLock(nullptr), nullptr);
    EXPECT_EQ(BlockSize(nullptr), 0u);
    // Appending to a null handle does not create a block for the bytes.
    EXPECT_EQ(BlockAppend(bytes, nullptr, 4), nullptr);
    BlockUnlock(nullptr);
    BlockFree(nullptr);
}

TEST_F(BlockTest, LocksCountAndTheFunctionsLeaveTheCountAsTheyFoundIt) {
    BlockHandle block = BlockNew(4);
    ASSERT_NE(block, nullptr);
    std::uint8_t* first = BlockLock(block);
    std::uint8_t* second = BlockLock(block);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Asked while two locks are held, so a size query that changed the lock count would upset the
    // balance of the two unlocks that follow.
    EXPECT_EQ(BlockSize(block), 4u);
    BlockUnlock(block);
    BlockUnlock(block);
    // Unlocked again: the block can grow.
    const std::uint8_t bytes[2] = {9, 9};
    EXPECT_EQ(BlockAppend(bytes, block, 2), block);
    BlockFree(block);
}

}  // namespace
