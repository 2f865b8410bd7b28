// tests/unit/platform_test.cpp -- the operating-system seam, on both builds.
//
// Every case here runs on win32 (under Wine, the real Win32 calls) and on
// POSIX (our own backend), and expects the same answers: that is what lets
// the rest of the system be tested once for both. Where the two systems
// answer differently by design (a backslash, a module's name) the case says
// both answers. The POSIX backend's rules of its own are in
// platform_posix_test.cpp; the test layer that counts, fails and shortens
// calls is tested in faultlayer_test.cpp.
//   1. Files: error numbers, positions, sizes, sharing
//   2. Directory entries and whole files
//   3. Temporary folder and names
//   4. Times
//   5. Memory objects, modules, the table, error texts
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/PlatformFixture.h"
#include "support/TempFolder.h"

namespace {

using testsupport::kReadWrite;
using testsupport::kShareAll;
using testsupport::Opening;
using testsupport::PlatformTest;
using testsupport::R;
using testsupport::RW;
using testsupport::ShR;
using testsupport::ShRW;
using testsupport::ShW;
using testsupport::TempFolder;
using testsupport::W;

// Changes only the bytes a to z, so digits, '$' and non-ASCII bytes pass through and the result
// does not depend on the locale. The text is taken by value, so the caller's string stays as it
// was.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// ---------------------------------------------------------------------------
// 1. Files
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, OpenFailuresCarryTheWin32Numbers) {
    std::string existing = MakeFile("here.bin", "abc");
    struct Case {
        std::string path;
        std::uint32_t disposition;
        std::uint32_t error;
    };
    // A missing name in a folder that exists gives the file number; a missing folder gives the
    // path number, even when the open was meant to create the file. The existing file is refused
    // under kCreateNew although nothing holds it open.
    const Case cases[] = {
        {folder_.Join("missing.bin"), os::kOpenExisting, os::kErrorFileNotFound},
        {folder_.Join("no-folder") + testsupport::kPathSeparator + "x.bin", os::kOpenExisting,
         os::kErrorPathNotFound},
        {folder_.Join("no-folder") + testsupport::kPathSeparator + "x.bin", os::kCreateNew,
         os::kErrorPathNotFound},
        {existing, os::kCreateNew, os::kErrorFileExists},
        {folder_.Path(), os::kOpenExisting, os::kErrorAccessDenied},  // a folder
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a number left by the case before cannot pass for this one's.
        os::SetLastError(0);
        os::FileHandle file = Open(c.path, kReadWrite, 0, c.disposition);
        EXPECT_EQ(file, os::kInvalidFile) << c.path;
        EXPECT_EQ(os::GetLastError(), c.error) << c.path;
    }
}

TEST_F(PlatformTest, CreateAlwaysEmptiesAnExistingFile) {
    std::string path = MakeFile("full.bin", "contents");
    // This open succeeds and still sets a last error: kErrorAlreadyExists says that a file was
    // there and was emptied. The number has to be read before the next os call, so the size is
    // asked after it.
    os::FileHandle file = Open(path, kReadWrite, 0, os::kCreateAlways);
    ASSERT_NE(file, os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);
    EXPECT_EQ(os::GetFileSize(file, nullptr), 0u);
    // The handle shares nothing (share 0), so it is closed before the file is read back by its
    // path.
    Close(file);
    EXPECT_EQ(testsupport::ReadWholeFile(path), "");
}

TEST_F(PlatformTest, ReadWriteAndPositionKeepTheirWin32Meaning) {
    std::string path = folder_.Join("data.bin");
    os::FileHandle file = Open(path, kReadWrite, 0, os::kCreateNew);
    ASSERT_NE(file, os::kInvalidFile);
    std::uint32_t put = 0;
    ASSERT_TRUE(os::WriteFile(file, "0123456789", 10, &put));
    EXPECT_EQ(put, 10u);
    EXPECT_EQ(os::GetFileSize(file, nullptr), 10u);
    // A seek of 0 from the current position moves nothing and returns where the handle stands. The
    // tests below use it to ask for the position.
    EXPECT_EQ(os::SetFilePointer(file, 0, os::kSeekCurrent), 10u);
    // Ten bytes less three is 7, which leaves "789" for the next read.
    EXPECT_EQ(os::SetFilePointer(file, -3, os::kSeekEnd), 7u);

    char buffer[16] = {};
    std::uint32_t got = 0;
    ASSERT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &got));  // short at the end
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, got), "789");
    // Reading at the end is a success with a count of 0, not a failure. A caller finds the end by
    // the count, not by the return value.
    ASSERT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &got));  // at the end
    EXPECT_EQ(got, 0u);

    // SetEndOfFile cuts at the handle's current position, so the seek to 4 must come first; the
    // size then drops from 10 to 4.
    EXPECT_EQ(os::SetFilePointer(file, 4, os::kSeekBegin), 4u);
    EXPECT_TRUE(os::SetEndOfFile(file));
    EXPECT_EQ(os::GetFileSize(file, nullptr), 4u);
    EXPECT_EQ(os::SetFilePointer(file, 2, os::kSeekCurrent), 6u);  // past the end is allowed
}

