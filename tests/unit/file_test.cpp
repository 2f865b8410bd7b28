// Tests of the file object: construction, drive roots and classification,
// core input and output through the seam, sharing between two objects,
// existence and deletion, the over-long path, the destructor, and what an
// open or temporary object lets go of when it is given another path.
//
// Each test that raises reads the status the operation raised (ProbeFile
// records it on its way to the real RaiseError), since gFileError keeps its
// first status until an exported call clears it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/Block.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/TempFolder.h"

namespace {

using testsupport::Call;
using testsupport::FaultPlan;

// An HFile that notes what it raised, and lets tests set the fields that
// only later subsystems set (offline, temporary).
class ProbeFile : public HFile {
public:
    [[noreturn]] void RaiseError(HStatus status) override {
        raised = status;
        HFile::RaiseError(status);
    }
    void MarkOffline() { offline = 1; }
    void MarkTemporary() { temporary = 1; }
    HStatus raised = 0;
};

// Runs `work`; answers the status it raised, 0 when it raised nothing.
// Every raise must throw the file error record.
HStatus Raised(ProbeFile& file, const std::function<void()>& work) {
    file.raised = 0;
    try {
        work();
    } catch (HException* record) {
        EXPECT_EQ(record, &gFileError);
        EXPECT_NE(file.raised, 0u);
        return file.raised;
    }
    return 0;
}

// Drive types by letter, as a machine with every kind of drive answers.
std::uint32_t FakeDriveType(const char* root) {
    if (root[0] == '\\') {
        return os::kDriveRemote;
    }
    switch (root[0]) {
        case 'R':
            return os::kDriveCdrom;
        case 'F':
            return os::kDriveRemovable;
        case 'N':
            return os::kDriveRemote;
        case 'C':
            return os::kDriveFixed;
        case 'M':
            return os::kDriveRamdisk;
        case 'U':
            return os::kDriveUnknown;
        default:
            return os::kDriveNoRoot;
    }
}

// Lead bytes as in code page 932.
bool ShiftJisLeadByte(std::uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

class FileTest : public ::testing::Test {
protected:
    std::string PathOf(const char* name) { return folder.Join(name); }

    std::string MakeFile(const char* name, const std::string& bytes) {
        const std::string path = PathOf(name);
        EXPECT_TRUE(testsupport::WriteWholeFile(path, bytes)) << path;
        return path;
    }

    static std::string ReadAll(const std::string& path) { return testsupport::ReadWholeFile(path); }
    static bool OnDisk(const std::string& path) { return testsupport::FileExists(path); }

    testsupport::TempFolder folder;
    // Every entry a test replaces is put back after it.
    testsupport::CallOverride calls_;
};

// ---------------------------------------------------------------------------
// 1. Construction
// ---------------------------------------------------------------------------

TEST_F(FileTest, ANewObjectIsClosedLocalAndHasNoFile) {
    ProbeFile file;
    EXPECT_EQ(file.IsOpen(), 0u);
    EXPECT_EQ(file.IsLocal(), 1u);
    EXPECT_EQ(file.Handle(), os::kInvalidFile);
    EXPECT_EQ(file.DirectoryState(), -1);
    EXPECT_STREQ(file.PathText(), "");
    const HStatus status = Raised(file, [&] { file.GetSize(); });
    EXPECT_TRUE(IsOsStatus(status));
}

// ---------------------------------------------------------------------------
// 2. Drive roots and classification
// ---------------------------------------------------------------------------

// GetDriveRoot finds `root` in `path` (none when `root` is null), and the
// root it gives is terminated (the buffer starts out full of other bytes).
void ExpectDriveRoot(const char* path, const char* root) {
    SCOPED_TRACE(path);
    HFile file;
    file.SetPath(path);
    char found[kPathSize];
    std::memset(found, '#', sizeof(found));
    EXPECT_EQ(file.GetDriveRoot(found), root != nullptr ? 1u : 0u);
    if (root != nullptr) {
        EXPECT_STREQ(found, root);
    }
}

TEST_F(FileTest, DriveRootsAreFoundForDriveLettersAndFullNetworkShares) {
    struct Case {
        const char* path;
        const char* root;  // null: none
    };
    const Case cases[] = {
        {"C:\\docs\\book.pdb", "C:\\"},
        {"C:\\", "C:\\"},
        {"1:\\x", "1:\\"},  // any first byte is taken
        {"C:docs", nullptr},
        {"C:/docs", nullptr},
        {"docs\\book.pdb", nullptr},
        {"/tmp/book.pdb", nullptr},
        {"", nullptr},
        {"\\\\server\\share\\docs\\book.pdb", "\\\\server\\share\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"\\\\server\\share", nullptr},
        {"\\\\server", nullptr},
        {"\\\\", nullptr},
        {"\\single\\x", nullptr},
    };
    for (const Case& c : cases) {
        ExpectDriveRoot(c.path, c.root);
    }
}

TEST_F(FileTest, DoubleByteCharactersInAShareNameAreNotSeparators) {
    os::Calls().IsDBCSLeadByte = ShiftJisLeadByte;
    struct Case {
        const char* path;
        const char* root;
    };
    // "\x95\x5C" is one character whose second byte is a backslash.
    const Case cases[] = {
        {"\\\\sv\x95\\r\\share\\x", "\\\\sv\x95\\r\\share\\"},
        {"\\\\srv\\sh\x95\\\\x", "\\\\srv\\sh\x95\\\\"},
        {"\\\\srv\\sh\x95\\", nullptr},  // the share ends inside its last character
        {"\\\\srv\\sh\x95", nullptr},    // a lead byte before the terminator ends the copy
    };
    for (const Case& c : cases) {
        ExpectDriveRoot(c.path, c.root);
    }
}

TEST_F(FileTest, TheDriveTypeOfTheRootSetsTheFlags) {
    os::Calls().GetDriveType = FakeDriveType;
    struct Case {
        const char* path;
        std::uint32_t removable, network;
        int asked;
    };
    const Case cases[] = {
        {"R:\\book.pdb", 1, 0, 1},  // CD-ROM
        {"F:\\book.pdb", 1, 0, 1},  // removable
        {"N:\\book.pdb", 0, 1, 1},
        {"C:\\book.pdb", 0, 0, 1},
        {"M:\\book.pdb", 0, 0, 1},  // RAM disk
        {"U:\\book.pdb", 0, 0, 1},  // not determined
        {"X:\\book.pdb", 0, 0, 1},  // no root
        {"\\\\server\\share\\book.pdb", 0, 1, 1},
        {"\\\\server\\share", 0, 0, 0},
        {"R:book.pdb", 0, 0, 0},
        {"book.pdb", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FaultPlan counts;
        HFile file;
        file.SetPath(c.path);
        EXPECT_EQ(file.Removable(), c.removable);
        EXPECT_EQ(file.Network(), c.network);
        EXPECT_EQ(file.IsLocal(), (c.removable | c.network) ? 0u : 1u);
        EXPECT_EQ(counts.Count(Call::GetDriveType), c.asked);
    }
}

TEST_F(FileTest, SetPathTakesItsOwnPathAgain) {
    HFile file;
    file.SetPath("C:\\docs\\book.pdb");
    file.SetPath(file.PathText());
    EXPECT_STREQ(file.PathText(), "C:\\docs\\book.pdb");
    file.SetPath(file.PathText() + 3);  // a tail of its own path
    EXPECT_STREQ(file.PathText(), "docs\\book.pdb");
}

TEST_F(FileTest, FlagsRaisedByAnEarlierPathStay) {
    os::Calls().GetDriveType = FakeDriveType;
    HFile file;
    file.SetPath("\\\\server\\share\\book.pdb");
    file.SetPath("C:\\book.pdb");
    EXPECT_EQ(file.Network(), 1u);
    file.SetPath("R:\\book.pdb");
    EXPECT_EQ(file.Network(), 1u);
    EXPECT_EQ(file.Removable(), 1u);
    EXPECT_EQ(file.IsLocal(), 0u);
}

TEST_F(FileTest, TheSystemsOwnDrivesAreClassified) {
    struct Case {
        const char* path;
        std::uint32_t removable, network;
    };
#if defined(_WIN32)
    // The test prefix maps r: as a CD-ROM, f: as a floppy and n: as a
    // network drive; a UNC root answers "no root".
    const Case cases[] = {
        {"r:\\book.pdb", 1, 0},
        {"f:\\book.pdb", 1, 0},
        {"n:\\book.pdb", 0, 1},
        {"c:\\book.pdb", 0, 0},
        {"\\\\server\\share\\book.pdb", 0, 0},
    };
#else
    // No drive letters here: every root answers "no root".
    const Case cases[] = {
        {"r:\\book.pdb", 0, 0},
        {"n:\\book.pdb", 0, 0},
        {"\\\\server\\share\\book.pdb", 0, 0},
        {"/tmp/book.pdb", 0, 0},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HFile file;
        file.SetPath(c.path);
        EXPECT_EQ(file.Removable(), c.removable);
        EXPECT_EQ(file.Network(), c.network);
    }
}

// Run once more under code page 932 (see tests/host/CMakeLists.txt), where
// MORVATCH_EXPECT_CP932 says the system's own lead bytes must be in force.
TEST_F(FileTest, TheSystemsCodePageDecidesWhatIsADoubleByteCharacter) {
    const bool expectCp932 = std::getenv("MORVATCH_EXPECT_CP932") != nullptr;
    const bool leadByte = os::IsDBCSLeadByte(0x95);
    if (expectCp932) {
        ASSERT_TRUE(leadByte) << "code page 932 is not in force";
    }
    HFile file;
    file.SetPath("\\\\sv\x95\\r\\share\\x");
    char root[kPathSize];
    ASSERT_EQ(file.GetDriveRoot(root), 1u);
    EXPECT_STREQ(root, leadByte ? "\\\\sv\x95\\r\\share\\" : "\\\\sv\x95\\r\\");
}

// ---------------------------------------------------------------------------
// 3. Core input and output
// ---------------------------------------------------------------------------

TEST_F(FileTest, OpenOfAMissingFileRaisesAndLeavesTheObjectClosed) {
    struct Case {
        std::string path;
        HStatus status;
    };
    const Case cases[] = {
        {PathOf("missing.pdb"), HERR_FROM_OS(os::kErrorFileNotFound)},
        {PathOf("no-folder") + testsupport::kPathSeparator + "missing.pdb",
         HERR_FROM_OS(os::kErrorPathNotFound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProbeFile file;
        file.SetPath(c.path.c_str());
        EXPECT_EQ(Raised(file, [&] { file.Open(kOpenReadShared); }), c.status);
        EXPECT_EQ(file.IsOpen(), 0u);
        EXPECT_EQ(file.Handle(), os::kInvalidFile);
    }
}

TEST_F(FileTest, ReadReportsShortReadsOnlyThroughItsCount) {
    const std::string path = MakeFile("ten.bin", "0123456789");
    ProbeFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadShared);
    FaultPlan counts;

    char buffer[16];
    std::uint32_t count = 0;
    EXPECT_EQ(file.Read(buffer, &count), 0u);  // nothing asked: no system call
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(counts.Count(Call::ReadFile), 0);

    count = 4;
    EXPECT_EQ(file.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");

    count = 16;  // across the end
    EXPECT_EQ(file.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");

    count = 16;  // at the end
    EXPECT_EQ(file.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(counts.Count(Call::ReadFile), 3);
    file.Close();
}

bool RefusingRead(os::FileHandle, void*, std::uint32_t, std::uint32_t* got) {
    *got = 0;
    os::SetLastError(os::kErrorIoDevice);
    return false;
}

TEST_F(FileTest, AFailingReadIsNotRaised) {
    const std::string path = MakeFile("ten.bin", "0123456789");
    ProbeFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadShared);
    os::Calls().ReadFile = RefusingRead;
    char buffer[4];
    std::uint32_t count = 4;
    HStatus status = 1;
    EXPECT_EQ(Raised(file, [&] { status = file.Read(buffer, &count); }), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 0u);
    calls_.Restore();
    file.Close();
}

TEST_F(FileTest, WriteSeekTellAndSizeAgree) {
    const std::string path = MakeFile("data.bin", "");
    ProbeFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadWriteExclusive);
    {
        FaultPlan counts;
        EXPECT_EQ(file.Write("ignored", 0), 0u);  // nothing to write: no system call
        EXPECT_EQ(counts.Count(Call::WriteFile), 0);
        EXPECT_EQ(file.Write("abcdef", 6), 0u);
        EXPECT_EQ(counts.Count(Call::WriteFile), 1);
    }

    EXPECT_EQ(file.Tell(), 6u);
    EXPECT_EQ(file.Seek(2, os::kSeekBegin), 0u);
    EXPECT_EQ(file.Write("XY", 2), 0u);
    EXPECT_EQ(file.Seek(-1, os::kSeekCurrent), 0u);
    EXPECT_EQ(file.Tell(), 3u);
    EXPECT_EQ(file.Seek(0, os::kSeekEnd), 0u);
    EXPECT_EQ(file.Tell(), file.GetSize());
    EXPECT_EQ(file.GetSize(), 6u);
    file.Close();
    EXPECT_EQ(ReadAll(path), "abXYef");
}

TEST_F(FileTest, BadSeeksRaise) {
    const std::string path = MakeFile("data.bin", "abc");
    struct Case {
        std::int32_t offset;
        std::uint32_t origin;
        HStatus status;
    };
    const Case cases[] = {
        {0, 3, HERR_FROM_OS(os::kErrorInvalidParameter)},
        {-1, os::kSeekBegin, HERR_FROM_OS(os::kErrorNegativeSeek)},
        {-4, os::kSeekEnd, HERR_FROM_OS(os::kErrorNegativeSeek)},
        {INT32_MIN, os::kSeekCurrent, HERR_FROM_OS(os::kErrorNegativeSeek)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ProbeFile file;
        file.SetPath(path.c_str());
        file.Open(kOpenReadShared);
        EXPECT_EQ(Raised(file, [&] { file.Seek(c.offset, c.origin); }), c.status);
        EXPECT_EQ(file.Tell(), 0u);  // the position stays
        file.Close();
    }
}

// A write the seam answers as a test sets it: refused or one byte short,
// with `gWriteError` as the system's error (kErrorSuccess: none at all).
std::uint32_t gWriteError = 0;
bool RefusingWrite(os::FileHandle, const void*, std::uint32_t, std::uint32_t* put) {
    *put = 0;
    if (gWriteError != os::kErrorSuccess) os::SetLastError(gWriteError);
    return false;
}
bool ShortWrite(os::FileHandle f, const void* b, std::uint32_t n, std::uint32_t* put) {
    const bool ok = os::DefaultCalls().WriteFile(f, b, n - 1, put);
    if (gWriteError != os::kErrorSuccess) os::SetLastError(gWriteError);
    return ok;
}

// A refused or short write raises the system's error; where the system
// gives none, the disk is taken to be full (HERR_FROM_OS(0) names no
// error), and an error left over from an earlier call is not the reason.
TEST_F(FileTest, ARefusedOrShortWriteRaisesItsErrorOrDiskFull) {
    using WriteFn = bool (*)(os::FileHandle, const void*, std::uint32_t, std::uint32_t*);
    struct Case {
        const char* what;
        WriteFn write;
        std::uint32_t error;
        HStatus raised;
    };
    const Case cases[] = {
        {"refused, disk full", RefusingWrite, os::kErrorDiskFull, HERR_FROM_OS(os::kErrorDiskFull)},
        {"refused, access denied", RefusingWrite, os::kErrorAccessDenied,
         HERR_FROM_OS(os::kErrorAccessDenied)},
        {"refused, no error", RefusingWrite, os::kErrorSuccess, HERR_FROM_OS(os::kErrorDiskFull)},
        {"short, disk full", ShortWrite, os::kErrorDiskFull, HERR_FROM_OS(os::kErrorDiskFull)},
        {"short, no error", ShortWrite, os::kErrorSuccess, HERR_FROM_OS(os::kErrorDiskFull)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = MakeFile("data.bin", "");
        ProbeFile file;
        file.SetPath(path.c_str());
        file.Open(kOpenReadWriteExclusive);
        gWriteError = c.error;
        os::Calls().WriteFile = c.write;
        os::SetLastError(os::kErrorFileNotFound);  // left over from something earlier
        EXPECT_EQ(Raised(file, [&] { file.Write("abcd", 4); }), c.raised);
        calls_.Restore();
        file.Close();
    }
}

TEST_F(FileTest, GetSizeOfAClosedFileReadsItsDirectoryEntry) {
    const std::string path = MakeFile("seven.bin", "1234567");
    HFile file;
    file.SetPath(path.c_str());
    FaultPlan counts;
    EXPECT_EQ(file.GetSize(), 7u);
    EXPECT_EQ(counts.Count(Call::OpenFile), 0);
    EXPECT_EQ(counts.Count(Call::FindEntry), 1);
    EXPECT_EQ(file.IsOpen(), 0u);
}

TEST_F(FileTest, AnOfflineFileIsRefusedBeforeTheSystemIsAsked) {
    const std::string path = MakeFile("here.bin", "x");
    ProbeFile file;
    file.SetPath(path.c_str());
    file.MarkOffline();
    FaultPlan counts;
    EXPECT_EQ(Raised(file, [&] { file.Open(kOpenReadShared); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(Raised(file, [&] { file.GetSize(); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(Raised(file, [&] { file.Delete(); }), HERR_FILE_OFFLINE);
    EXPECT_EQ(file.Exists(kExistsOfflineCountsAsMissing), 0u);
    EXPECT_EQ(file.Exists(kExistsOfflineCountsAsPresent), 1u);
    EXPECT_EQ(counts.Count(Call::OpenFile) + counts.Count(Call::FindEntry) +
                  counts.Count(Call::DeleteFile),
              0);
    EXPECT_TRUE(OnDisk(path));
    EXPECT_EQ(file.IsLocal(), 1u);  // offline plays no part
}

// ---------------------------------------------------------------------------
// 4. Sharing between two objects
// ---------------------------------------------------------------------------

TEST_F(FileTest, ASecondOpenerGetsWhatTheFirstShares) {
    const std::string path = MakeFile("shared.bin", "abc");
    struct Case {
        std::uint32_t first, second;
        bool allowed;
    };
    const Case cases[] = {
        {kOpenReadShared, kOpenReadShared, true},
        {kOpenReadShared, kOpenReadWriteShared, true},
        {kOpenReadWriteShared, kOpenReadWriteShared, true},
        {kOpenReadWriteShared, kOpenReadShared, true},
        {kOpenReadShared, kOpenReadWriteExclusive, false},  // would deny the first's read
        {kOpenReadShared, kOpenWriteExclusive, false},
        {kOpenReadWriteShared, kOpenWriteExclusive, false},
        {kOpenReadWriteExclusive, kOpenReadWriteShared, false},
        {kOpenReadWriteExclusive, kOpenReadShared, false},
        {kOpenWriteExclusive, kOpenReadShared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        ProbeFile first;
        ProbeFile second;
        first.SetPath(path.c_str());
        second.SetPath(path.c_str());
        first.Open(c.first);
        const HStatus status = Raised(second, [&] { second.Open(c.second); });
        EXPECT_EQ(status, c.allowed ? 0u : HERR_FROM_OS(os::kErrorSharingViolation));
        EXPECT_EQ(second.IsOpen(), c.allowed ? 1u : 0u);
        second.Close();
        first.Close();
        // Once the first has closed, nothing stands in the way.
        EXPECT_EQ(Raised(second, [&] { second.Open(c.second); }), 0u);
        second.Close();
    }
    EXPECT_EQ(ReadAll(path), "abc");
}

// ---------------------------------------------------------------------------
// 5. Existence and deletion
// ---------------------------------------------------------------------------

TEST_F(FileTest, ExistsFindsFilesAndFolders) {
    const std::string path = MakeFile("here.bin", "x");
    struct Case {
        std::string path;
        std::uint32_t exists;
    };
    const Case cases[] = {
        {path, 1},
        {folder.Path(), 1},
        {PathOf("missing.bin"), 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HFile file;
        file.SetPath(c.path.c_str());
        EXPECT_EQ(file.Exists(kExistsOfflineCountsAsMissing), c.exists);
        EXPECT_EQ(file.Exists(kExistsOfflineCountsAsPresent), c.exists);
    }
}

TEST_F(FileTest, DeleteClosesAnOpenFileFirst) {
    const std::string path = MakeFile("doomed.bin", "x");
    ProbeFile file;
    file.SetPath(path.c_str());
    file.Open(kOpenReadWriteExclusive);
    EXPECT_EQ(Raised(file, [&] { file.Delete(); }), 0u);
    EXPECT_EQ(file.IsOpen(), 0u);
    EXPECT_EQ(file.Handle(), os::kInvalidFile);
    EXPECT_FALSE(OnDisk(path));
    // Gone now: deleting again raises the system's file-not-found.
    EXPECT_EQ(Raised(file, [&] { file.Delete(); }), HERR_FROM_OS(os::kErrorFileNotFound));
}

// ---------------------------------------------------------------------------
// 6. Paths too long for the system
// ---------------------------------------------------------------------------

TEST_F(FileTest, APathOf260BytesOrMoreIsNotCutButRefused) {
    // A file whose path has exactly 259 bytes, the longest the system takes;
    // a longer path beginning with it must not reach it.
    const std::string base = PathOf("");
    ASSERT_LT(base.size(), 200u);
    const std::string longest = base + std::string(kPathSize - 1 - base.size(), 'n');
    ASSERT_EQ(longest.size(), 259u);
    MakeFile(longest.substr(base.size()).c_str(), "keep");

    {
        HFile file;
        file.SetPath(longest.c_str());
        EXPECT_EQ(file.PathTooLong(), 0u);
        EXPECT_EQ(file.PathText(), longest);
        EXPECT_EQ(file.Exists(kExistsOfflineCountsAsMissing), 1u);
    }
    for (std::size_t extra : {1u, 2u, 500u}) {
        SCOPED_TRACE(extra);
        const std::string tooLong = longest + std::string(extra, 'n');
        ProbeFile file;
        file.SetPath(tooLong.c_str());
        EXPECT_EQ(file.PathTooLong(), 1u);
        EXPECT_STREQ(file.PathText(), "");
        EXPECT_EQ(file.IsOpen(), 0u);
        const HStatus tooLongStatus = HERR_FROM_OS(os::kErrorFilenameExcedRange);
        EXPECT_EQ(Raised(file, [&] { file.Open(kOpenReadWriteShared); }), tooLongStatus);
        EXPECT_EQ(Raised(file, [&] { file.GetSize(); }), tooLongStatus);
        EXPECT_EQ(Raised(file, [&] { file.Delete(); }), tooLongStatus);
        EXPECT_EQ(file.Exists(kExistsOfflineCountsAsPresent), 0u);
        EXPECT_EQ(file.IsOpen(), 0u);

        // A usable path afterwards makes the object usable again.
        file.SetPath(longest.c_str());
        EXPECT_EQ(file.PathTooLong(), 0u);
        EXPECT_EQ(file.GetSize(), 4u);
    }
    EXPECT_EQ(ReadAll(longest), "keep");
}

// ---------------------------------------------------------------------------
// 7. The destructor
// ---------------------------------------------------------------------------

TEST_F(FileTest, DeletingAnOpenObjectClosesItsHandle) {
    const std::string path = MakeFile("held.bin", "x");
    {
        FaultPlan counts;
        HFile* file = new HFile;
        file->SetPath(path.c_str());
        file->Open(kOpenReadWriteExclusive);
        delete file;
        EXPECT_EQ(counts.Count(Call::CloseFile), 1);
    }
    // Nobody holds it any more.
    ProbeFile other;
    other.SetPath(path.c_str());
    EXPECT_EQ(Raised(other, [&] { other.Open(kOpenReadWriteExclusive); }), 0u);
    other.Close();
    EXPECT_TRUE(OnDisk(path));  // an ordinary file stays
}

TEST_F(FileTest, DeletingATemporaryObjectDeletesItsFileOnce) {
    const std::string path = MakeFile("scratch.tmp", "x");
    {
        ProbeFile* file = new ProbeFile;
        file->SetPath(path.c_str());
        file->MarkTemporary();
        file->Open(kOpenReadWriteExclusive);
        delete file;
        EXPECT_FALSE(OnDisk(path));
    }
    {
        // Already gone: the destructor asks, finds nothing and deletes nothing.
        FaultPlan counts;
        ProbeFile* file = new ProbeFile;
        file->SetPath(path.c_str());
        file->MarkTemporary();
        delete file;
        EXPECT_EQ(counts.Count(Call::FindEntry), 1);
        EXPECT_EQ(counts.Count(Call::DeleteFile), 0);
    }
    {
        // A deletion the system refuses is dropped, not thrown.
        MakeFile("scratch.tmp", "x");
        os::Calls().DeleteFile = [](const char*) {
            os::SetLastError(os::kErrorAccessDenied);
            return false;
        };
        ProbeFile* file = new ProbeFile;
        file->SetPath(path.c_str());
        file->MarkTemporary();
        {
            FaultPlan counts;
            EXPECT_NO_THROW(delete file);
            EXPECT_EQ(counts.Count(Call::DeleteFile), 1);  // asked, refused
        }
        calls_.Restore();
        EXPECT_TRUE(OnDisk(path));
    }
}

// ---------------------------------------------------------------------------
// 8. Giving an object another path
// ---------------------------------------------------------------------------

// The ways an object is given a new path, each naming `path`. The block
// routes take a block another object stored.
enum class NewPath { SetPath, InitFromFile, InitFromPathBlock, ExchangeReference };

const char* NewPathName(NewPath how) {
    switch (how) {
        case NewPath::SetPath:
            return "SetPath";
        case NewPath::InitFromFile:
            return "InitFromFile";
        case NewPath::InitFromPathBlock:
            return "InitFromPathBlock";
        case NewPath::ExchangeReference:
            return "ExchangeReference";
    }
    return "?";
}

void GivePath(HFile& file, NewPath how, const std::string& path) {
    HFile source;
    source.SetPath(path.c_str());
    BlockHandle block =
        BlockNew(how == NewPath::InitFromPathBlock ? std::int32_t(kPathSize + 26) : 0);
    ASSERT_NE(block, nullptr);
    switch (how) {
        case NewPath::SetPath:
            file.SetPath(path.c_str());
            break;
        case NewPath::InitFromFile:
            file.InitFromFile(&source);
            break;
        case NewPath::InitFromPathBlock:
            ASSERT_EQ(source.WritePathBlock(block), 0u);
            file.InitFromPathBlock(block);
            break;
        case NewPath::ExchangeReference:
            ASSERT_EQ(source.ExchangeReference(block), 0u);  // stores
            file.ExchangeReference(block);                   // takes
            break;
    }
    BlockFree(block);
}

const NewPath kEveryNewPath[] = {NewPath::SetPath, NewPath::InitFromFile,
                                 NewPath::InitFromPathBlock, NewPath::ExchangeReference};

// A temporary object deletes the file it names when it goes. Given another
// path, it must first delete its own scratch file and stop being temporary,
// or it deletes the other file and leaves the scratch file behind.
TEST_F(FileTest, ATemporaryObjectGivenAnotherPathDeletesOnlyItsScratchFile) {
    const std::string keep = MakeFile("keep.txt", "keep");
    for (NewPath how : kEveryNewPath) {
        SCOPED_TRACE(NewPathName(how));
        HFile* file = new HFile;
        ASSERT_EQ(file->MakeTemp(), 0u);
        const std::string scratch = file->PathText();
        GivePath(*file, how, keep);
        EXPECT_FALSE(OnDisk(scratch));
        EXPECT_EQ(file->Temporary(), 0u);
        EXPECT_EQ(file->PathText(), keep);
        delete file;
        EXPECT_EQ(ReadAll(keep), "keep");
    }
    EXPECT_EQ(testsupport::ListFolder(folder.Path()), std::vector<std::string>{"keep.txt"});
}

// What still deletes the scratch file, and what keeps it: the object deleted
// with no new path, given its own path again, renamed (it follows its file),
// or made temporary again (the old scratch file goes, the new one stays
// until the object does).
TEST_F(FileTest, ATemporaryObjectKeepsItsScratchFileWhileItNamesIt) {
    struct Case {
        const char* what;
        void (*change)(HFile&);
    };
    const Case cases[] = {
        {"no new path", [](HFile&) {}},
        {"its own path again", [](HFile& f) { f.SetPath(std::string(f.PathText()).c_str()); }},
        {"renamed", [](HFile& f) { ASSERT_EQ(f.Rename("renamed.tmp"), 0u); }},
        {"made temporary again", [](HFile& f) { ASSERT_EQ(f.MakeTemp(), 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HFile* file = new HFile;
        ASSERT_EQ(file->MakeTemp(), 0u);
        const std::string first = file->PathText();
        c.change(*file);
        const std::string named = file->PathText();
        EXPECT_EQ(file->Temporary(), 1u);
        EXPECT_TRUE(OnDisk(named));
        if (named != first) {
            EXPECT_FALSE(OnDisk(first));
        }
        delete file;
        EXPECT_TRUE(testsupport::ListFolder(folder.Path()).empty());
    }
}

// An object that holds a handle closes it before it takes another path (or
// the unsupported initialiser clears it); otherwise the handle stays open,
// and the file locked against other openers, for the rest of the process.
TEST_F(FileTest, AnOpenObjectGivenAPathClosesItsHandleFirst) {
    const std::string path = MakeFile("held.bin", "x");
    const std::string other = MakeFile("other.bin", "y");
    struct Case {
        std::string what;
        std::function<void(HFile&)> change;
    };
    std::vector<Case> cases;
    for (NewPath how : kEveryNewPath) {
        cases.push_back({std::string(NewPathName(how)) + ", same path",
                         [how, path](HFile& f) { GivePath(f, how, path); }});
        cases.push_back({std::string(NewPathName(how)) + ", another path",
                         [how, other](HFile& f) { GivePath(f, how, other); }});
    }
    cases.push_back({"MakeTemp", [](HFile& f) { ASSERT_EQ(f.MakeTemp(), 0u); }});
    cases.push_back({"InitFromParts", [](HFile& f) { f.InitFromParts(1, 2, 3); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HFile* file = new HFile;
        file->SetPath(path.c_str());
        file->Open(kOpenReadWriteExclusive);
        {
            FaultPlan counts;
            c.change(*file);
            EXPECT_EQ(counts.Count(Call::CloseFile), 1);
        }
        EXPECT_EQ(file->IsOpen(), 0u);
        EXPECT_EQ(file->Handle(), os::kInvalidFile);
        ProbeFile next;
        next.SetPath(path.c_str());
        EXPECT_EQ(Raised(next, [&] { next.Open(kOpenReadWriteExclusive); }), 0u);
        next.Close();
        delete file;
    }
    EXPECT_EQ(ReadAll(path), "x");
    EXPECT_EQ(ReadAll(other), "y");
}

// A closed object given a path has nothing to close and stays closed.
TEST_F(FileTest, SetPathOnAClosedObjectClosesNothing) {
    const std::string path = MakeFile("closed.bin", "x");
    HFile file;
    file.SetPath(path.c_str());
    FaultPlan counts;
    file.SetPath(path.c_str());
    EXPECT_EQ(counts.Count(Call::CloseFile), 0);
    EXPECT_EQ(counts.Count(Call::DeleteFile), 0);
    EXPECT_EQ(file.IsOpen(), 0u);
    EXPECT_TRUE(OnDisk(path));
}

}  // namespace
