// tests/unit/powercut_test.cpp -- a power cut at every call of a preparation.
//
// For each seam call k of one preparation, a run is stopped there (every
// call from k on fails, as on a machine that has lost its power) and its
// files are left as the power cut would leave them (support/PowerCut.h):
// every write not yet flushed is lost -- or, in the second variant, only the
// writes after some earlier point -- and a file made and not yet flushed
// into its folder may be gone. The next call then runs on what survived and
// must leave the prepared file, and nothing else, behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/Status.h"
#include "plugin/Exports.h"
#include "support/FaultInjection.h"
#include "support/InterruptedRuns.h"
#include "support/PalmDocBuilder.h"
#include "support/PowerCut.h"
#include "support/SendFixture.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::FaultPlan;
using testsupport::PowerCut;

using Kind = testsupport::SendKind;

Kind PalmDocKind() {
    std::string text = "Intro.\n@@One\n";
    while (text.size() < 2400) text += "a few words of a tale. ";
    text += "\n@@Two\nthe end.\n<@@>\n";
    return {"PalmDOC", palmdoc::Build(palmdoc::BookOf(text, palmdoc::kCompressed, 1024)), {}};
}

Kind TitledKind() { return testsupport::TitledKind("Harbour notes", 3, 200); }

// Which of the pending writes survive the cut.
enum class Survivors { None, Half, AllButLast };

const char* SurvivorsName(Survivors survivors) {
    switch (survivors) {
        case Survivors::None:
            return "every unflushed write lost";
        case Survivors::Half:
            return "the later half of them lost";
        case Survivors::AllButLast:
            return "only the last one lost";
    }
    return "?";
}

class PowerCutTest : public ::testing::Test {
protected:
    testsupport::SendFixture send_;

    std::string Database() const { return send_.Database(); }
    HStatus Send(const Kind& kind) { return send_.Send(kind.info); }

    // Runs cut where unflushed writes were there to lose.
    int cutsThatLostWrites_ = 0;

    // One run cut at call k; answers whether the run reached call k at all.
    bool CutAt(const Kind& kind, int k, Survivors survivors) {
        EXPECT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
        PowerCut cut;
        bool reached = false;
        {
            FaultPlan plan;
            plan.FailFrom(k);
            Send(kind);
            reached = plan.Fired();
        }
        const std::size_t pending = cut.PendingWrites();
        if (reached && pending > 0) ++cutsThatLostWrites_;
        switch (survivors) {
            case Survivors::None:
                cut.Cut(PowerCut::kLoseAllPending);
                break;
            case Survivors::Half:
                cut.Cut(pending / 2);
                break;
            case Survivors::AllButLast:
                cut.Cut(pending > 0 ? pending - 1 : 0);
                break;
        }
        return reached;
    }
};

TEST_F(PowerCutTest, AfterACutAtAnyCallTheNextCallLeavesThePreparedFile) {
    for (const Kind& kind : {PalmDocKind(), TitledKind()}) {
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), kind.original));
        int calls = 0;
        {
            FaultPlan plan;
            ASSERT_EQ(Send(kind), 0u) << kind.name;
            calls = plan.Count();
        }
        const Bytes prepared = testsupport::ReadFileBytes(Database());
        ASSERT_NE(prepared, kind.original) << kind.name;

        cutsThatLostWrites_ = 0;
        int broken = 0;
        for (int k = 1; k <= calls && broken < 5; ++k) {
            for (Survivors survivors : {Survivors::None, Survivors::Half, Survivors::AllButLast}) {
                const std::string where = std::string(kind.name) + ", cut at call " +
                                          std::to_string(k) + ", " + SurvivorsName(survivors);
                if (!CutAt(kind, k, survivors)) continue;
                const ::testing::AssertionResult finished =
                    send_.SentAndOnlyThePreparedBookIsLeft(Send(kind), prepared);
                EXPECT_TRUE(finished)
                    << where << ": the next call did not leave the prepared file alone";
                if (!finished) {
                    ++broken;
                    send_.ClearStrays();
                }
            }
        }
        EXPECT_GT(cutsThatLostWrites_, 0) << kind.name << ": no cut lost a write";
    }
}

}  // namespace