TEST_F(PlatformTest, SeeksBeforeTheStartAndBadOriginsAreRefused) {
    // No disposition is passed here; the tests leave it out where the file already exists.
    os::FileHandle file = Open(MakeFile("seek.bin", "abcdef"), os::kAccessRead, kShareAll);
    ASSERT_NE(file, os::kInvalidFile);
    ASSERT_EQ(os::SetFilePointer(file, 2, os::kSeekBegin), 2u);
    struct Case {
        std::int32_t distance;
        std::uint32_t origin;
        std::uint32_t error;
    };
    // The relative cases each miss the start by one byte: -3 from position 2 is -1, and -7 from
    // the end of a six-byte file is -1. The last two have a distance of 0, so the origin alone is
    // at fault.
    const Case cases[] = {
        {-1, os::kSeekBegin, os::kErrorNegativeSeek},
        {-3, os::kSeekCurrent, os::kErrorNegativeSeek},
        {-7, os::kSeekEnd, os::kErrorNegativeSeek},
        // Without a high part the distance is signed: 0x80000000 is negative.
        {static_cast<std::int32_t>(0x80000000u), os::kSeekBegin, os::kErrorNegativeSeek},
        {0, 3, os::kErrorInvalidParameter},
        {0, 0xFFFFFFFFu, os::kErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        os::SetLastError(0);
        EXPECT_EQ(os::SetFilePointer(file, c.distance, c.origin), os::kInvalidPosition)
            << c.distance << " from " << c.origin;
        // Read before the position is asked again, since that is another os call and may change
        // the last error.
        EXPECT_EQ(os::GetLastError(), c.error) << c.distance << " from " << c.origin;
        // A refused seek leaves the position where it was.
        EXPECT_EQ(os::SetFilePointer(file, 0, os::kSeekCurrent), 2u);
    }
}

TEST_F(PlatformTest, AHandleOnlyDoesWhatItsAccessAllows) {
    std::string path = MakeFile("access.bin", "abc");
    os::FileHandle reader = Open(path, os::kAccessRead, kShareAll);
    ASSERT_NE(reader, os::kInvalidFile);
    // Starts at 7 so that the 0 checked below must have been written by the failing call.
    std::uint32_t put = 7;
    EXPECT_FALSE(os::WriteFile(reader, "x", 1, &put));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    EXPECT_EQ(put, 0u);

    // The reader is still open here. Both opens share everything, so the refusals in this test
    // come from the handle's access and not from sharing.
    os::FileHandle writer = Open(path, os::kAccessWrite, kShareAll);
    ASSERT_NE(writer, os::kInvalidFile);
    char byte;
    std::uint32_t got = 7;
    EXPECT_FALSE(os::ReadFile(writer, &byte, 1, &got));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    EXPECT_EQ(got, 0u);
}

TEST_F(PlatformTest, ADuplicateSharesThePosition) {
    // Share 0 keeps out other opens that read or write, yet the duplicate below is allowed,
    // because duplicating a handle is not a second open of the file.
    os::FileHandle file = Open(MakeFile("dup.bin", "abcdef"), os::kAccessRead, 0);
    ASSERT_NE(file, os::kInvalidFile);
    os::FileHandle copy = os::kInvalidFile;
    ASSERT_TRUE(os::DuplicateFile(file, &copy));
    // The duplicate comes from os::DuplicateFile and not from the fixture's Open, so the test
    // enters it in open_ itself.
    open_.push_back(copy);
    // The seek goes through the original and the read through the duplicate. From 4 in a six-byte
    // file two bytes are left, so the read of four brings "ef"; a position of its own would have
    // brought "abcd".
    ASSERT_EQ(os::SetFilePointer(file, 4, os::kSeekBegin), 4u);
    char buffer[4];
    std::uint32_t got = 0;
    ASSERT_TRUE(os::ReadFile(copy, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "ef");
}

// Where each call leaves the position, asked after every step; a handle and
// its duplicate share one position, another open of the file has its own.
TEST_F(PlatformTest, EveryCallLeavesThePositionWhereWindowsLeavesIt) {
    const std::string path = folder_.Join("position.bin");
    os::FileHandle first = Open(path, kReadWrite, kShareAll, os::kCreateNew);
    ASSERT_NE(first, os::kInvalidFile);
    std::uint32_t put = 0;
    ASSERT_TRUE(os::WriteFile(first, "0123456789", 10, &put));
    os::FileHandle copy = os::kInvalidFile;
    ASSERT_TRUE(os::DuplicateFile(first, &copy));  // made at 10, and starts there
    open_.push_back(copy);
    // A separate open of the same path starts at 0 while the other two stand at 10. It can be made
    // only because these opens share both reading and writing.
    os::FileHandle other = Open(path, kReadWrite, kShareAll);
    ASSERT_NE(other, os::kInvalidFile);

    // kTell does nothing in the switch, because the check after the switch asks for the position
    // at each step anyway.
    enum Op { kTell, kSeek, kRead, kWrite, kCut };
    struct Step {
        Op op;
        int handle;              // 0 the first, 1 its duplicate, 2 another open
        std::int32_t distance;   // kSeek: the distance; kRead: the count
        std::uint32_t origin;    // kSeek only
        std::string bytes;       // kRead: what comes; kWrite: what goes
        std::uint32_t position;  // where the handle stands afterwards
    };
    // The cut at 5 shortens the file for all three handles. Seeking 3 past that end gives 8, and
    // writing "x" there makes the file 9 long with zeros in 5 to 7. The other open then goes to 9
    // - 2 = 7 and reads a zero and the "x". Moving -100 from 9 would land before the start, so the
    // position stays at 9.
    const Step steps[] = {
        {kTell, 1, 0, 0, "", 10},
        {kTell, 2, 0, 0, "", 0},
        {kSeek, 1, 3, os::kSeekBegin, "", 3},
        {kTell, 0, 0, 0, "", 3},
        {kRead, 0, 4, 0, "3456", 7},
        {kTell, 1, 0, 0, "", 7},
        {kSeek, 0, -2, os::kSeekCurrent, "", 5},
        {kCut, 1, 0, 0, "", 5},  // the file ends at 5
        {kRead, 0, 4, 0, "", 5},
        {kSeek, 1, 3, os::kSeekEnd, "", 8},
        {kWrite, 0, 0, 0, "x", 9},
        {kSeek, 2, -2, os::kSeekEnd, "", 7},
        {kRead, 2, 10, 0, std::string("\0x", 2), 9},
        {kSeek, 1, -100, os::kSeekCurrent, "", 9},  // refused: stays
        {kRead, 2, 1, 0, "", 9},
        {kTell, 0, 0, 0, "", 9},
    };
    // In the order of Step::handle, which is the index into this array.
    const os::FileHandle handles[] = {first, copy, other};
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++number);
        os::FileHandle file = handles[step.handle];
        switch (step.op) {
            case kTell:
                break;
            case kSeek:
                // The result is not checked here because one step is a seek that must be refused.
                // The position asked after the switch judges both kinds.
                os::SetFilePointer(file, step.distance, step.origin);
                break;
            case kRead: {
                // Must hold the largest count in the table, which is 10; a step that reads more
                // than 16 needs a larger buffer.
                char buffer[16] = {};
                std::uint32_t got = 0;
                ASSERT_TRUE(os::ReadFile(file, buffer, std::uint32_t(step.distance), &got));
                EXPECT_EQ(std::string(buffer, got), step.bytes);
                break;
            }
            case kWrite:
                ASSERT_TRUE(
                    os::WriteFile(file, step.bytes.data(), std::uint32_t(step.bytes.size()), &put));
                break;
            case kCut:
                ASSERT_TRUE(os::SetEndOfFile(file));
                break;
        }
        EXPECT_EQ(os::SetFilePointer(file, 0, os::kSeekCurrent), step.position);
    }
    EXPECT_EQ(os::GetFileSize(first, nullptr), 9u);
    Close(other);
    Close(first);
    // The length 9 is given because the text holds zeros, and a plain literal would end at the
    // first one. The bytes are "01234" kept by the cut, three zeros from the gap, and the "x".
    EXPECT_EQ(testsupport::ReadWholeFile(path), std::string("01234\0\0\0x", 9));
}

