// tests/unit/platform_posix_test.cpp -- the POSIX backend's own rules.
//
// What the POSIX backend does that the win32 build leaves to Windows, or
// where Wine answers otherwise than Windows does, so that only our own
// backend can be held to the Windows answer: write access for cutting a
// file and setting its times, folders flushed by name, files that are no
// regular file, read-only files, sharing between processes, scratch files
// kept to their owner, and the raw errno. Built on POSIX only; the cases
// both builds share are in platform_test.cpp.
//   1. Files: access, flushes, what is refused
//   2. Sharing between processes
//   3. Temporary files and folders
//   4. Errors
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// ---------------------------------------------------------------------------
// 1. Files: access, flushes, what is refused
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, CuttingAFileAndSettingItsTimesNeedWriteAccess) {
    os::FileHandle reader = Open(MakeFile("access.bin", "abc"), os::kAccessRead, kShareAll);
    ASSERT_NE(reader, os::kInvalidFile);
    // Cutting the file and setting its times need write access too, as on
    // Windows. Wine answers these two differently (87, and a time set through
    // a read-only handle), so this checks our own backend only.
    EXPECT_FALSE(os::SetEndOfFile(reader));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    const os::FileTime when = {0x12345678u, 0x01D00000u};
    EXPECT_FALSE(os::SetFileTime(reader, nullptr, nullptr, &when));
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
}

TEST_F(PlatformTest, AFolderIsFlushedByItsName) {
    const std::string path = MakeFile("flushed.bin", "abc");
    // Only POSIX has a folder to open; Windows has nothing to flush.
    EXPECT_FALSE(os::FlushFolder(folder_.Join("missing").c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    EXPECT_FALSE(os::FlushFolder(path.c_str()));
    EXPECT_EQ(os::GetLastError(), os::kErrorDirectory);
    // The folder part of "odd\\name" split as Windows splits it is the folder
    // that holds that name here.
    EXPECT_TRUE(os::FlushFolder(folder_.Join("odd\\").c_str()));
    EXPECT_TRUE(os::FlushFolder("odd\\"));
}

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

// ---------------------------------------------------------------------------
// 2. Sharing between processes
// ---------------------------------------------------------------------------
//
// Windows keeps sharing between processes itself; here the backend does.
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

// ---------------------------------------------------------------------------
// 3. Temporary files and folders
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// 4. Errors
// ---------------------------------------------------------------------------

TEST_F(PlatformTest, TheRawErrnoIsKeptBesideTheWin32Number) {
    EXPECT_EQ(Open(folder_.Join("absent.bin"), R, ShRW), os::kInvalidFile);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
    EXPECT_EQ(os::LastNativeError(), ENOENT);
    EXPECT_STREQ(os::ErrorText(os::kErrorFileNotFound), "file not found");
    EXPECT_STREQ(os::ErrorText(os::kErrorSharingViolation), "sharing violation");
}

}  // namespace
