// Tests of what the library keeps of its own for its user: the random
// source, the private durable state folder (from the environment, made
// private, refused where it is not private or not durable), the key made
// once in it and found again, the canonical path of a book, and opens that
// never follow a link. Each case runs on both builds where the build can
// show it; links, modes and file systems are POSIX's.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "error/HException.h"
#include "journal/UserKey.h"
#include "platform/os.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
// The seam's calls keep their own names.
#undef MoveFile
#else
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kStateVariable[] = "LOCALAPPDATA";
#else
constexpr char kStateVariable[] = "XDG_STATE_HOME";
#endif

// Sets an environment variable for the test's life and puts it back.
class ScopedVariable {
public:
    // The name is kept as a pointer and not copied, so it must outlive the object; the callers
    // pass a literal or a constant array.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // The old value is copied before Set runs, because changing the environment may overwrite
        // the storage that getenv returned.
        if (had_) old_ = old;
        Set(value.c_str());
    }
    // A variable that was not set before is passed on as null, so on POSIX it is removed again and
    // not left behind empty.
    ~ScopedVariable() { Set(had_ ? old_.c_str() : nullptr); }

private:
    void Set(const char* value) {
#ifdef _WIN32
        ::SetEnvironmentVariableA(name_, value);
        // Windows has two environments: the process's own, set above, and the C runtime's copy,
        // which getenv reads. Both are changed to keep them in step. An entry that ends at the
        // equals sign removes the variable from the runtime's copy.
        std::string entry = std::string(name_) + "=" + (value != nullptr ? value : "");
        _putenv(entry.c_str());
#else
        if (value != nullptr) {
            ::setenv(name_, value, 1);
        } else {
            ::unsetenv(name_);
        }
#endif
    }

    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A test folder whose state folder, which the system's call takes from the
// environment, is a folder inside it.
class UserStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = folder_.Join("state");
        fs::create_directory(home_);
        testsupport::MakeTheUsersAlone(home_);
        variable_ = new ScopedVariable(kStateVariable, home_);
    }
    void TearDown() override { delete variable_; }

    // Has no separator at its end, unlike the path GetUserStateFolder gives; comparisons with that
    // path add one.
    std::string OurFolder() const {
        return home_ + testsupport::kPathSeparator + kUserStateFolderName;
    }
    std::string KeyPath() const {
        return OurFolder() + testsupport::kPathSeparator + kUserKeyFileName;
    }

    testsupport::TempFolder folder_;
    std::string home_;
    ScopedVariable* variable_ = nullptr;
};

TEST_F(UserStateTest, RandomBytesDifferEachTime) {
    std::uint8_t a[32] = {};
    std::uint8_t b[32] = {};
    ASSERT_TRUE(os::GetRandomBytes(a, sizeof a));
    ASSERT_TRUE(os::GetRandomBytes(b, sizeof b));
    // Two independent draws of 32 bytes agree by chance once in 2^256, so equality means the
    // source repeats itself or left the zeroed buffers alone.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST_F(UserStateTest, StateFolderIsMadeInTheUsersStateHome) {
    char folder[kPathSize];
    std::uint32_t error = 0;
    ASSERT_TRUE(GetUserStateFolder(folder, &error)) << error;
    EXPECT_EQ(std::string(folder), OurFolder() + testsupport::kPathSeparator);
    EXPECT_TRUE(fs::is_directory(OurFolder()));
    EXPECT_TRUE(testsupport::OnlyTheUserMayRead(OurFolder()));
}

TEST_F(UserStateTest, KeyIsMadeOnceAndFoundAgain) {
    HashKey first;
    HashKey second;
    std::uint32_t error = 0;
    ASSERT_TRUE(GetUserKey(&first, &error)) << error;
    ASSERT_TRUE(GetUserKey(&second, &error)) << error;
    EXPECT_EQ(std::memcmp(first.bytes, second.bytes, kKeyedHashKeySize), 0);
    EXPECT_EQ(testsupport::FileSize(KeyPath()), std::int64_t(kUserKeyFileSize));
    // Only the key is left: the name it was made under is gone.
    EXPECT_EQ(testsupport::ListFolder(OurFolder()), std::vector<std::string>{kUserKeyFileName});
    EXPECT_TRUE(testsupport::OnlyTheUserMayRead(KeyPath()));
}

