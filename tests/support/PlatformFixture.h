// tests/support/PlatformFixture.h -- the fixture of the seam's own tests.
//
// The seam's tests (platform_test on both builds, platform_posix_test for
// the POSIX backend's own rules, faultlayer_test for the fault layer) open
// handles straight through os::, make files in a fresh folder, and must
// close every handle they opened whatever assertion fails: PlatformTest
// does both. The short names of access and sharing bits keep their tables
// of cases readable.
#ifndef MORVATCH_TESTS_SUPPORT_PLATFORMFIXTURE_H
#define MORVATCH_TESTS_SUPPORT_PLATFORMFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/TempFolder.h"

namespace testsupport {

constexpr std::uint32_t kReadWrite = os::kAccessRead | os::kAccessWrite;
constexpr std::uint32_t kShareAll = os::kShareRead | os::kShareWrite;

constexpr std::uint32_t R = os::kAccessRead;
constexpr std::uint32_t W = os::kAccessWrite;
constexpr std::uint32_t RW = kReadWrite;
constexpr std::uint32_t ShR = os::kShareRead;
constexpr std::uint32_t ShW = os::kShareWrite;
constexpr std::uint32_t ShRW = kShareAll;

// One open's access and sharing.
struct Opening {
    std::uint32_t access;
    std::uint32_t share;
};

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
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        return path;
    }

    TempFolder folder_;
    std::vector<os::FileHandle> open_;
};

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_PLATFORMFIXTURE_H
