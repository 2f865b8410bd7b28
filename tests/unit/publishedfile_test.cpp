// tests/unit/publishedfile_test.cpp -- the one durable write: a file written
// whole under a name of its own, flushed, renamed into place, its folder
// flushed.
//
//   - a file already under the name is refused, replaced in one step (no
//     deletion ever: the name holds the old file until the new one has it),
//     or left for the caller to take, as the rules say;
//   - a failure at each call is raised, and leaves the old file whole and
//     no scratch file; once the rename is done a failed folder flush is
//     still raised, with the new file in place;
//   - a scratch name found taken is passed over;
//   - the seam's replacing move replaces no file that is open, on both
//     builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/PublishedFile.h"
#include "platform/os.h"
#include "support/FaultInjection.h"
#include "support/TempFolder.h"

namespace {

using testsupport::Call;
using testsupport::FaultPlan;

const std::string kOld = "the old file, whole\n";
const std::string kNew = "the new file, written whole under a name of its own\n";

class PublishedFileTest : public ::testing::Test {
protected:
    testsupport::TempFolder folder_;

    std::string Destination() const { return folder_.Join("book.pdb"); }
    std::vector<std::string> Names() const { return testsupport::ListFolder(folder_.Path()); }

    // Writes kNew to Destination() under `rules`; the status raised, or 0.
    // *placed says what Publish answered.
    HStatus PublishNew(const PublishRules& rules, bool* placed = nullptr) {
        ClearErrorRecords();
        try {
            PublishedFile file;
            file.Claim(Destination().c_str(), rules);
            file.Write(kNew.data(), std::uint32_t(kNew.size()));
            const bool answer = file.Publish();
            if (placed != nullptr) *placed = answer;
            return 0;
        } catch (HException* record) {
            return CaughtStatus(record);
        }
    }
};

PublishRules When(WhenTaken whenTaken) {
    PublishRules rules;
    rules.whenTaken = whenTaken;
    return rules;
}

TEST_F(PublishedFileTest, AFileUnderTheNameIsRefusedReplacedInOneStepOrLeftAsTheRulesSay) {
    struct Case {
        const char* what;
        WhenTaken whenTaken;
        HStatus status;
        bool placed;
        const std::string* after;
    };
    const Case cases[] = {
        {"refused", WhenTaken::Refuse, HERR_FROM_OS(80), false, &kOld},
        {"replaced", WhenTaken::Replace, 0, true, &kNew},
        {"theirs taken", WhenTaken::TakeTheirs, 0, false, &kOld},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::WriteWholeFile(Destination(), kOld));
        bool placed = false;
        int deletes = 0;
        int replacingMoves = 0;
        HStatus status = 0;
        {
            FaultPlan plan;
            status = PublishNew(When(c.whenTaken), &placed);
            deletes = plan.Count(Call::DeleteFile);
            replacingMoves = plan.Count(Call::MoveFileReplacing);
        }
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(placed, c.placed) << c.what;
        EXPECT_EQ(testsupport::ReadWholeFile(Destination()), *c.after) << c.what;
        EXPECT_EQ(Names(), std::vector<std::string>{"book.pdb"}) << c.what;
        if (c.whenTaken == WhenTaken::Replace) {
            EXPECT_EQ(deletes, 0) << c.what << ": the old file was deleted";
            EXPECT_EQ(replacingMoves, 1) << c.what;
        }
    }
}

// A file that comes under the name after the claim meets the same rules at
// the rename.
TEST_F(PublishedFileTest, AFileThatComesUnderTheNameMeanwhileMeetsTheRulesAtTheRename) {
    for (WhenTaken whenTaken : {WhenTaken::Refuse, WhenTaken::TakeTheirs}) {
        std::remove(Destination().c_str());
        bool placed = true;
        HStatus status = 0;
        {
            FaultPlan plan;
            plan.BeforeCallAt(Call::MoveFile, 1, [&] {
                ASSERT_TRUE(testsupport::WriteWholeFile(Destination(), kOld));
            });
            status = PublishNew(When(whenTaken), &placed);
        }
        EXPECT_EQ(status, whenTaken == WhenTaken::Refuse ? HERR_FROM_OS(183) : 0u);
        if (whenTaken == WhenTaken::TakeTheirs) {
            EXPECT_FALSE(placed);
        }
        EXPECT_EQ(testsupport::ReadWholeFile(Destination()), kOld);
        EXPECT_EQ(Names(), std::vector<std::string>{"book.pdb"});
    }
}

TEST_F(PublishedFileTest, AFailureAtEachCallIsRaisedAndLeavesTheOldFileWhole) {
    struct Case {
        const char* what;
        Call call;
        std::uint32_t error;
        bool newInPlace;
    };
    const Case cases[] = {
        {"the scratch file's creation", Call::OpenFile, os::kErrorAccessDenied, false},
        {"the write", Call::WriteFile, os::kErrorDiskFull, false},
        {"the flush", Call::FlushFileBuffers, os::kErrorIoDevice, false},
        {"the rename", Call::MoveFileReplacing, os::kErrorAccessDenied, false},
        {"the folder's flush", Call::FlushFolder, os::kErrorIoDevice, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::WriteWholeFile(Destination(), kOld));
        HStatus status = 0;
        {
            FaultPlan plan;
            plan.FailCallAt(c.call, 1, c.error);
            status = PublishNew(When(WhenTaken::Replace));
            EXPECT_TRUE(plan.Fired()) << c.what;
        }
        EXPECT_EQ(status, HERR_FROM_OS(c.error)) << c.what;
        EXPECT_EQ(testsupport::ReadWholeFile(Destination()), c.newInPlace ? kNew : kOld) << c.what;
        EXPECT_EQ(Names(), std::vector<std::string>{"book.pdb"}) << c.what;
    }
}

TEST_F(PublishedFileTest, AScratchNameFoundTakenIsPassedOver) {
    const std::string taken = Destination() + kPublishedScratchSuffix;
    ASSERT_TRUE(testsupport::WriteWholeFile(taken, "somebody's"));
    EXPECT_EQ(PublishNew(When(WhenTaken::Refuse)), 0u);
    EXPECT_EQ(testsupport::ReadWholeFile(Destination()), kNew);
    EXPECT_EQ(testsupport::ReadWholeFile(taken), "somebody's");
    EXPECT_EQ(Names(), (std::vector<std::string>{"book.pdb", "book.pdb.part"}));
}

TEST_F(PublishedFileTest, TheReplacingMoveReplacesNoOpenFile) {
    const std::string source = folder_.Join("new");
    ASSERT_TRUE(testsupport::WriteWholeFile(source, kNew));
    ASSERT_TRUE(testsupport::WriteWholeFile(Destination(), kOld));
    const os::FileHandle held =
        os::OpenFile(Destination().c_str(), os::kAccessRead, os::kShareRead, os::kOpenExisting);
    ASSERT_NE(held, os::kInvalidFile);
    EXPECT_FALSE(os::MoveFileReplacing(source.c_str(), Destination().c_str()));
    os::CloseFile(held);
    EXPECT_EQ(testsupport::ReadWholeFile(Destination()), kOld);
    EXPECT_TRUE(os::MoveFileReplacing(source.c_str(), Destination().c_str()));
    EXPECT_EQ(testsupport::ReadWholeFile(Destination()), kNew);
    EXPECT_EQ(Names(), std::vector<std::string>{"book.pdb"});
}

}  // namespace