TEST_F(UserStateTest, TwoUsersHaveTwoKeys) {
    HashKey mine;
    std::uint32_t error = 0;
    ASSERT_TRUE(GetUserKey(&mine, &error));
    const std::string other = folder_.Join("other");
    fs::create_directory(other);
    testsupport::MakeTheUsersAlone(other);
    ScopedVariable otherUser(kStateVariable, other);
    HashKey theirs;
    ASSERT_TRUE(GetUserKey(&theirs, &error)) << error;
    EXPECT_NE(std::memcmp(mine.bytes, theirs.bytes, kKeyedHashKeySize), 0);
}

TEST_F(UserStateTest, DamagedKeyIsRefusedAndLeftAsItIs) {
    HashKey key;
    std::uint32_t error = 0;
    ASSERT_TRUE(GetUserStateFolder(std::array<char, kPathSize>().data(), &error));
    const std::string damaged[] = {"", "MWPKey1\n short",
                                   std::string("XXXXXXXX") + std::string(16, 'k'),
                                   std::string("MWPKey1\n") + std::string(17, 'k')};
    for (const std::string& bytes : damaged) {
        ASSERT_TRUE(testsupport::WriteWholeFile(KeyPath(), bytes));
        testsupport::MakeTheUsersAlone(KeyPath());
        EXPECT_FALSE(GetUserKey(&key, &error)) << bytes.size();
        EXPECT_EQ(error, os::kErrorInvalidData);
        EXPECT_EQ(testsupport::ReadWholeFile(KeyPath()), bytes);
    }
}

TEST_F(UserStateTest, NoKeyWithoutRandomBytesAndNothingLeft) {
    HashKey key;
    std::uint32_t error = 0;
    {
        testsupport::CallOverride calls;
        os::Calls().GetRandomBytes = [](void*, std::uint32_t) {
            os::SetLastError(os::kErrorNotSupported);
            return false;
        };
        EXPECT_FALSE(GetUserKey(&key, &error));
    }
    EXPECT_EQ(error, os::kErrorNotSupported);
    EXPECT_TRUE(testsupport::ListFolder(OurFolder()).empty());
}

// The key is written whole under a name of its own, flushed, renamed into
// place and its folder flushed. A failure at any of those calls is the
// call's answer, leaves no half key and no scratch file, and leaves the
// error records as it found them (the key is made inside a send, whose
// records hold that send's own failure). Once the rename is done the key
// is whole: a failed folder flush is still reported, and the next call
// finds that key.
TEST_F(UserStateTest, AFailureAtEveryCallOfTheKeysWriteIsItsAnswerAndLeavesNoHalfKey) {
    using testsupport::Call;
    struct Case {
        const char* what;
        Call call;
        int n;  // the n-th call of its kind (the first open looks for a key)
        std::uint32_t error;
        bool keyInPlace;
    };
    const Case cases[] = {
        {"the private creation", Call::OpenFile, 2, os::kErrorAccessDenied, false},
        {"the write", Call::WriteFile, 1, os::kErrorDiskFull, false},
        {"the flush", Call::FlushFileBuffers, 1, os::kErrorIoDevice, false},
        {"the rename", Call::MoveFile, 1, os::kErrorAccessDenied, false},
        {"the folder's flush", Call::FlushFolder, 1, os::kErrorIoDevice, true},
    };
    for (const Case& c : cases) {
        HashKey key;
        std::uint32_t error = 0;
        ClearErrorRecords();
        {
            testsupport::FaultPlan plan;
            plan.FailCallAt(c.call, c.n, c.error);
            EXPECT_FALSE(GetUserKey(&key, &error)) << c.what;
            EXPECT_TRUE(plan.Fired()) << c.what;
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(gError.Code(), 0u) << c.what << ": a record was left";
        EXPECT_EQ(gFileError.Code(), 0u) << c.what << ": a record was left";
        const std::vector<std::string> left = testsupport::ListFolder(OurFolder());
        if (c.keyInPlace) {
            EXPECT_EQ(left, std::vector<std::string>{kUserKeyFileName}) << c.what;
            EXPECT_TRUE(testsupport::OnlyTheUserMayRead(KeyPath())) << c.what;
            HashKey found;
            EXPECT_TRUE(GetUserKey(&found, &error)) << c.what << ": " << error;
            std::remove(KeyPath().c_str());
        } else {
            EXPECT_TRUE(left.empty()) << c.what << ": " << left.size() << " file(s) left";
        }
    }
}

// Another process that puts its key in place between this one's flush and
// its rename wins: this one's goes, and both use the winner's.
TEST_F(UserStateTest, AKeyPutInPlaceFirstByAnotherProcessIsTheOneUsed) {
    const std::string theirs = std::string("MWPKey1\n") + std::string(16, 't');
    HashKey key;
    std::uint32_t error = 0;
    {
        testsupport::FaultPlan plan;
        plan.BeforeCallAt(testsupport::Call::MoveFile, 1, [&] {
            ASSERT_TRUE(testsupport::WriteWholeFile(KeyPath(), theirs));
            testsupport::MakeTheUsersAlone(KeyPath());
        });
        ASSERT_TRUE(GetUserKey(&key, &error)) << error;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.bytes), kKeyedHashKeySize),
              std::string(16, 't'));
    EXPECT_EQ(testsupport::ReadWholeFile(KeyPath()), theirs);
    EXPECT_EQ(testsupport::ListFolder(OurFolder()), std::vector<std::string>{kUserKeyFileName});
}

