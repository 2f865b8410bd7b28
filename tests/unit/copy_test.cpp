// Tests of the file-to-file copy: its pieces, the ends (nothing to
// copy, a source that ends early, bytes that appear after the start), and a
// failing write that turns into a status with what was written kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "journal/CopyRemainder.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/TempFolder.h"

namespace {

std::vector<std::uint32_t> gWriteSizes;
int gFailWriteAt = 0;  // 1-based call that fails; 0 for none
int gWriteCalls = 0;
bool gShortReads = false;
bool gGrowOnFirstRead = false;

bool RecordingWrite(os::FileHandle f, const void* b, std::uint32_t n, std::uint32_t* put) {
    ++gWriteCalls;
    // The counter is already at least 1 here, so a gFailWriteAt of 0 never matches.
    if (gWriteCalls == gFailWriteAt) {
        *put = 0;
        os::SetLastError(os::kErrorDiskFull);
        return false;
    }
    // A failed call returns before this, so the log holds just the sizes handed to the real write.
    gWriteSizes.push_back(n);
    return os::DefaultCalls().WriteFile(f, b, n, put);
}

bool ShortRead(os::FileHandle f, void* b, std::uint32_t n, std::uint32_t* got) {
    // Success with zero bytes is how a read reports the end of a file.
    if (gShortReads) {
        *got = 0;
        return true;
    }
    const bool ok = os::DefaultCalls().ReadFile(f, b, n, got);
    if (gGrowOnFirstRead) {
        // Someone appends to the source while the copy runs.
        gGrowOnFirstRead = false;
        // The real table keeps this append out of gWriteSizes and gWriteCalls.
        const os::CallTable& real = os::DefaultCalls();
        const std::uint32_t at = real.SetFilePointer(f, 0, os::kSeekCurrent);
        real.SetFilePointer(f, 0, os::kSeekEnd);
        std::uint32_t put = 0;
        real.WriteFile(f, "LATE", 4, &put);
        // Without this the copy's next read would start at the new end and skip the rest of the
        // source.
        real.SetFilePointer(f, std::int32_t(at), os::kSeekBegin);
    }
    return ok;
}

class CopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWriteSizes.clear();
        gFailWriteAt = 0;
        gWriteCalls = 0;
        gShortReads = false;
        gGrowOnFirstRead = false;
        os::Calls().WriteFile = RecordingWrite;
        os::Calls().ReadFile = ShortRead;
    }
    // Either file may already be closed by Destination or the test, so this relies on a repeated
    // Close being accepted.
    void TearDown() override {
        from.Close();
        to.Close();
    }

    // `from` holds `source` and stands at `position`; `to` holds "head" and
    // stands at its end.
    void Open(const std::string& source, std::int32_t position) {
        ASSERT_TRUE(testsupport::WriteWholeFile(folder.Join("from"), source));
        ASSERT_TRUE(testsupport::WriteWholeFile(folder.Join("to"), std::string("head")));
        from.SetPath(folder.Join("from").c_str());
        to.SetPath(folder.Join("to").c_str());
        from.Open(kOpenReadWriteExclusive);
        to.Open(kOpenReadWriteExclusive);
        from.Seek(position, os::kSeekBegin);
        to.Seek(0, os::kSeekEnd);
    }
    std::string Destination() {
        // The target was opened exclusively, so it is let go before being read by path; check Tell
        // before calling this.
        to.Close();
        return testsupport::ReadWholeFile(folder.Join("to"));
    }

    // Members are destroyed in reverse order, so the folder outlives both files.
    testsupport::TempFolder folder;
    HFile from;
    HFile to;
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

std::string Pattern(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text.push_back(char('a' + i % 26));
    return text;
}

