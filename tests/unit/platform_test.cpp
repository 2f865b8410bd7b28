// tests/unit/platform_test.cpp -- the operating-system seam, on both builds.
//
// Every case here runs on win32 (under Wine, the real Win32 calls) and on
// POSIX (our own backend), and expects the same answers: that is what lets
// the rest of the system be tested once for both.
//   1. Files: error numbers, positions, sizes, sharing
//   2. Directory entries and whole files
//   3. Temporary folder and names
//   4. Times
//   5. Memory objects, modules, the yield
//   6. Fault injection: the test layer that counts, fails and shortens calls
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "support/FaultInjection.h"
#include "support/TempFolder.h"

namespace {

using testsupport::Call;
using testsupport::FaultPlan;
using testsupport::TempFolder;

class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (os::FileHandle file : open_) os::CloseFile(file);
    }

    // Opens and remembers the handle so that it is closed after the test.
    os::FileHandle Open(const std::string& path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition = os::kOpenExisting) {
        os::FileHandle file = os::OpenFile(path.c_str(), access, share, disposition);
        if (file != os::kInvalidFile) open_.push_back(file);
        return file;
    }

    void Close(os::FileHandle file) {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (*it == file) {
                open_.erase(it);
                break;
            }
        }
        EXPECT_TRUE(os::CloseFile(file));
    }

    std::string MakeFile(const char* name, const std::string& bytes) {
        std::string path = folder_.Join(name);
        EXPECT_TRUE(testsupport::WriteWholeFile(path, bytes));
        return path;
    }

    TempFolder folder_;
    std::vector<os::FileHandle> open_;
};

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

constexpr std::uint32_t kReadWrite = os::kAccessRead | os::kAccessWrite;
constexpr std::uint32_t kShareAll = os::kShareRead | os::kShareWrite;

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
        os::SetLastError(0);
        os::FileHandle file = Open(c.path, kReadWrite, 0, c.disposition);
        EXPECT_EQ(file, os::kInvalidFile) << c.path;
        EXPECT_EQ(os::GetLastError(), c.error) << c.path;
    }
}

TEST_F(PlatformTest, CreateAlwaysEmptiesAnExistingFile) {
    std::string path = MakeFile("full.bin", "contents");
    os::FileHandle file = Open(path, kReadWrite, 0, os::kCreateAlways);
    ASSERT_NE(file, os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);
    EXPECT_EQ(os::GetFileSize(file, nullptr), 0u);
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
    EXPECT_EQ(os::SetFilePointer(file, 0, os::kSeekCurrent), 10u);
    EXPECT_EQ(os::SetFilePointer(file, -3, os::kSeekEnd), 7u);

    char buffer[16] = {};
    std::uint32_t got = 0;
    ASSERT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &got));  // short at the end
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, got), "789");
    ASSERT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &got));  // at the end
    EXPECT_EQ(got, 0u);

    EXPECT_EQ(os::SetFilePointer(file, 4, os::kSeekBegin), 4u);
    EXPECT_TRUE(os::SetEndOfFile(file));
    EXPECT_EQ(os::GetFileSize(file, nullptr), 4u);
    EXPECT_EQ(os::SetFilePointer(file, 2, os::kSeekCurrent), 6u);  // past the end is allowed
}

TEST_F(PlatformTest, SeeksBeforeTheStartAndBadOriginsAreRefused) {
    os::FileHandle file = Open(MakeFile("seek.bin", "abcdef"), os::kAccessRead, kShareAll);
    ASSERT_NE(file, os::kInvalidFile);
    ASSERT_EQ(os::SetFilePointer(file, 2, os::kSeekBegin), 2u);
    struct Case {
        std::int32_t distance;
        std::uint32_t origin;
        std::uint32_t error;
    };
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
        EXPECT_EQ(os::GetLastError(), c.error) << c.distance << " from " << c.origin;
        // A refused seek leaves the position where it was.
        EXPECT_EQ(os::SetFilePointer(file, 0, os::kSeekCurrent), 2u);
    }
}

TEST_F(PlatformTest, AHandleOnlyDoesWhatItsAccessAllows) {
    std::string path = MakeFile("access.bin", "abc");
    os::FileHandle reader = Open(path, os::kAccessRead, kShareAll);
    ASSERT_NE(reader, os::kInvalidFile);
    std::uint32_t put = 7;
    EXPECT_FALSE(os::WriteFile(reader, "x", 1, &put));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    EXPECT_EQ(put, 0u);

    os::FileHandle writer = Open(path, os::kAccessWrite, kShareAll);
    ASSERT_NE(writer, os::kInvalidFile);
    char byte;
    std::uint32_t got = 7;
    EXPECT_FALSE(os::ReadFile(writer, &byte, 1, &got));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    EXPECT_EQ(got, 0u);

#if !defined(_WIN32)
    // Cutting the file and setting its times need write access too, as on
    // Windows. Wine answers these two differently (87, and a time set through
    // a read-only handle), so this checks our own backend only.
    EXPECT_FALSE(os::SetEndOfFile(reader));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    const os::FileTime when = {0x12345678u, 0x01D00000u};
    EXPECT_FALSE(os::SetFileTime(reader, nullptr, nullptr, &when));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
#endif
}

