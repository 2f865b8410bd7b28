// tests/unit/faultlayer_test.cpp -- the test layer that counts, fails and shortens calls.
//
// The fault plan (tests/support/FaultInjection.h) stands between the
// library and the seam in every failure test: it must count the calls it
// sees by name, fail the k-th with the call's own failure value and error,
// shorten a transfer, and put back the table it found. The yield counter
// counts the host's yields and passes them on. Both builds.
//   1. Counting and failing calls
//   2. Putting the table back
//   3. The yield counter
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "support/FaultInjection.h"
#include "support/PlatformFixture.h"
#include "support/TempFolder.h"

namespace {

using testsupport::Call;
using testsupport::FaultPlan;
using testsupport::kReadWrite;
using testsupport::kShareAll;
using testsupport::PlatformTest;
using testsupport::R;
using testsupport::ShRW;

// The seam's fixture: a fresh folder, and every handle opened closed again.
using FaultLayerTest = PlatformTest;

// ---------------------------------------------------------------------------
// 1. Counting and failing calls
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

TEST_F(FaultLayerTest, AFaultPlanCountsCallsByName) {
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
TEST_F(FaultLayerTest, TheJournalsCallsFailLikeAnyOther) {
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

TEST_F(FaultLayerTest, TheKthCallFailsWithItsNaturalFailure) {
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

TEST_F(FaultLayerTest, ShortReadsAndWritesReportFewerBytes) {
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

TEST_F(FaultLayerTest, RefusedAllocationsAndPositions) {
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

// ---------------------------------------------------------------------------
// 2. Putting the table back
// ---------------------------------------------------------------------------

TEST_F(FaultLayerTest, APlanPutsBackTheTableItFound) {
    // The TempFolder's redirection was in force before the plan and stays.
    const auto redirected = os::Calls().GetTempPath;
    ASSERT_NE(redirected, os::DefaultCalls().GetTempPath);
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
    EXPECT_EQ(std::memcmp(&os::Calls(), &expected, sizeof expected), 0);
}

// ---------------------------------------------------------------------------
// 3. The yield counter
// ---------------------------------------------------------------------------

TEST(FaultLayerYield, YieldsAreCountedAndPassedOn) {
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

TEST(FaultLayerYield, CounterRestoresTheEntry) {
    { testsupport::YieldCounter counter; }
    EXPECT_EQ(os::Calls().SyncYieldCycles, os::DefaultCalls().SyncYieldCycles);
}

}  // namespace