TEST_F(UserStateTest, CanonicalPathIsOneForEverySpelling) {
    const std::string book = folder_.Join("v.pdb");
    ASSERT_TRUE(testsupport::WriteWholeFile(book, "x"));
    fs::create_directory(folder_.Join("sub"));
    const char sep = testsupport::kPathSeparator;
    // Also checks the length: zero or a value of kPathSize or more counts as a failure, whatever
    // the buffer holds.
    auto canonical = [](const std::string& path) {
        char out[kPathSize] = {};
        const std::uint32_t length = os::CanonicalPath(path.c_str(), kPathSize, out);
        EXPECT_GT(length, 0u) << path;
        EXPECT_LT(length, kPathSize) << path;
        return std::string(out);
    };
    // The expected text comes from CanonicalPath too, so the test compares spellings with one
    // another and does not depend on where the temporary folder really lies.
    const std::string expected = canonical(book);
    const std::string spellings[] = {
        folder_.Path() + sep + "." + sep + "v.pdb",
        folder_.Path() + sep + "sub" + sep + ".." + sep + "v.pdb",
        folder_.Path() + sep + sep + "v.pdb",
#ifdef _WIN32
        folder_.Path() + "/v.pdb",
        folder_.Join("V.PDB"),
#endif
    };
    for (const std::string& spelling : spellings) {
        EXPECT_EQ(canonical(spelling), expected) << spelling;
    }
    // The working folder belongs to the whole process, so it is saved here and put back right
    // after the relative name has been resolved.
    const std::string working = fs::current_path().string();
    fs::current_path(folder_.Path());
    EXPECT_EQ(canonical("v.pdb"), expected);
    fs::current_path(working);
#ifndef _WIN32
    // A backslash is a character of a name, and the case of a name counts.
    EXPECT_NE(canonical(folder_.Path() + "\\v.pdb"), expected);
    // No file has this name where case counts, yet the helper expects a length above zero, so a
    // path whose last part does not exist must still get a canonical form.
    EXPECT_NE(canonical(folder_.Join("V.pdb")), expected);
    // A folder reached through a link is the folder itself.
    fs::create_directory_symlink(folder_.Path(), folder_.Join("link"));
    // Here the link is a folder in the middle of the path, which is resolved, unlike a link
    // standing in for the state folder or the key.
    EXPECT_EQ(canonical(folder_.Join("link") + "/v.pdb"), expected);
#endif
}