TEST_F(PlatformTest, ClosedHandlesAreInvalid) {
    os::FileHandle file =
        os::OpenFile(MakeFile("c.bin", "x").c_str(), os::kAccessRead, 0, os::kOpenExisting);
    ASSERT_NE(file, os::kInvalidFile);
    // Called on os directly, since the next line needs to use the handle after it was closed.
    ASSERT_TRUE(os::CloseFile(file));
    // The failure comes back as a size, kInvalidSize, so the last error is what tells the reason.
    EXPECT_EQ(os::GetFileSize(file, nullptr), os::kInvalidSize);
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
}

TEST_F(PlatformTest, SizesOfFourGigabytesAndMoreHaveAHighPart) {
    // One full turn of the low 32 bits plus 1466, so the high part is 1 and the low part 1466.
    // Code that looks at the low part alone would take this file for one of 1466 bytes.
    constexpr std::uint64_t kSize = (std::uint64_t(1) << 32) + 1466;
    std::string path = folder_.Join("large.bin");
    ASSERT_TRUE(testsupport::WriteSparseFile(path, "head", kSize));
    os::FileHandle file = Open(path, os::kAccessRead, kShareAll);
    ASSERT_NE(file, os::kInvalidFile);
    std::uint32_t high = 0;
    EXPECT_EQ(os::GetFileSize(file, &high), 1466u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(os::GetFileSize(file, nullptr), 1466u);  // the low word alone, as Windows gives it
    os::DirEntry entry{};
    // The entry is looked up by path while the handle is open, and must split the size in the same
    // two halves.
    ASSERT_TRUE(os::FindEntry(path.c_str(), &entry));
    EXPECT_EQ(entry.sizeHigh, 1u);
    EXPECT_EQ(entry.sizeLow, 1466u);
}

TEST_F(PlatformTest, FlushesReachTheFileAndItsFolder) {
    std::string path = folder_.Join("flushed.bin");
    os::FileHandle writer = Open(path, kReadWrite, kShareAll, os::kCreateNew);
    ASSERT_NE(writer, os::kInvalidFile);
    std::uint32_t put = 0;
    ASSERT_TRUE(os::WriteFile(writer, "abc", 3, &put));
    EXPECT_TRUE(os::FlushFileBuffers(writer));
    // A folder is flushed by its path, not through a handle. Both spellings must work: the plain
    // path, and the form with a separator at its end that the temporary-folder calls use.
    EXPECT_TRUE(os::FlushFolder(folder_.Path().c_str()));
    EXPECT_TRUE(os::FlushFolder(folder_.TempPathForm().c_str()));

    os::FileHandle reader = Open(path, os::kAccessRead, kShareAll);
    ASSERT_NE(reader, os::kInvalidFile);
    EXPECT_FALSE(os::FlushFileBuffers(reader));  // flushing is writing
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    Close(writer);
    // The same call on a closed handle gives another number: the handle is rejected as invalid,
    // where the reader above was valid but lacked the access.
    EXPECT_FALSE(os::FlushFileBuffers(writer));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
}

TEST_F(PlatformTest, AnIdentityNamesTheFileWhateverPathReachedIt) {
    std::string a = MakeFile("a.bin", "a");
    std::string b = MakeFile("b.bin", "b");
    // Spells the same file with a "." folder in the middle, so comparing the path texts would call
    // it a different file.
    std::string roundabout =
        folder_.Path() + testsupport::kPathSeparator + "." + testsupport::kPathSeparator + "a.bin";
    os::FileHandle first = Open(a, os::kAccessRead, kShareAll);
    os::FileHandle second = Open(roundabout, os::kAccessRead, kShareAll);
    os::FileHandle other = Open(b, os::kAccessRead, kShareAll);
    ASSERT_NE(first, os::kInvalidFile);
    ASSERT_NE(second, os::kInvalidFile);
    ASSERT_NE(other, os::kInvalidFile);
    os::FileHandle copy = os::kInvalidFile;
    ASSERT_TRUE(os::DuplicateFile(first, &copy));
    open_.push_back(copy);

    // The first three handles reach a.bin by its path, by the roundabout path and by duplication;
    // the fourth is b.bin. The array order matters, because the comparisons below go by index.
    os::FileIdentity ids[4] = {};
    const os::FileHandle handles[4] = {first, second, copy, other};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(os::GetFileIdentity(handles[i], &ids[i])) << i;
    EXPECT_TRUE(os::SameIdentity(ids[0], ids[1]));
    EXPECT_TRUE(os::SameIdentity(ids[0], ids[2]));
    EXPECT_FALSE(os::SameIdentity(ids[0], ids[3]));

    // Identities are taken through an open handle; once it is closed the call fails instead of
    // answering for the old file.
    Close(other);
    EXPECT_FALSE(os::GetFileIdentity(other, &ids[3]));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
}

// --- sharing ---------------------------------------------------------------

struct SharingCase {
    // An Opening holds the access first and the share mode second, so {R, ShW} reads and lets
    // others write.
    Opening first;
    Opening second;
    // Whether the second open succeeds while the first is still held.
    bool allowed;
};

// The second open is refused when its access is not shared by the first, or
// its sharing leaves out access the first has. An open with no access (the
// probe Create makes) takes part in no check at all.
const SharingCase kSharingCases[] = {
    {{R, ShRW}, {R, ShRW}, true},
    {{R, ShRW}, {W, ShRW}, true},
    {{R, ShRW}, {RW, ShRW}, true},
    {{R, ShR}, {R, ShR}, true},
    {{R, ShR}, {R, ShRW}, true},
    {{R, ShR}, {W, ShRW}, false},  // write not shared
    {{R, ShRW}, {R, ShW}, false},  // denies the read the first has
    {{R, ShW}, {W, ShR}, true},
    {{W, ShW}, {W, ShW}, true},
    {{W, ShW}, {R, ShRW}, false},  // read not shared
    {{W, ShRW}, {R, ShR}, false},  // denies the write the first has
    {{RW, 0}, {R, ShRW}, false},   // the PalmDOC rewrite's open
    {{RW, 0}, {RW, 0}, false},
    {{R, ShRW}, {RW, 0}, false},  // the header probe's open, then the rewrite's
    {{RW, ShRW}, {RW, ShRW}, true},
    {{0, 0}, {RW, 0}, true},  // access 0 holds nothing back
    {{RW, 0}, {0, 0}, true},  // and is held back by nothing
    {{0, 0}, {0, 0}, true},
};

TEST_F(PlatformTest, SharingModesAreEnforcedBetweenHandles) {
    // One file serves all cases, so both handles of a case must be closed before the next begins;
    // one left open would decide the next result.
    std::string path = MakeFile("shared.bin", "data");
    for (const SharingCase& c : kSharingCases) {
        SCOPED_TRACE(testing::Message()
                     << "first " << std::hex << c.first.access << "/" << c.first.share
                     << ", second " << c.second.access << "/" << c.second.share);
        os::FileHandle first = Open(path, c.first.access, c.first.share);
        ASSERT_NE(first, os::kInvalidFile);
        os::SetLastError(0);
        // The check runs both ways. With {R, ShW} and then {W, ShR}, the first reads and shares
        // writing, the second writes and shares reading, so each permits the other and the open
        // succeeds.
        os::FileHandle second = Open(path, c.second.access, c.second.share);
        if (c.allowed) {
            EXPECT_NE(second, os::kInvalidFile);
        } else {
            EXPECT_EQ(second, os::kInvalidFile);
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
        }
        // In a refused case there is no second handle to close.
        if (second != os::kInvalidFile) Close(second);
        Close(first);
    }
    // Everything closed: the strictest open goes through again.
    EXPECT_NE(Open(path, RW, 0), os::kInvalidFile);
}

TEST_F(PlatformTest, ADuplicateKeepsTheSharingOfItsOriginal) {
    std::string path = MakeFile("dup-share.bin", "data");
    // Reads and shares only reading, so any open for writing is refused while this sharing lasts.
    os::FileHandle file = Open(path, R, ShR);
    ASSERT_NE(file, os::kInvalidFile);
    os::FileHandle copy = os::kInvalidFile;
    ASSERT_TRUE(os::DuplicateFile(file, &copy));
    open_.push_back(copy);
    // The original goes first, so whatever still refuses the writer must be held by the duplicate.
    // Sharing therefore belongs to the open file behind both handles and ends with the last of
    // them.
    Close(file);
    // The duplicate still denies writing ...
    EXPECT_EQ(Open(path, W, ShRW), os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    // ... until it closes too.
    Close(copy);
    // The same open that was refused above, with nothing changed but the closed duplicate.
    EXPECT_NE(Open(path, W, ShRW), os::kInvalidFile);
}

TEST_F(PlatformTest, AnOpenFileCannotBeDeletedOrRenamed) {
    std::string path = MakeFile("busy.bin", "data");
    std::string other = folder_.Join("renamed.bin");
    // Sharing reading and writing is not enough for a delete or a rename: ShRW does not include
    // deletion, so both are sharing violations.
    os::FileHandle file = Open(path, R, ShRW);
    ASSERT_NE(file, os::kInvalidFile);
    os::SetLastError(0);
    EXPECT_FALSE(os::DeleteFile(path.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    EXPECT_FALSE(os::MoveFile(path.c_str(), other.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    // Renaming another file onto it: the target exists, which comes first.
    std::string spare = MakeFile("spare.bin", "spare");
    // Two reasons to refuse apply here, since the target exists and is also held open. The
    // existing target decides the number.
    EXPECT_FALSE(os::MoveFile(spare.c_str(), path.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);
    EXPECT_TRUE(testsupport::FileExists(path));
    EXPECT_FALSE(testsupport::FileExists(other));

    // A handle without access (Create's probe) does not hold the file.
    Close(file);
    // Access 0 and share 0. The share mode would be the strictest possible on a handle with
    // access, but here it holds nothing back, so the file can be renamed and then deleted under
    // its new name while the probe is open.
    os::FileHandle probe = Open(path, 0, 0);
    ASSERT_NE(probe, os::kInvalidFile);
    EXPECT_TRUE(os::MoveFile(path.c_str(), other.c_str()));
    EXPECT_TRUE(os::DeleteFile(other.c_str()));
}

TEST_F(PlatformTest, CopiesRespectTheSharingOfOpenHandles) {
    std::string from = MakeFile("copy-from.bin", "source");
    std::string to = MakeFile("copy-to.bin", "target");
    struct Case {
        // Chooses which of the two files is held open during the copy.
        bool sourceOpen;  // else the target is the open one
        Opening held;
        bool allowed;
    };
    // A copy counts as an open that reads the source and another that writes the target. A source
    // held by a writer is still fine when that writer shares reading. A target held with {W, ShR}
    // is refused, because it shares reading and the copy needs to write.
    const Case cases[] = {
        {true, {R, ShR}, true},   {true, {W, ShRW}, true},
        {true, {R, ShW}, false},                             // reading the source is denied
        {false, {R, ShRW}, true}, {false, {R, ShR}, false},  // writing the target is denied
        {false, {W, ShR}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sourceOpen ? "source" : "target") << " held as "
                                        << std::hex << c.held.access << "/" << c.held.share);
        os::FileHandle held = Open(c.sourceOpen ? from : to, c.held.access, c.held.share);
        ASSERT_NE(held, os::kInvalidFile);
        os::SetLastError(0);
        // The last argument false lets the copy replace an existing target. The target exists from
        // the start, so with true even the allowed cases would fail.
        EXPECT_EQ(os::CopyFile(from.c_str(), to.c_str(), false), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
        }
        // Closed within the case, so that the next one meets a single held handle.
        Close(held);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(from), "source");
}

// On Windows a backslash separates folders; on POSIX it is a character of a
// name like any other, so a path names exactly the file it spells.
TEST_F(PlatformTest, ABackslashSeparatesFoldersOnlyOnWindows) {
    MakeFile("slashed.bin", "x");
    // Put together by hand, because Join would use the separator of the platform and the point
    // here is the backslash.
    std::string path = folder_.Path() + "\\slashed.bin";
    os::DirEntry entry{};
#if defined(_WIN32)
    // The backslash is taken as a separator, so this finds the one-byte file in the test's folder.
    EXPECT_TRUE(os::FindEntry(path.c_str(), &entry));
    EXPECT_EQ(entry.sizeLow, 1u);
#else
    // Here the text names an entry beside the test's folder, whose name would be the folder's own
    // name, a backslash and "slashed.bin". No such entry exists.
    EXPECT_FALSE(os::FindEntry(path.c_str(), &entry));
    // A name that holds a backslash is one entry of its folder.
    std::string odd = folder_.Join("a\\b.bin");
    os::FileHandle file = Open(odd, kReadWrite, 0, os::kCreateNew);
    ASSERT_NE(file, os::kInvalidFile);
    Close(file);
    EXPECT_TRUE(os::FindEntry(odd.c_str(), &entry));
    // Exactly two entries, compared in order: the odd name is one file, and no folder "a" was made
    // for it.
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()),
              (std::vector<std::string>{"a\\b.bin", "slashed.bin"}));
    EXPECT_TRUE(os::DeleteFile(odd.c_str()));
#endif
}

// ---------------------------------------------------------------------------
// 2. Directory entries and whole files
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, DirectoryEntriesTellSizeAndKind) {
    std::string path = MakeFile("entry.bin", std::string(1234, 'x'));
    os::DirEntry entry{};
    ASSERT_TRUE(os::FindEntry(path.c_str(), &entry));
    EXPECT_EQ(entry.sizeLow, 1234u);
    EXPECT_EQ(entry.sizeHigh, 0u);
    // This bit marks a folder: it must be clear for the file here and set for the folder below.
    EXPECT_EQ(entry.attributes & 0x10u, 0u);
    EXPECT_NE(entry.lastWriteTime.high, 0u);
    // A file time is one 64-bit number stored in two halves. They are joined before comparing,
    // since the low halves alone give the wrong order when the high halves differ.
    auto ticks = [](const os::FileTime& t) { return (std::uint64_t{t.high} << 32) | t.low; };
    EXPECT_NE(ticks(entry.creationTime), 0u);
    // Equal is allowed, because a small file can be made and written within one tick of the clock.
    EXPECT_LE(ticks(entry.creationTime), ticks(entry.lastWriteTime));

    ASSERT_TRUE(os::FindEntry(folder_.Path().c_str(), &entry));
    EXPECT_NE(entry.attributes & 0x10u, 0u);

    EXPECT_FALSE(os::FindEntry(folder_.Join("none").c_str(), &entry));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);

    std::uint32_t mode = 0;
    // Stat answers 0 for success and -1 for failure, the opposite sense of the bool calls around
    // it, so its result must not be tested as a truth value.
    ASSERT_EQ(os::Stat(folder_.Path().c_str(), &mode), 0);
    EXPECT_NE(mode & os::kStatDirectory, 0u);
    ASSERT_EQ(os::Stat(path.c_str(), &mode), 0);
    EXPECT_EQ(mode & os::kStatDirectory, 0u);
    EXPECT_EQ(os::Stat(folder_.Join("none").c_str(), &mode), -1);
}

TEST_F(PlatformTest, AnEntryIsLookedUpByNameNeverByPattern) {
    // A path holding '*' or '?' names no file, even where a file matches it
    // as a pattern: the answer must never be another file's size or dates.
    MakeFile("book.pdb", std::string(50, 'x'));
    os::DirEntry entry{};
    // Each of these would match book.pdb if it were expanded, and the lookup would then report its
    // 50 bytes.
    for (const char* name : {"*.pdb", "boo?.pdb", "*"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(os::FindEntry(folder_.Join(name).c_str(), &entry));
#if defined(_WIN32)
        // The number is checked on win32 alone, where these characters cannot be part of a file
        // name. On POSIX they can, so there the name is merely one that no file has.
        EXPECT_EQ(os::GetLastError(), os::kErrorInvalidName);
#endif
    }
}

TEST_F(PlatformTest, MoveNeverReplacesAndDeleteNeedsAFile) {
    std::string a = MakeFile("a.bin", "A");
    std::string b = MakeFile("b.bin", "B");
    EXPECT_FALSE(os::MoveFile(a.c_str(), b.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);
    // The refused move must leave the target's contents as they were.
    EXPECT_EQ(testsupport::ReadWholeFile(b), "B");

    std::string c = folder_.Join("c.bin");
    ASSERT_TRUE(os::MoveFile(a.c_str(), c.c_str()));
    EXPECT_FALSE(testsupport::FileExists(a));
    EXPECT_EQ(testsupport::ReadWholeFile(c), "A");

    ASSERT_TRUE(os::DeleteFile(c.c_str()));
    // The second delete of the same path fails, so a caller that does not mind a missing file has
    // to accept kErrorFileNotFound itself.
    EXPECT_FALSE(os::DeleteFile(c.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    // The folder exists, so the answer is that access is denied and not that nothing was found;
    // DeleteFile does not remove folders.
    EXPECT_FALSE(os::DeleteFile(folder_.Path().c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
}

TEST_F(PlatformTest, WholeFileFailuresCarryTheWin32Numbers) {
    std::string file = MakeFile("whole.bin", "w");
    std::string other = MakeFile("whole-other.bin", "o");
    std::string missing = folder_.Join("missing.bin");
    std::string inMissingFolder = folder_.Join("no-folder") + testsupport::kPathSeparator + "x.bin";
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas below must not capture anything. Calls that
        // need one path ignore the second.
        bool (*call)(const std::string&, const std::string&);
        std::string a;
        std::string b;
        std::uint32_t error;
    };
    auto remove = [](const std::string& a, const std::string&) {
        return os::DeleteFile(a.c_str());
    };
    auto move = [](const std::string& a, const std::string& b) {
        return os::MoveFile(a.c_str(), b.c_str());
    };
    auto copy = [](const std::string& a, const std::string& b) {
        return os::CopyFile(a.c_str(), b.c_str(), false);
    };
    auto copyNew = [](const std::string& a, const std::string& b) {
        return os::CopyFile(a.c_str(), b.c_str(), true);
    };
    // TouchNow returns 0 for success; the comparison turns that into the bool the table expects,
    // so that true means success in each row.
    auto touch = [](const std::string& a, const std::string&) {
        return os::TouchNow(a.c_str()) == 0;
    };
    // Each row has one thing wrong. "move missing" aims at a name that is not taken, so an
    // existing target cannot be the reason. "copy missing" aims at a file that exists and may be
    // replaced, which is why the contents of both files are checked after the loop.
    const Case cases[] = {
        {"delete missing", remove, missing, "", os::kErrorFileNotFound},
        {"delete in missing folder", remove, inMissingFolder, "", os::kErrorPathNotFound},
        {"move missing", move, missing, other + "x", os::kErrorFileNotFound},
        {"move into missing folder", move, file, inMissingFolder, os::kErrorPathNotFound},
        {"copy missing", copy, missing, other, os::kErrorFileNotFound},
        {"copy into missing folder", copy, file, inMissingFolder, os::kErrorPathNotFound},
        {"copy onto existing, failing if it exists", copyNew, file, other, os::kErrorFileExists},
        {"touch in missing folder", touch, inMissingFolder, "", os::kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        os::SetLastError(0);
        EXPECT_FALSE(c.call(c.a, c.b)) << c.label;
        EXPECT_EQ(os::GetLastError(), c.error) << c.label;
    }
    // No failed call may have changed, emptied or removed either file.
    EXPECT_EQ(testsupport::ReadWholeFile(file), "w");
    EXPECT_EQ(testsupport::ReadWholeFile(other), "o");
}

TEST_F(PlatformTest, CopyTakesContentsAndModificationTime) {
    // Longer than the three bytes in the target, so the comparison below shows that the whole
    // length was copied and nothing of the old text is left.
    std::string from = MakeFile("from.bin", std::string(100000, 'q'));
    std::string to = MakeFile("to.bin", "old");
    // Give the source an old modification time, which the copy must keep.
    os::FileHandle file = Open(from, os::kAccessWrite, 0);
    ASSERT_NE(file, os::kInvalidFile);
    // The third field is the day of the week, not the day, so this is 3 February 2001, 04:05:06.
    os::SystemTime when{2001, 2, 0, 3, 4, 5, 6, 0};
    os::FileTime stamp{};
    ASSERT_TRUE(os::SystemTimeToFileTime(&when, &stamp));
    // The two null times leave creation and last access alone; the third pointer is the
    // modification time, compared again at the end.
    ASSERT_TRUE(os::SetFileTime(file, nullptr, nullptr, &stamp));
    // The handle shares nothing, so the copies below would be refused as sharing violations if it
    // stayed open.
    Close(file);

    // With true the existing target is refused. The next call differs in that argument alone and
    // replaces it.
    EXPECT_FALSE(os::CopyFile(from.c_str(), to.c_str(), true));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileExists);
    ASSERT_TRUE(os::CopyFile(from.c_str(), to.c_str(), false));
    EXPECT_EQ(testsupport::ReadWholeFile(to), std::string(100000, 'q'));
    os::DirEntry entry{};
    ASSERT_TRUE(os::FindEntry(to.c_str(), &entry));
    EXPECT_EQ(entry.lastWriteTime.low, stamp.low);
    EXPECT_EQ(entry.lastWriteTime.high, stamp.high);
}

// ---------------------------------------------------------------------------
// 3. Temporary folder and names
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, TheTemporaryFolderIsTheTestsOwn) {
    char buffer[os::kMaxPath];
    // With enough room the result is the length of the text without its terminator.
    std::uint32_t length = os::GetTempPath(sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, length), folder_.TempPathForm());
    // Too small a buffer: the size needed, terminator included.
    char tiny[2];
    // The result has two meanings, told apart by comparing it with the buffer size. For a path of
    // 20 characters a large buffer gives 20, and this one gives 21 as the size to provide.
    EXPECT_EQ(os::GetTempPath(sizeof tiny, tiny), length + 1);
}

TEST_F(PlatformTest, TemporaryNamesArePrefixHexDigitsAndTmp) {
    std::string base = folder_.TempPathForm();
    char name[os::kMaxPath];
    // Four characters of prefix go in and three are used, so "$QKX" becomes "$QK". The number is
    // written in hex as 1A2B and returned unchanged.
    ASSERT_EQ(os::GetTempFileName(base.c_str(), "$QKX", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(Upper(name), Upper(base) + "$QK1A2B.TMP");
#ifndef _WIN32
    // Windows writes four digits and ".TMP" in capitals (Wine small letters,
    // which is why the win32 build compares without case).
    EXPECT_EQ(std::string(name), base + "$QK1A2B.TMP");
#endif
    EXPECT_FALSE(testsupport::FileExists(name));  // a given number makes no file

    char first[os::kMaxPath];
    char second[os::kMaxPath];
    // The number 0 asks the call to choose a number itself and to make the file. It returns the
    // number it used, so 0 is free to mean failure.
    std::uint32_t one = os::GetTempFileName(base.c_str(), "$QK", 0, first);
    std::uint32_t two = os::GetTempFileName(base.c_str(), "$QK", 0, second);
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
    // The first file already exists when the second name is chosen, so the names must differ
    // although the arguments are the same.
    EXPECT_STRNE(first, second);
    for (const char* made : {first, second}) {
        std::string text = made;
#ifdef _WIN32
        // Wine writes as few digits as the number needs.
        ASSERT_GE(text.size(), base.size() + 8) << text;
        ASSERT_LE(text.size(), base.size() + 11) << text;
#else
        ASSERT_EQ(text.size(), base.size() + 11) << text;
#endif
        // The 7 is the prefix and the ending, 3 + 4, so what remains is the count of digits: a
        // name 11 longer than the folder has four.
        std::size_t digits = text.size() - base.size() - 7;
        EXPECT_EQ(text.substr(0, base.size() + 3), base + "$QK");
        EXPECT_EQ(Upper(text.substr(text.size() - 4)), ".TMP");
        for (char digit : Upper(text.substr(base.size() + 3, digits))) {
            EXPECT_TRUE(std::strchr("0123456789ABCDEF", digit) != nullptr) << text;
        }
        EXPECT_EQ(testsupport::ReadWholeFile(made), "");  // made, and empty
    }
    // Two files from the two calls with number 0, and none from the call with a given number.
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()).size(), 2u);
}

TEST_F(PlatformTest, TemporaryNamesNeverTakeAnExistingFile) {
    std::string base = folder_.TempPathForm();
    std::vector<std::string> made;
    // Each file is filled before the next name is asked for, so a name handed out twice would
    // leave fewer files than names.
    for (int i = 0; i < 40; ++i) {
        char name[os::kMaxPath];
        ASSERT_NE(os::GetTempFileName(base.c_str(), "$QK", 0, name), 0u);
        EXPECT_TRUE(testsupport::WriteWholeFile(name, "mine"));
        made.push_back(name);
    }
    // Each call made a new file: none was handed out twice.
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()).size(), made.size());
    // The contents also show that no later call emptied a file made earlier.
    for (const std::string& name : made) EXPECT_EQ(testsupport::ReadWholeFile(name), "mine");

    char name[os::kMaxPath];
    std::string missing = folder_.Join("missing") + testsupport::kPathSeparator;
    // The result 0 is the failure here. The number is kErrorDirectory, not the kErrorPathNotFound
    // that opening a file in a missing folder gives.
    EXPECT_EQ(os::GetTempFileName(missing.c_str(), "$QK", 0, name), 0u);
    EXPECT_EQ(os::GetLastError(), os::kErrorDirectory);
}

// ---------------------------------------------------------------------------
// 4. Times
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, CalendarFieldsRoundTrip) {
    // 29 February 2024, 23:59:58.250: a leap day, with milliseconds that must survive. The day of
    // the week goes in as 0, which is not true for this date.
    os::SystemTime when{2024, 2, 0, 29, 23, 59, 58, 250};
    os::FileTime time{};
    ASSERT_TRUE(os::SystemTimeToFileTime(&when, &time));
    os::SystemTime back{};
    ASSERT_TRUE(os::FileTimeToSystemTime(&time, &back));
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    // Worked out from the date on the way back, since the 0 that went in was ignored.
    EXPECT_EQ(back.dayOfWeek, 4);  // a Thursday
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.milliseconds, 250);

    os::SystemTime epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(os::SystemTimeToFileTime(&epoch, &time));
    // FILETIME counts steps of 100 nanoseconds from 1 January 1601. There are 134774 days to 1970,
    // which is 11644473600 seconds, times ten million steps each.
    EXPECT_EQ((static_cast<std::uint64_t>(time.high) << 32) | time.low, 116444736000000000ull);

    // Each row has one thing wrong, and the conversion must refuse it instead of carrying over: 31
    // April may not turn into 1 May, nor hour 24 into the next day.
    const os::SystemTime invalid[] = {
        {2023, 4, 0, 31, 0, 0, 0, 0},  // no 31 April
        {2023, 13, 0, 1, 0, 0, 0, 0},  // no month 13
        {2023, 1, 0, 32, 0, 0, 0, 0}, {2023, 1, 0, 1, 24, 0, 0, 0},
        {2023, 1, 0, 1, 0, 60, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},  // before FILETIME begins
    };
    for (const os::SystemTime& fields : invalid) {
        EXPECT_FALSE(os::SystemTimeToFileTime(&fields, &time))
            << fields.year << "-" << fields.month << "-" << fields.day << " " << fields.hour << ":"
            << fields.minute;
    }

    os::FileTime local{};
    os::FileTime utc{};
    // The local time itself is not compared, because it depends on the time zone of the machine.
    // Going there and back must give the same number in any zone.
    ASSERT_TRUE(os::FileTimeToLocalFileTime(&time, &local));
    ASSERT_TRUE(os::LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(utc.low, time.low);
    EXPECT_EQ(utc.high, time.high);
}

// ---------------------------------------------------------------------------
// 5. Memory objects, modules, the table, error texts
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, MemoryObjectsKeepHandleAndContentsAcrossReallocation) {
    os::MemHandle memory = os::GlobalAlloc(os::kMemMoveable, 16);
    ASSERT_NE(memory, nullptr);
    // A moveable block is known by its handle; the address comes from locking it and is good only
    // while the lock is held.
    char* data = static_cast<char*>(os::GlobalLock(memory));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "0123456789abcdef", 16);
    // Unlocked before the reallocation, which may have to move the block. The address in data must
    // not be used after this line.
    os::GlobalUnlock(memory);

    // The same handle comes back even if the contents moved, so holders of the handle need no
    // update, but the address has to be asked for again.
    ASSERT_EQ(os::GlobalReAlloc(memory, 1 << 20, 0), memory);
    data = static_cast<char*>(os::GlobalLock(memory));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 16), "0123456789abcdef");
    // Writes the last of the 1048576 bytes, so the block must really have its new size.
    data[(1 << 20) - 1] = 'z';
    // Locks count: the second lock keeps it locked after one unlock.
    ASSERT_NE(os::GlobalLock(memory), nullptr);
    // Two locks are held here. The first unlock returns true because one remains; the second
    // returns false because none does. That false is not a failure, and kErrorSuccess is what
    // tells the two apart.
    EXPECT_TRUE(os::GlobalUnlock(memory));
    EXPECT_FALSE(os::GlobalUnlock(memory));
    EXPECT_EQ(os::GetLastError(), os::kErrorSuccess);

    // Null means that the block was freed; a failure would hand the handle back.
    EXPECT_EQ(os::GlobalFree(memory), nullptr);
    EXPECT_EQ(os::GlobalLock(nullptr), nullptr);
}