TEST_F(CopyTest, CopiesFromThePositionInWholePieces) {
    const std::uint32_t piece = kCopyPieceSize;
    const std::string source = Pattern(100 + 2 * piece + 276);
    Open(source, 100);  // two pieces and 276 bytes remain
    EXPECT_EQ(CopyRemainder(&from, &to), 0u);
    EXPECT_EQ(gWriteSizes, (std::vector<std::uint32_t>{piece, piece, 276}));
    EXPECT_EQ(from.Tell(), source.size());
    EXPECT_EQ(to.Tell(), 4u + source.size() - 100);
    EXPECT_EQ(Destination(), "head" + source.substr(100));
}

TEST_F(CopyTest, ACopyThroughTheCallersBufferMovesItsPieces) {
    const std::uint32_t piece = 4 * kCopyPieceSize;
    std::vector<std::uint8_t> buffer(piece);
    // From position 100, piece + 500 bytes remain but piece + 300 are requested, so the last 200
    // must stay uncopied.
    const std::string source = Pattern(100 + piece + 500);
    Open(source, 100);
    std::uint32_t copied = 0;
    Checksum written;
    EXPECT_EQ(CopyCountThrough(&from, &to, piece + 300, buffer.data(), piece, &written, &copied),
              0u);
    EXPECT_EQ(copied, piece + 300);
    EXPECT_EQ(gWriteSizes, (std::vector<std::uint32_t>{piece, 300}));
    const std::string expected = source.substr(100, piece + 300);
    // The checksum covers the copied bytes alone, without the "head" already in the target.
    EXPECT_EQ(written.value, ChecksumOf(expected.data(), std::uint32_t(expected.size())).value);
    EXPECT_EQ(Destination(), "head" + expected);
}

TEST_F(CopyTest, NothingToCopyAtOrBeyondTheEnd) {
    // With 300 bytes, position 301 would make an unsigned size minus position wrap to a huge
    // count.
    for (std::int32_t position : {300, 301, 5000}) {
        Open(Pattern(300), position);
        EXPECT_EQ(CopyRemainder(&from, &to), 0u) << position;
        EXPECT_TRUE(gWriteSizes.empty()) << position;
        EXPECT_EQ(Destination(), "head") << position;
        // Destination closed the other file; both must be closed before the next round rewrites
        // them.
        from.Close();
    }
}

TEST_F(CopyTest, ASourceThatEndsEarlyEndsTheCopyWithoutAFailure) {
    Open(Pattern(2000), 0);
    gShortReads = true;
    EXPECT_EQ(CopyRemainder(&from, &to), 0u);
    EXPECT_EQ(Destination(), "head");
}

TEST_F(CopyTest, BytesAddedAfterTheStartAreNotCopied) {
    // The extra 188 bytes force another read after "LATE" is appended, so copying to the current
    // end would pick it up.
    const std::string source = Pattern(kCopyPieceSize + 188);
    Open(source, 0);
    gGrowOnFirstRead = true;
    EXPECT_EQ(CopyRemainder(&from, &to), 0u);
    EXPECT_EQ(Destination(), "head" + source);
}

TEST_F(CopyTest, AFailingWriteBecomesTheStatusAndTheFirstPieceStays) {
    const std::string source = Pattern(2 * kCopyPieceSize + 276);
    Open(source, 0);
    // Write 1 passes and write 2 fails, leaving "head" plus one piece, with nothing rolled back.
    gFailWriteAt = 2;
    const HStatus status = CopyRemainder(&from, &to);
    // The file error record reports the first status it recorded.
    EXPECT_NE(status, 0u);
    EXPECT_EQ(status, gFileError.Code());
    EXPECT_EQ(Destination(), "head" + source.substr(0, kCopyPieceSize));
}

TEST_F(CopyTest, AClosedSourceBecomesAStatusNotAnException) {
    Open(Pattern(10), 0);
    from.Close();
    // Starting from 0, the success value, makes the check below fail if no status is assigned.
    HStatus status = 0;
    EXPECT_NO_THROW(status = CopyRemainder(&from, &to));
    EXPECT_NE(status, 0u);
    EXPECT_EQ(status, gFileError.Code());
    EXPECT_TRUE(gWriteSizes.empty());
    EXPECT_EQ(Destination(), "head");
}

}  // namespace