TEST_F(PlatformTest, ADuplicateSharesThePosition) {
    os::FileHandle file = Open(MakeFile("dup.bin", "abcdef"), os::kAccessRead, 0);
    ASSERT_NE(file, os::kInvalidFile);
    os::FileHandle copy = os::kInvalidFile;
    ASSERT_TRUE(os::DuplicateFile(file, &copy));
    open_.push_back(copy);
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
    os::FileHandle other = Open(path, kReadWrite, kShareAll);
    ASSERT_NE(other, os::kInvalidFile);

    enum Op { kTell, kSeek, kRead, kWrite, kCut };
    struct Step {
        Op op;
        int handle;              // 0 the first, 1 its duplicate, 2 another open
        std::int32_t distance;   // kSeek: the distance; kRead: the count
        std::uint32_t origin;    // kSeek only
        std::string bytes;       // kRead: what comes; kWrite: what goes
        std::uint32_t position;  // where the handle stands afterwards
    };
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
    const os::FileHandle handles[] = {first, copy, other};
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++number);
        os::FileHandle file = handles[step.handle];
        switch (step.op) {
            case kTell:
                break;
            case kSeek:
                os::SetFilePointer(file, step.distance, step.origin);
                break;
            case kRead: {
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
    EXPECT_EQ(testsupport::ReadWholeFile(path), std::string("01234\0\0\0x", 9));
}

TEST_F(PlatformTest, ClosedHandlesAreInvalid) {
    os::FileHandle file =
        os::OpenFile(MakeFile("c.bin", "x").c_str(), os::kAccessRead, 0, os::kOpenExisting);
    ASSERT_NE(file, os::kInvalidFile);
    ASSERT_TRUE(os::CloseFile(file));
    EXPECT_EQ(os::GetFileSize(file, nullptr), os::kInvalidSize);
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
}

TEST_F(PlatformTest, SizesOfFourGigabytesAndMoreHaveAHighPart) {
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
    EXPECT_TRUE(os::FlushFolder(folder_.Path().c_str()));
    EXPECT_TRUE(os::FlushFolder(folder_.TempPathForm().c_str()));

    os::FileHandle reader = Open(path, os::kAccessRead, kShareAll);
    ASSERT_NE(reader, os::kInvalidFile);
    EXPECT_FALSE(os::FlushFileBuffers(reader));  // flushing is writing
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    Close(writer);
    EXPECT_FALSE(os::FlushFileBuffers(writer));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
#if !defined(_WIN32)
    // Only POSIX has a folder to open; Windows has nothing to flush.
    EXPECT_FALSE(os::FlushFolder(folder_.Join("missing").c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    EXPECT_FALSE(os::FlushFolder(path.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorDirectory);
    // The folder part of "odd\\name" split as Windows splits it is the folder
    // that holds that name here.
    EXPECT_TRUE(os::FlushFolder(folder_.Join("odd\\").c_str()));
    EXPECT_TRUE(os::FlushFolder("odd\\"));
#endif
}

TEST_F(PlatformTest, AnIdentityNamesTheFileWhateverPathReachedIt) {
    std::string a = MakeFile("a.bin", "a");
    std::string b = MakeFile("b.bin", "b");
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

    os::FileIdentity ids[4] = {};
    const os::FileHandle handles[4] = {first, second, copy, other};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(os::GetFileIdentity(handles[i], &ids[i])) << i;
    EXPECT_TRUE(os::SameIdentity(ids[0], ids[1]));
    EXPECT_TRUE(os::SameIdentity(ids[0], ids[2]));
    EXPECT_FALSE(os::SameIdentity(ids[0], ids[3]));

    Close(other);
    EXPECT_FALSE(os::GetFileIdentity(other, &ids[3]));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
}

// --- sharing ---------------------------------------------------------------

struct Opening {
    std::uint32_t access;
    std::uint32_t share;
};

struct SharingCase {
    Opening first;
    Opening second;
    bool allowed;
};

constexpr std::uint32_t R = os::kAccessRead;
constexpr std::uint32_t W = os::kAccessWrite;
constexpr std::uint32_t RW = kReadWrite;
constexpr std::uint32_t ShR = os::kShareRead;
constexpr std::uint32_t ShW = os::kShareWrite;
constexpr std::uint32_t ShRW = kShareAll;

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
    std::string path = MakeFile("shared.bin", "data");
    for (const SharingCase& c : kSharingCases) {
        SCOPED_TRACE(testing::Message()
                     << "first " << std::hex << c.first.access << "/" << c.first.share
                     << ", second " << c.second.access << "/" << c.second.share);
        os::FileHandle first = Open(path, c.first.access, c.first.share);
        ASSERT_NE(first, os::kInvalidFile);
        os::SetLastError(0);
        os::FileHandle second = Open(path, c.second.access, c.second.share);
        if (c.allowed) {
            EXPECT_NE(second, os::kInvalidFile);
        } else {
            EXPECT_EQ(second, os::kInvalidFile);
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
        }
        if (second != os::kInvalidFile) Close(second);
        Close(first);
    }
    // Everything closed: the strictest open goes through again.
    EXPECT_NE(Open(path, RW, 0), os::kInvalidFile);
}

TEST_F(PlatformTest, ADuplicateKeepsTheSharingOfItsOriginal) {
    std::string path = MakeFile("dup-share.bin", "data");
    os::FileHandle file = Open(path, R, ShR);
    ASSERT_NE(file, os::kInvalidFile);
    os::FileHandle copy = os::kInvalidFile;
    ASSERT_TRUE(os::DuplicateFile(file, &copy));
    open_.push_back(copy);
    Close(file);
    // The duplicate still denies writing ...
    EXPECT_EQ(Open(path, W, ShRW), os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    // ... until it closes too.
    Close(copy);
    EXPECT_NE(Open(path, W, ShRW), os::kInvalidFile);
}

TEST_F(PlatformTest, AnOpenFileCannotBeDeletedOrRenamed) {
    std::string path = MakeFile("busy.bin", "data");
    std::string other = folder_.Join("renamed.bin");
    os::FileHandle file = Open(path, R, ShRW);
    ASSERT_NE(file, os::kInvalidFile);
    os::SetLastError(0);
    EXPECT_FALSE(os::DeleteFile(path.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    EXPECT_FALSE(os::MoveFile(path.c_str(), other.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    // Renaming another file onto it: the target exists, which comes first.
    std::string spare = MakeFile("spare.bin", "spare");
    EXPECT_FALSE(os::MoveFile(spare.c_str(), path.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);
    EXPECT_TRUE(testsupport::FileExists(path));
    EXPECT_FALSE(testsupport::FileExists(other));

    // A handle without access (Create's probe) does not hold the file.
    Close(file);
    os::FileHandle probe = Open(path, 0, 0);
    ASSERT_NE(probe, os::kInvalidFile);
    EXPECT_TRUE(os::MoveFile(path.c_str(), other.c_str()));
    EXPECT_TRUE(os::DeleteFile(other.c_str()));
}

TEST_F(PlatformTest, CopiesRespectTheSharingOfOpenHandles) {
    std::string from = MakeFile("copy-from.bin", "source");
    std::string to = MakeFile("copy-to.bin", "target");
    struct Case {
        bool sourceOpen;  // else the target is the open one
        Opening held;
        bool allowed;
    };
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
        EXPECT_EQ(os::CopyFile(from.c_str(), to.c_str(), false), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
        }
        Close(held);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(from), "source");
}

#ifndef _WIN32
// Overwriting counts as writing: a file held without write sharing is not
// emptied by CREATE_ALWAYS, whatever access the overwriting open asks for.
// (So Windows does it; Wine lets the access-0 overwrite through, which is
// why this case is checked on the POSIX build only.)
TEST_F(PlatformTest, CreateAlwaysDoesNotEmptyAFileHeldWithoutWriteSharing) {
    std::string path = MakeFile("held.bin", "keep me");
    os::FileHandle held = Open(path, R, ShR);
    ASSERT_NE(held, os::kInvalidFile);
    EXPECT_EQ(Open(path, 0, 0, os::kCreateAlways), os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    EXPECT_EQ(testsupport::ReadWholeFile(path), "keep me");
}

TEST_F(PlatformTest, CopyOntoItselfLeavesTheFileAlone) {
    std::string path = MakeFile("self.bin", "self");
    EXPECT_FALSE(os::CopyFile(path.c_str(), path.c_str(), false));
    EXPECT_EQ(testsupport::ReadWholeFile(path), "self");
}

// Only regular files are files: a pipe would wait for its writer, a device
// such as /dev/zero would never end, a folder holds no bytes.
TEST_F(PlatformTest, AnythingButARegularFileIsRefused) {
    std::string pipe = folder_.Join("pipe");
    ASSERT_EQ(std::system(("mkfifo '" + pipe + "'").c_str()), 0);
    for (const std::string& path :
         {pipe, std::string("/dev/zero"), std::string("/dev/null"), folder_.Path()}) {
        for (std::uint32_t access : {R, RW}) {
            SCOPED_TRACE(path + (access == R ? " for reading" : " for writing"));
            EXPECT_EQ(Open(path, access, ShRW), os::kInvalidFile);
            EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
        }
    }
}

#endif

// On Windows a backslash separates folders; on POSIX it is a character of a
// name like any other, so a path names exactly the file it spells.
TEST_F(PlatformTest, ABackslashSeparatesFoldersOnlyOnWindows) {
    MakeFile("slashed.bin", "x");
    std::string path = folder_.Path() + "\\slashed.bin";
    os::DirEntry entry{};
#if defined(_WIN32)
    EXPECT_TRUE(os::FindEntry(path.c_str(), &entry));
    EXPECT_EQ(entry.sizeLow, 1u);
#else
    EXPECT_FALSE(os::FindEntry(path.c_str(), &entry));
    // A name that holds a backslash is one entry of its folder.
    std::string odd = folder_.Join("a\\b.bin");
    os::FileHandle file = Open(odd, kReadWrite, 0, os::kCreateNew);
    ASSERT_NE(file, os::kInvalidFile);
    Close(file);
    EXPECT_TRUE(os::FindEntry(odd.c_str(), &entry));
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()),
              (std::vector<std::string>{"a\\b.bin", "slashed.bin"}));
    EXPECT_TRUE(os::DeleteFile(odd.c_str()));
#endif
}

#ifndef _WIN32
// A file with no write bit at all is read-only to every writer, root too,
// as Windows refuses to write a read-only file to everyone; it can still be
// read, and an overwrite leaves it whole. (Wine leaves the check to the
// system, which lets root write, so this checks our own backend only.)
TEST_F(PlatformTest, AReadOnlyFileIsNeverOpenedForWriting) {
    std::string path = MakeFile("readonly.bin", "keep me");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    for (std::uint32_t disposition : {os::kOpenExisting, os::kCreateAlways}) {
        for (std::uint32_t access : {W, RW}) {
            SCOPED_TRACE(testing::Message()
                         << "access " << access << ", disposition " << disposition);
            EXPECT_EQ(Open(path, access, ShRW, disposition), os::kInvalidFile);
            EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
        }
    }
    EXPECT_EQ(testsupport::ReadWholeFile(path), "keep me");
    EXPECT_NE(Open(path, R, ShRW), os::kInvalidFile);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}
#endif

#ifndef _WIN32
// --- sharing between processes (POSIX; Windows does this itself) -------------
//
// A second copy of this program holds the file open while this one tries to
// open, delete and rename it. The copy is started with the file, the mode
// and a folder for signals in its environment, and runs only the holder test
// below, which exists only in such a copy.

constexpr const char* kHoldFileVariable = "MWP_HOLD_FILE";
constexpr const char* kHoldModeVariable = "MWP_HOLD_MODE";
constexpr const char* kHoldSignalVariable = "MWP_HOLD_SIGNALS";
constexpr auto kSignalWait = std::chrono::seconds(30);

bool WaitForFile(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + kSignalWait;
    while (!testsupport::FileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HolderProcess {
public:
    HolderProcess(const TempFolder& folder, const std::string& path, Opening mode)
        : signals_(folder.Join("signals-" + std::to_string(++serial_))) {
        std::filesystem::create_directory(signals_);
        std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string command = std::string(kHoldFileVariable) + "='" + path + "' " +
                              kHoldModeVariable + "='" + std::to_string(mode.access) + "," +
                              std::to_string(mode.share) + "' " + kHoldSignalVariable + "='" +
                              signals_ + "' '" + program +
                              "' --gtest_filter=PlatformHolder.* >/dev/null 2>&1 &";
        started_ = std::system(command.c_str()) == 0 && WaitForFile(signals_ + "/ready");
    }
    ~HolderProcess() {
        testsupport::WriteWholeFile(signals_ + "/release", "");
        EXPECT_TRUE(WaitForFile(signals_ + "/done")) << "the holder did not finish";
    }
    bool Started() const { return started_; }

private:
    static int serial_;
    std::string signals_;
    bool started_ = false;
};
int HolderProcess::serial_ = 0;

// In the holder copy only: open the file as told, say so, hold it until
// released.
class HolderTest : public ::testing::Test {
public:
    void TestBody() override {
        std::string path = std::getenv(kHoldFileVariable);
        std::string signals = std::getenv(kHoldSignalVariable);
        unsigned long access = 0;
        unsigned long share = 0;
        std::sscanf(std::getenv(kHoldModeVariable), "%lu,%lu", &access, &share);
        os::FileHandle file = os::OpenFile(path.c_str(), static_cast<std::uint32_t>(access),
                                           static_cast<std::uint32_t>(share), os::kOpenExisting);
        ASSERT_NE(file, os::kInvalidFile);
        testsupport::WriteWholeFile(signals + "/ready", "");
        bool released = WaitForFile(signals + "/release");
        os::CloseFile(file);
        testsupport::WriteWholeFile(signals + "/done", "");
        EXPECT_TRUE(released);
    }
};

const bool kHolderRegistered = [] {
    if (std::getenv(kHoldFileVariable) == nullptr || std::getenv(kHoldModeVariable) == nullptr ||
        std::getenv(kHoldSignalVariable) == nullptr) {
        return false;
    }
    ::testing::RegisterTest("PlatformHolder", "HoldsTheFile", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new HolderTest; });
    return true;
}();

TEST_F(PlatformTest, SharingModesHoldBetweenProcesses) {
    struct Case {
        Opening held;   // by the other process
        Opening tried;  // by this one
        bool allowed;
    };
    const Case cases[] = {
        {{RW, 0}, {R, ShRW}, false},  {{RW, 0}, {0, 0}, true},     {{R, ShR}, {R, ShR}, true},
        {{R, ShR}, {W, ShRW}, false}, {{R, ShRW}, {RW, 0}, false}, {{W, ShRW}, {R, ShR}, false},
        {{0, 0}, {RW, 0}, true},
    };
    std::string path = MakeFile("between.bin", "data");
    std::string other = folder_.Join("between-renamed.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "held " << std::hex << c.held.access << "/" << c.held.share << ", tried "
                     << c.tried.access << "/" << c.tried.share);
        HolderProcess holder(folder_, path, c.held);
        ASSERT_TRUE(holder.Started());
        os::SetLastError(0);
        os::FileHandle file = Open(path, c.tried.access, c.tried.share);
        if (c.allowed) {
            EXPECT_NE(file, os::kInvalidFile);
        } else {
            EXPECT_EQ(file, os::kInvalidFile);
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
        }
        if (file != os::kInvalidFile) Close(file);
        if (c.held.access != 0) {
            // Open elsewhere: neither deleted nor renamed.
            EXPECT_FALSE(os::DeleteFile(path.c_str()));
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
            EXPECT_FALSE(os::MoveFile(path.c_str(), other.c_str()));
            EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
        }
    }
    // Every holder has gone: the strictest open goes through again.
    EXPECT_NE(Open(path, RW, 0), os::kInvalidFile);
}
#endif

// ---------------------------------------------------------------------------
// 2. Directory entries and whole files
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, DirectoryEntriesTellSizeAndKind) {
    std::string path = MakeFile("entry.bin", std::string(1234, 'x'));
    os::DirEntry entry{};
    ASSERT_TRUE(os::FindEntry(path.c_str(), &entry));
    EXPECT_EQ(entry.sizeLow, 1234u);
    EXPECT_EQ(entry.sizeHigh, 0u);
    EXPECT_EQ(entry.attributes & 0x10u, 0u);
    EXPECT_NE(entry.lastWriteTime.high, 0u);
    auto ticks = [](const os::FileTime& t) { return (std::uint64_t{t.high} << 32) | t.low; };
    EXPECT_NE(ticks(entry.creationTime), 0u);
    EXPECT_LE(ticks(entry.creationTime), ticks(entry.lastWriteTime));

    ASSERT_TRUE(os::FindEntry(folder_.Path().c_str(), &entry));
    EXPECT_NE(entry.attributes & 0x10u, 0u);

    EXPECT_FALSE(os::FindEntry(folder_.Join("none").c_str(), &entry));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);

    std::uint32_t mode = 0;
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
    for (const char* name : {"*.pdb", "boo?.pdb", "*"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(os::FindEntry(folder_.Join(name).c_str(), &entry));
#if defined(_WIN32)
        EXPECT_EQ(os::GetLastError(), os::kErrorInvalidName);
#endif
    }
}

TEST_F(PlatformTest, MoveNeverReplacesAndDeleteNeedsAFile) {
    std::string a = MakeFile("a.bin", "A");
    std::string b = MakeFile("b.bin", "B");
    EXPECT_FALSE(os::MoveFile(a.c_str(), b.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorAlreadyExists);
    EXPECT_EQ(testsupport::ReadWholeFile(b), "B");

    std::string c = folder_.Join("c.bin");
    ASSERT_TRUE(os::MoveFile(a.c_str(), c.c_str()));
    EXPECT_FALSE(testsupport::FileExists(a));
    EXPECT_EQ(testsupport::ReadWholeFile(c), "A");

    ASSERT_TRUE(os::DeleteFile(c.c_str()));
    EXPECT_FALSE(os::DeleteFile(c.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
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
    auto touch = [](const std::string& a, const std::string&) {
        return os::TouchNow(a.c_str()) == 0;
    };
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
    EXPECT_EQ(testsupport::ReadWholeFile(file), "w");
    EXPECT_EQ(testsupport::ReadWholeFile(other), "o");
}

TEST_F(PlatformTest, CopyTakesContentsAndModificationTime) {
    std::string from = MakeFile("from.bin", std::string(100000, 'q'));
    std::string to = MakeFile("to.bin", "old");
    // Give the source an old modification time, which the copy must keep.
    os::FileHandle file = Open(from, os::kAccessWrite, 0);
    ASSERT_NE(file, os::kInvalidFile);
    os::SystemTime when{2001, 2, 0, 3, 4, 5, 6, 0};
    os::FileTime stamp{};
    ASSERT_TRUE(os::SystemTimeToFileTime(&when, &stamp));
    ASSERT_TRUE(os::SetFileTime(file, nullptr, nullptr, &stamp));
    Close(file);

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
    std::uint32_t length = os::GetTempPath(sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, length), folder_.TempPathForm());
    // Too small a buffer: the size needed, terminator included.
    char tiny[2];
    EXPECT_EQ(os::GetTempPath(sizeof tiny, tiny), length + 1);
}

TEST_F(PlatformTest, TemporaryNamesArePrefixHexDigitsAndTmp) {
    std::string base = folder_.TempPathForm();
    char name[os::kMaxPath];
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
    std::uint32_t one = os::GetTempFileName(base.c_str(), "$QK", 0, first);
    std::uint32_t two = os::GetTempFileName(base.c_str(), "$QK", 0, second);
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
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
        std::size_t digits = text.size() - base.size() - 7;
        EXPECT_EQ(text.substr(0, base.size() + 3), base + "$QK");
        EXPECT_EQ(Upper(text.substr(text.size() - 4)), ".TMP");
        for (char digit : Upper(text.substr(base.size() + 3, digits))) {
            EXPECT_TRUE(std::strchr("0123456789ABCDEF", digit) != nullptr) << text;
        }
        EXPECT_EQ(testsupport::ReadWholeFile(made), "");  // made, and empty
    }
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()).size(), 2u);
}

TEST_F(PlatformTest, TemporaryNamesNeverTakeAnExistingFile) {
    std::string base = folder_.TempPathForm();
    std::vector<std::string> made;
    for (int i = 0; i < 40; ++i) {
        char name[os::kMaxPath];
        ASSERT_NE(os::GetTempFileName(base.c_str(), "$QK", 0, name), 0u);
        EXPECT_TRUE(testsupport::WriteWholeFile(name, "mine"));
        made.push_back(name);
    }
    // Each call made a new file: none was handed out twice.
    EXPECT_EQ(testsupport::ListFolder(folder_.Path()).size(), made.size());
    for (const std::string& name : made) EXPECT_EQ(testsupport::ReadWholeFile(name), "mine");

    char name[os::kMaxPath];
    std::string missing = folder_.Join("missing") + testsupport::kPathSeparator;
    EXPECT_EQ(os::GetTempFileName(missing.c_str(), "$QK", 0, name), 0u);
    EXPECT_EQ(os::GetLastError(), os::kErrorDirectory);
}

#ifndef _WIN32
TEST_F(PlatformTest, TemporaryFilesAreForTheirOwnerOnly) {
    char name[os::kMaxPath];
    ASSERT_NE(os::GetTempFileName(folder_.TempPathForm().c_str(), "$QK", 0, name), 0u);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A private file has mode 0600 from the open that makes it, whatever the
// process's mask lets through, and is made only where nothing has its name.
TEST_F(PlatformTest, APrivateFileIsItsOwnersAloneFromItsCreation) {
    const mode_t savedMask = ::umask(0);
    const std::string path = folder_.Join("private.bin");
    os::FileHandle file = Open(path, kReadWrite, 0, os::kCreateNewPrivate);
    ::umask(savedMask);
    ASSERT_NE(file, os::kInvalidFile);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    Close(file);

    const std::string link = folder_.Join("link.bin");
    ASSERT_EQ(::symlink(folder_.Join("target.bin").c_str(), link.c_str()), 0);
    for (const std::string& taken : {path, link}) {
        EXPECT_EQ(Open(taken, kReadWrite, 0, os::kCreateNewPrivate), os::kInvalidFile) << taken;
        EXPECT_EQ(os::GetLastError(), os::kErrorFileExists) << taken;
    }
    EXPECT_FALSE(testsupport::FileExists(folder_.Join("target.bin")));
}

// In a folder that others can write to, a scratch file's name can be taken
// between its making and its next open. Each open by the name must reach the
// very file that was made, or nothing: never a link's target, a file put in
// its place, a file with a second name, or one of another owner.
TEST_F(PlatformTest, AScratchFileIsReopenedOnlyWhenItIsTheOneThatWasMade) {
    const std::string victim = MakeFile("notes.txt", "my notes");
    const std::string elsewhere = folder_.Join("elsewhere.bin");
    struct Case {
        const char* what;
        int (*swap)(const std::string& name, const std::string& victim,
                    const std::string& elsewhere);
        std::uint32_t error;
    };
    const Case cases[] = {
        {"left alone", [](const std::string&, const std::string&, const std::string&) { return 0; },
         os::kErrorSuccess},
        {"a link to another file",
         [](const std::string& name, const std::string& target, const std::string&) {
             return ::unlink(name.c_str()) | ::symlink(target.c_str(), name.c_str());
         },
         os::kErrorAccessDenied},
        {"a file put in its place",  // made while the scratch file was there: a new inode
         [](const std::string& name, const std::string&, const std::string& other) {
             return (testsupport::WriteWholeFile(other, "theirs") ? 0 : 1) |
                    ::rename(other.c_str(), name.c_str());
         },
         os::kErrorAccessDenied},
        {"a second name for it",
         [](const std::string& name, const std::string&, const std::string& other) {
             return ::link(name.c_str(), other.c_str());
         },
         os::kErrorAccessDenied},
        {"another owner",
         [](const std::string& name, const std::string&, const std::string&) {
             return ::chown(name.c_str(), 65534, 65534);  // "nobody"; we test as root or not at all
         },
         os::kErrorAccessDenied},
        {"gone",
         [](const std::string& name, const std::string&, const std::string&) {
             return ::unlink(name.c_str());
         },
         os::kErrorFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another owner" && ::geteuid() != 0) continue;
        char name[os::kMaxPath];
        ASSERT_NE(os::GetTempFileName(folder_.TempPathForm().c_str(), "$QK", 0, name), 0u);
        ASSERT_EQ(c.swap(name, victim, elsewhere), 0);
        for (std::uint32_t disposition : {os::kCreateAlways, os::kOpenExisting}) {
            os::FileHandle file = os::OpenFile(name, kReadWrite, 0, disposition);
            if (c.error == os::kErrorSuccess) {
                EXPECT_NE(file, os::kInvalidFile);
                EXPECT_TRUE(os::CloseFile(file));
                continue;
            }
            EXPECT_EQ(file, os::kInvalidFile) << disposition;
            EXPECT_EQ(os::GetLastError(), c.error) << disposition;
            if (file != os::kInvalidFile) os::CloseFile(file);
        }
        EXPECT_EQ(testsupport::ReadWholeFile(victim), "my notes");
        EXPECT_EQ(testsupport::FileExists(name), std::string(c.what) != "gone");
        ::unlink(name);
        ::unlink(elsewhere.c_str());
    }
}

// A temporary folder where other users may take any name is not used as it
// is: scratch files go into a folder of this user's own inside it, mode
// 0700, made on first use. A sticky folder (as /tmp is) is used as it is.
// What already has that name must be such a folder, or nothing is used.
TEST_F(PlatformTest, ASharedFolderWithoutTheStickyBitGivesAPrivateFolderInside) {
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    const std::string shared = folder_.Join("shared");
    const std::string sticky = folder_.Join("sticky");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string privateName = "MorvatchWordPlugin-" + std::to_string(::geteuid());
    const std::string privateFolder = shared + "/" + privateName;

    auto tempPath = [](const std::string& tmpdir) {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        char buffer[os::kMaxPath] = {};
        const std::uint32_t length = os::DefaultCalls().GetTempPath(sizeof buffer, buffer);
        return length == 0 ? std::string() : std::string(buffer, length);
    };
    EXPECT_EQ(tempPath(sticky), sticky + "/");
    EXPECT_EQ(tempPath(shared), privateFolder + "/");
    struct stat info;
    ASSERT_EQ(::lstat(privateFolder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(tempPath(shared), privateFolder + "/");  // found again as it was made

    // Taken by someone else: a link, a folder that others may enter, one of
    // another owner.
    ASSERT_EQ(::rmdir(privateFolder.c_str()), 0);
    ASSERT_EQ(::symlink(sticky.c_str(), privateFolder.c_str()), 0);
    EXPECT_EQ(tempPath(shared), "");
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    ASSERT_EQ(::unlink(privateFolder.c_str()), 0);
    ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(privateFolder.c_str(), 0755), 0);
    EXPECT_EQ(tempPath(shared), "");
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(privateFolder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(tempPath(shared), "");
        EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    }

    if (saved != nullptr) {
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// Windows has the same rule; filling all 65535 names is quick here only.
TEST_F(PlatformTest, NoFreeTemporaryNameIsFileExists) {
    std::string base = folder_.TempPathForm();
    for (unsigned number = 1; number <= 0xFFFF; ++number) {
        char name[os::kMaxPath];
        ASSERT_EQ(os::GetTempFileName(base.c_str(), "F", number, name), number);
        std::FILE* file = std::fopen(name, "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    char name[os::kMaxPath];
    EXPECT_EQ(os::GetTempFileName(base.c_str(), "F", 0, name), 0u);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileExists);
}
#endif

// ---------------------------------------------------------------------------
// 4. Times
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, CalendarFieldsRoundTrip) {
    os::SystemTime when{2024, 2, 0, 29, 23, 59, 58, 250};
    os::FileTime time{};
    ASSERT_TRUE(os::SystemTimeToFileTime(&when, &time));
    os::SystemTime back{};
    ASSERT_TRUE(os::FileTimeToSystemTime(&time, &back));
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.dayOfWeek, 4);  // a Thursday
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.milliseconds, 250);

    os::SystemTime epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(os::SystemTimeToFileTime(&epoch, &time));
    EXPECT_EQ((static_cast<std::uint64_t>(time.high) << 32) | time.low, 116444736000000000ull);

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
    ASSERT_TRUE(os::FileTimeToLocalFileTime(&time, &local));
    ASSERT_TRUE(os::LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(utc.low, time.low);
    EXPECT_EQ(utc.high, time.high);
}

// ---------------------------------------------------------------------------
// 5. Memory objects, modules, the yield
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, MemoryObjectsKeepHandleAndContentsAcrossReallocation) {
    os::MemHandle memory = os::GlobalAlloc(os::kMemMoveable, 16);
    ASSERT_NE(memory, nullptr);
    char* data = static_cast<char*>(os::GlobalLock(memory));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "0123456789abcdef", 16);
    os::GlobalUnlock(memory);

    ASSERT_EQ(os::GlobalReAlloc(memory, 1 << 20, 0), memory);
    data = static_cast<char*>(os::GlobalLock(memory));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 16), "0123456789abcdef");
    data[(1 << 20) - 1] = 'z';
    // Locks count: the second lock keeps it locked after one unlock.
    ASSERT_NE(os::GlobalLock(memory), nullptr);
    EXPECT_TRUE(os::GlobalUnlock(memory));
    EXPECT_FALSE(os::GlobalUnlock(memory));
    EXPECT_EQ(os::GetLastError(), os::kErrorSuccess);

    EXPECT_EQ(os::GlobalFree(memory), nullptr);
    EXPECT_EQ(os::GlobalLock(nullptr), nullptr);
}

TEST_F(PlatformTest, OnlyModulesAlreadyLoadedAreFound) {
    EXPECT_EQ(os::FindLoadedModule("HOFFLINE.DLL"), nullptr);
    EXPECT_EQ(os::FindLoadedModule("no-such-module-here.dll"), nullptr);
#ifdef _WIN32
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
    EXPECT_EQ(os::GetDriveType("C:\\"), os::kDriveNoRoot);
    EXPECT_EQ(os::GetDriveType("/"), os::kDriveNoRoot);
    EXPECT_FALSE(os::IsDBCSLeadByte(0x81));
#endif
    EXPECT_FALSE(os::IsDBCSLeadByte('A'));
}

// ---------------------------------------------------------------------------
// 6. Fault injection
// ---------------------------------------------------------------------------

// Open, write, read back, close: four counted calls.
struct SmallJob {
    bool opened = false;
    bool wrote = false;
    bool read = false;
    std::uint32_t written = 0;
    std::uint32_t got = 0;
    std::uint32_t writeError = 0;
};

SmallJob RunSmallJob(const std::string& path) {
    SmallJob job;
    os::FileHandle file = os::OpenFile(path.c_str(), kReadWrite, 0, os::kCreateAlways);
    job.opened = file != os::kInvalidFile;
    if (!job.opened) return job;
    job.wrote = os::WriteFile(file, "abcdefgh", 8, &job.written);
    job.writeError = os::GetLastError();
    char buffer[8];
    os::SetFilePointer(file, 0, os::kSeekBegin);
    job.read = os::ReadFile(file, buffer, sizeof buffer, &job.got);
    os::CloseFile(file);
    return job;
}

TEST_F(PlatformTest, AFaultPlanCountsCallsByName) {
    FaultPlan plan;
    SmallJob job = RunSmallJob(folder_.Join("count.bin"));
    EXPECT_TRUE(job.opened && job.wrote && job.read);
    EXPECT_FALSE(plan.Fired());
    // GetLastError is no failure point and is not counted.
    EXPECT_EQ(plan.TraceText(),
              "1 OpenFile\n2 WriteFile\n3 SetFilePointer\n4 ReadFile\n"
              "5 CloseFile\n");
    EXPECT_EQ(plan.Count(), 5);
    EXPECT_EQ(plan.Count(Call::WriteFile), 1);
    plan.Include(Call::GetLastError);
    os::GetLastError();
    EXPECT_EQ(plan.Count(Call::GetLastError), 1);
}

// The calls the rollback journal needs fail like every other: with their
// failure value and their usual error, when the plan says so.
TEST_F(PlatformTest, TheJournalsCallsFailLikeAnyOther) {
    const std::string path = MakeFile("journal.bin", "abc");
    os::FileHandle file = Open(path, kReadWrite, kShareAll);
    ASSERT_NE(file, os::kInvalidFile);
    const std::string folder = folder_.Path();
    struct Case {
        Call call;
        bool (*run)(os::FileHandle file, const std::string& folder);
    };
    const Case cases[] = {
        {Call::FlushFileBuffers,
         [](os::FileHandle f, const std::string&) { return os::FlushFileBuffers(f); }},
        {Call::FlushFolder,
         [](os::FileHandle, const std::string& d) { return os::FlushFolder(d.c_str()); }},
        {Call::GetFileIdentity,
         [](os::FileHandle f, const std::string&) {
             os::FileIdentity identity{};
             return os::GetFileIdentity(f, &identity);
         }},
        {Call::GetFileSize,
         [](os::FileHandle f, const std::string&) {
             std::uint32_t high = 0;
             return os::GetFileSize(f, &high) != os::kInvalidSize;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::CallName(c.call));
        FaultPlan plan;
        plan.FailCallAt(c.call, 1);
        EXPECT_FALSE(c.run(file, folder));
        EXPECT_EQ(os::GetLastError(), os::kErrorIoDevice);
        EXPECT_TRUE(c.run(file, folder));  // once only
        EXPECT_EQ(plan.Count(c.call), 2);
    }
}

TEST_F(PlatformTest, TheKthCallFailsWithItsNaturalFailure) {
    std::string path = folder_.Join("fail.bin");
    {
        FaultPlan plan;
        plan.FailAt(1);
        SmallJob job = RunSmallJob(path);
        EXPECT_FALSE(job.opened);
        EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
        EXPECT_EQ(plan.FirstFiredAt(), 1);
    }
    {
        FaultPlan plan;
        plan.FailAt(2);
        SmallJob job = RunSmallJob(path);
        EXPECT_TRUE(job.opened);
        EXPECT_FALSE(job.wrote);
        EXPECT_EQ(job.written, 0u);
        EXPECT_EQ(job.writeError, os::kErrorDiskFull);
        EXPECT_TRUE(job.read);  // once: the calls after it go through
        EXPECT_EQ(plan.FiredCount(), 1);
    }
    {
        FaultPlan plan;
        plan.FailFrom(3, os::kErrorSharingViolation);
        SmallJob job = RunSmallJob(path);
        EXPECT_TRUE(job.wrote);
        EXPECT_FALSE(job.read);
        EXPECT_EQ(plan.FiredCount(), 3);  // position, read and close
        EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
    }
    // The failed close still closed: the strictest open goes through.
    os::FileHandle file = Open(path, kReadWrite, 0);
    EXPECT_NE(file, os::kInvalidFile);
}

TEST_F(PlatformTest, ShortReadsAndWritesReportFewerBytes) {
    std::string path = folder_.Join("short.bin");
    {
        FaultPlan plan;
        plan.ShortCallAt(Call::WriteFile, 1);
        SmallJob job = RunSmallJob(path);
        EXPECT_TRUE(job.wrote);
        EXPECT_EQ(job.written, 4u);
        EXPECT_EQ(job.writeError, os::kErrorDiskFull);
        EXPECT_EQ(job.got, 4u);  // only half went to disk
    }
    {
        FaultPlan plan;
        plan.ShortCallAt(Call::ReadFile, 1);
        SmallJob job = RunSmallJob(path);
        EXPECT_EQ(job.written, 8u);
        EXPECT_TRUE(job.read);
        EXPECT_EQ(job.got, 4u);
    }
}

TEST_F(PlatformTest, RefusedAllocationsAndPositions) {
    FaultPlan plan;
    plan.FailCallAt(Call::GlobalAlloc, 2);
    plan.FailCallAt(Call::GlobalReAlloc, 1);
    os::MemHandle first = os::GlobalAlloc(os::kMemMoveable, 8);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(os::GlobalAlloc(os::kMemMoveable, 8), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorNotEnoughMemory);
    EXPECT_EQ(os::GlobalReAlloc(first, 64, 0), nullptr);
    EXPECT_EQ(os::GlobalReAlloc(first, 64, 0), first);
    EXPECT_EQ(os::GlobalFree(first), nullptr);

    plan.FailCallAt(Call::SetFilePointer, 1, os::kErrorNegativeSeek);
    os::FileHandle file = Open(MakeFile("pos.bin", "abc"), R, ShRW);
    ASSERT_NE(file, os::kInvalidFile);
    EXPECT_EQ(os::SetFilePointer(file, 1, os::kSeekBegin), os::kInvalidPosition);
    EXPECT_EQ(os::GetLastError(), os::kErrorNegativeSeek);
    EXPECT_EQ(os::SetFilePointer(file, 1, os::kSeekBegin), 1u);
}

TEST_F(PlatformTest, APlanPutsBackTheTableItFound) {
    // The TempFolder's redirections were in force before the plan and stay.
    const auto redirected = os::Calls().GetTempPath;
    const auto redirectedState = os::Calls().GetPrivateStateFolder;
    ASSERT_NE(redirected, os::DefaultCalls().GetTempPath);
    ASSERT_NE(redirectedState, os::DefaultCalls().GetPrivateStateFolder);
    {
        FaultPlan plan;
        EXPECT_NE(os::Calls().OpenFile, os::DefaultCalls().OpenFile);
        char buffer[os::kMaxPath];
        std::uint32_t length = os::GetTempPath(sizeof buffer, buffer);
        EXPECT_EQ(std::string(buffer, length), folder_.TempPathForm());
    }
    EXPECT_EQ(os::Calls().GetTempPath, redirected);
    os::CallTable expected = os::DefaultCalls();
    expected.GetTempPath = redirected;
    expected.GetPrivateStateFolder = redirectedState;
    EXPECT_EQ(std::memcmp(&os::Calls(), &expected, sizeof expected), 0);
}

TEST(PlatformYield, YieldsAreCountedAndPassedOn) {
    long hostBefore = testsupport::HostYieldCount();
    testsupport::YieldCounter outer;
    os::SyncYieldCycles(1);
    {
        testsupport::YieldCounter inner;
        os::SyncYieldCycles(7);
        os::SyncYieldCycles(1);
        EXPECT_EQ(inner.Count(), 2u);
        EXPECT_EQ(inner.LastCycles(), 1u);
    }
    EXPECT_EQ(outer.Count(), 3u);
#ifdef _WIN32
    // Each yield reached the stand-in SYNC20.dll through the import.
    EXPECT_EQ(testsupport::HostYieldCount(), hostBefore + 3);
#else
    EXPECT_EQ(hostBefore, -1);  // no stand-in module on POSIX
#endif
}

TEST(PlatformYield, CounterRestoresTheEntry) {
    { testsupport::YieldCounter counter; }
    EXPECT_EQ(os::Calls().SyncYieldCycles, os::DefaultCalls().SyncYieldCycles);
}

TEST(PlatformTable, ResetPutsTheDefaultsBack) {
    os::Calls().GetDriveType = [](const char*) -> std::uint32_t { return 77; };
    EXPECT_EQ(os::GetDriveType("C:\\"), 77u);
    os::ResetCalls();
    EXPECT_EQ(os::Calls().GetDriveType, os::DefaultCalls().GetDriveType);
    EXPECT_NE(os::GetDriveType("C:\\"), 77u);
}

#ifndef _WIN32
TEST_F(PlatformTest, TheRawErrnoIsKeptBesideTheWin32Number) {
    EXPECT_EQ(Open(folder_.Join("absent.bin"), R, ShRW), os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    EXPECT_EQ(os::LastNativeError(), ENOENT);
    EXPECT_STREQ(os::ErrorText(os::kErrorFileNotFound), "file not found");
    EXPECT_STREQ(os::ErrorText(os::kErrorSharingViolation), "sharing violation");
}
#endif

TEST(PlatformErrors, TextsAreShortAndHaveNoLineEnd) {
    for (std::uint32_t error : {os::kErrorFileNotFound, os::kErrorAccessDenied,
                                os::kErrorSharingViolation, os::kErrorDiskFull}) {
        std::string text = os::ErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error;
    }
}

}  // namespace