#ifndef _WIN32
TEST_F(UserStateTest, StateFolderThatOthersMayEnterIsRefused) {
    ASSERT_EQ(::mkdir(OurFolder().c_str(), 0755), 0);
    char folder[kPathSize];
    std::uint32_t error = 0;
    EXPECT_FALSE(GetUserStateFolder(folder, &error));
    EXPECT_EQ(error, os::kErrorAccessDenied);
    ::rmdir(OurFolder().c_str());
    // A link in its place is refused too, whatever it leads to.
    const std::string elsewhere = folder_.Join("elsewhere");
    // The target is itself private, so the link is the one thing left to refuse.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), OurFolder().c_str()), 0);
    EXPECT_FALSE(GetUserStateFolder(folder, &error));
    EXPECT_EQ(error, os::kErrorAccessDenied);
}

TEST_F(UserStateTest, StateFolderOnATmpfsIsRefused) {
    struct statfs info;
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994) {
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    char made[] = "/dev/shm/mwp-state-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    ScopedVariable onTmpfs(kStateVariable, made);
    char folder[kPathSize];
    std::uint32_t error = 0;
    EXPECT_FALSE(GetUserStateFolder(folder, &error));
    EXPECT_EQ(error, os::kErrorNotSupported);
    // The refusal names the folder, and nothing was made there to refuse.
    EXPECT_EQ(std::string(folder), std::string(made) + "/" + kUserStateFolderName + "/");
    HashKey key;
    EXPECT_FALSE(GetUserKey(&key, &error));
    EXPECT_TRUE(fs::is_empty(made));
    fs::remove_all(made);
}

TEST_F(UserStateTest, RelativeStateHomeIsIgnoredForTheHome) {
    ScopedVariable relative(kStateVariable, "relative/state");
    const std::string home = folder_.Join("home");
    fs::create_directory(home);
    // With the relative value passed over, HOME decides the place. Just the home folder itself
    // exists at this point.
    ScopedVariable homeVariable("HOME", home);
    char folder[kPathSize];
    std::uint32_t error = 0;
    ASSERT_TRUE(GetUserStateFolder(folder, &error)) << error;
    EXPECT_EQ(std::string(folder), home + "/.local/state/" + kUserStateFolderName + "/");
}

TEST_F(UserStateTest, KeyThroughALinkIsRefused) {
    char folder[kPathSize];
    std::uint32_t error = 0;
    ASSERT_TRUE(GetUserStateFolder(folder, &error));
    const std::string planted = folder_.Join("planted-key");
    ASSERT_TRUE(
        testsupport::WriteWholeFile(planted, std::string("MWPKey1\n") + std::string(16, 'p')));
    testsupport::MakeTheUsersAlone(planted);
    ASSERT_EQ(::symlink(planted.c_str(), KeyPath().c_str()), 0);
    HashKey key;
    EXPECT_FALSE(GetUserKey(&key, &error));
    EXPECT_EQ(error, os::kErrorAccessDenied);
}

TEST_F(UserStateTest, NoLinkOpenTakesOnlyTheFileItself) {
    const std::string file = folder_.Join("file");
    ASSERT_TRUE(testsupport::WriteWholeFile(file, "bytes"));
    const std::string link = folder_.Join("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string fifo = folder_.Join("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::uint32_t access = os::kAccessRead | os::kAccessWrite;
    os::FileHandle opened = os::OpenFile(file.c_str(), access, 0, os::kOpenExistingNoLink);
    ASSERT_NE(opened, os::kInvalidFile);
    os::CloseFile(opened);
    // A link, a fifo and a folder are all refused with the same error, so a caller cannot tell
    // from the code which of them was in the way.
    for (const std::string& refused : {link, fifo, folder_.Path()}) {
        EXPECT_EQ(os::OpenFile(refused.c_str(), access, 0, os::kOpenExistingNoLink),
                  os::kInvalidFile)
            << refused;
        EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied) << refused;
    }
    // A plain open still follows the link, as CreateFileA does.
    opened = os::OpenFile(link.c_str(), os::kAccessRead, 0, os::kOpenExisting);
    EXPECT_NE(opened, os::kInvalidFile);
    os::CloseFile(opened);
}
#endif

}  // namespace