TEST_F(PlatformTest, OnlyModulesAlreadyLoadedAreFound) {
    // The lookup must not load anything: a module that is not in the process gives null.
    EXPECT_EQ(os::FindLoadedModule("HOFFLINE.DLL"), nullptr);
    EXPECT_EQ(os::FindLoadedModule("no-such-module-here.dll"), nullptr);
#ifdef _WIN32
    // Each platform names a module that the running test has already loaded, and a function which
    // that module exports.
    const char* loaded = "KERNEL32.dll";
    const char* symbol = "GetLastError";
#else
    const char* loaded = "libc.so.6";
    const char* symbol = "malloc";
#endif
    os::ModuleHandle module = os::FindLoadedModule(loaded);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(os::FindExport(module, symbol), nullptr);
    EXPECT_EQ(os::FindExport(module, "NoSuchExportAnywhere"), nullptr);
}

TEST_F(PlatformTest, DrivesAndLeadBytes) {
#ifdef _WIN32
    EXPECT_EQ(os::GetDriveType("C:\\"), os::kDriveFixed);
#else
    // POSIX has no drive letters, and the backend gives the same answer for "/", so no path tested
    // here counts as a fixed drive.
    EXPECT_EQ(os::GetDriveType("C:\\"), os::kDriveNoRoot);
    EXPECT_EQ(os::GetDriveType("/"), os::kDriveNoRoot);
    // Asked on POSIX alone, because on Windows the answer for 0x81 depends on the system's code
    // page. The letter below is ASCII and is no lead byte in either build.
    EXPECT_FALSE(os::IsDBCSLeadByte(0x81));
#endif
    EXPECT_FALSE(os::IsDBCSLeadByte('A'));
}

TEST(PlatformTable, ResetPutsTheDefaultsBack) {
    // os::GetDriveType goes through the table that Calls returns, so replacing the entry changes
    // what callers of os get. The table is shared by the whole process, so it must be put back
    // before other tests run.
    os::Calls().GetDriveType = [](const char*) -> std::uint32_t { return 77; };
    EXPECT_EQ(os::GetDriveType("C:\\"), 77u);
    os::ResetCalls();
    // Compares the function pointers, which shows that the entry itself was restored; the call
    // after it checks the effect.
    EXPECT_EQ(os::Calls().GetDriveType, os::DefaultCalls().GetDriveType);
    EXPECT_NE(os::GetDriveType("C:\\"), 77u);
}

TEST(PlatformErrors, TextsAreShortAndHaveNoLineEnd) {
    for (std::uint32_t error : {os::kErrorFileNotFound, os::kErrorAccessDenied,
                                os::kErrorSharingViolation, os::kErrorDiskFull}) {
        std::string text = os::ErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        // Windows ends its message texts with a carriage return and a line feed. They must be
        // gone, so that a caller can put the text in the middle of a line.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error;
    }
}

}  // namespace
