// tests/unit/sweep_test.cpp -- every system call of a preparation, failed in turn.
//
// For each fixture, one PrepFileForSendingEx is run with its seam calls
// counted; then, for every k from 1 to that count, it is run again on a fresh
// copy with the k-th call failing the way that call fails on its own (an open
// or a create refused, a write to a full disk, an allocation refused, ...),
// and, where the k-th call is one that has other natural failures, again with
// those: a sharing violation for an open, a short read, a short write.
//
// After every run:
//   - the file is byte-identical to the original or to the fully prepared
//     result, never anything in between;
//   - a run that leaves the file unchanged when it should have been prepared
//     reports a non-zero status, and a failure status is the one the error
//     records hold or one of the library's own codes for what it detects
//     itself (no memory, a damaged database, a copy that came up short);
//   - since every call starts with the records cleared, a status from the
//     system is the failing call's own (the error it was given, or the
//     short-transfer status), never one a run before left;
//   - no temporary file is left;
//   - every memory object allocated through the seam was freed and every
//     handle opened or duplicated through it was closed.
//
// Divisions: the fixtures; the tracker of blocks and handles; one run; the
// sweep itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "error/HException.h"
#include "error/Status.h"
#include "file/ShortTransfer.h"
#include "plugin/Exports.h"
#include "support/CallOverride.h"
#include "support/FaultInjection.h"
#include "support/HardeningProperties.h"
#include "support/PalmDocBuilder.h"
#include "support/RchBuilder.h"
#include "support/SendFixture.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Call;
using testsupport::FaultPlan;

// ---------------------------------------------------------------------------
// The fixtures
// ---------------------------------------------------------------------------

struct Fixture {
    std::string name;
    Bytes bytes;
    SendPrepInfo info;
    // Does a preparation change it? (Not when it is prepared already.)
    bool changes = true;
    // Is it swept for double failures too? (One of each kind is enough.)
    bool doubleFailures = false;
};

SendPrepInfo Descriptor(const char* title, std::uint16_t flag) {
    SendPrepInfo info = {};
    info.size = kSendPrepInfoSize;
    std::snprintf(info.title, sizeof info.title, "%s", title);
    info.flag = flag;
    return info;
}

std::string Prose(std::size_t bytes, const std::string& headingMarker) {
    static const char* const kWords[] = {"the",    "mill", "stood", "by",  "a",     "river", "and",
                                         "nobody", "knew", "why",   "its", "wheel", "turned"};
    std::string text;
    std::size_t word = 0;
    int chapter = 0;
    while (text.size() < bytes) {
        if (!headingMarker.empty() && text.size() / 700 >= std::size_t(chapter)) {
            text += headingMarker + "Chapter " + std::to_string(++chapter) + "\n";
        }
        text += kWords[word++ % (sizeof kWords / sizeof kWords[0])];
        text += (word % 11 == 0) ? ".\n" : " ";
    }
    if (!headingMarker.empty()) text += "\n<" + headingMarker + ">\n";
    return text;
}

Fixture FreshPalmDoc() {
    return {"fresh PalmDOC",
            palmdoc::Build(palmdoc::BookOf(Prose(2500, ""), palmdoc::kCompressed, 1024)),
            Descriptor("", 0)};
}

Fixture BookmarkedPalmDoc() {
    return {"PalmDOC with bookmarks",
            palmdoc::Build(palmdoc::BookOf(Prose(3000, "##"), palmdoc::kCompressed, 1024)),
            Descriptor("", 0)};
}

Fixture PlainBookmarkedPalmDoc() {
    return {"uncompressed PalmDOC with bookmarks",
            palmdoc::Build(palmdoc::BookOf(Prose(1800, "@@"), palmdoc::kPlain, 1024)),
            Descriptor("", 0)};
}

// A database from a third-party writer (txt2pdbdoc), with a declared marker.
Fixture WrittenElsewhere() {
    return {
        "txt2pdbdoc database with bookmarks",
        testsupport::ReadFileBytes(std::string(MORVATCH_TEST_FIXTURES) + "/palmdoc/keepers.pdb"),
        Descriptor("", 0)};
}

Fixture TitledDocument() {
    rch::RchBuilder builder;
    builder.AppInfo(rch::AppInfoBlock(0x6E, 0x00, "Old block title", 0x8000))
        .AddRecord(rch::Record0("Old record title"))
        .AddRecord(rch::Pattern(300, 7));
    return {"RCH1 with an application-info block", builder.Build(),
            Descriptor("The host's title", 1)};
}

// ---------------------------------------------------------------------------
// The tracker of blocks and handles
// ---------------------------------------------------------------------------
//
// Installed under the fault plan, so it sees exactly the calls that reached
// the system: a refused allocation never gets here.

class Tracker {
public:
    Tracker() {
        active_ = this;
        os::Calls().GlobalAlloc = Alloc;
        os::Calls().GlobalReAlloc = ReAlloc;
        os::Calls().GlobalFree = Free;
        os::Calls().OpenFile = Open;
        os::Calls().CloseFile = Close;
        os::Calls().DuplicateFile = Duplicate;
    }
    ~Tracker() { active_ = nullptr; }  // calls_ puts the table back
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    std::size_t LiveBlocks() const { return blocks_.size(); }
    std::size_t OpenHandles() const { return handles_.size(); }

private:
    static os::MemHandle Alloc(std::uint32_t flags, std::size_t bytes) {
        os::MemHandle m = active_->calls_.Saved().GlobalAlloc(flags, bytes);
        if (m != nullptr) active_->blocks_.insert(m);
        return m;
    }
    static os::MemHandle ReAlloc(os::MemHandle m, std::size_t bytes, std::uint32_t flags) {
        os::MemHandle moved = active_->calls_.Saved().GlobalReAlloc(m, bytes, flags);
        if (moved != nullptr) {
            active_->blocks_.erase(m);
            active_->blocks_.insert(moved);
        }
        return moved;
    }
    static os::MemHandle Free(os::MemHandle m) {
        os::MemHandle left = active_->calls_.Saved().GlobalFree(m);
        if (left == nullptr) active_->blocks_.erase(m);
        return left;
    }
    static os::FileHandle Open(const char* path, std::uint32_t access, std::uint32_t share,
                               std::uint32_t disposition) {
        os::FileHandle f = active_->calls_.Saved().OpenFile(path, access, share, disposition);
        if (f != os::kInvalidFile) active_->handles_.insert(f);
        return f;
    }
    static bool Close(os::FileHandle f) {
        const bool closed = active_->calls_.Saved().CloseFile(f);
        if (closed) active_->handles_.erase(f);
        return closed;
    }
    static bool Duplicate(os::FileHandle f, os::FileHandle* dup) {
        const bool ok = active_->calls_.Saved().DuplicateFile(f, dup);
        if (ok) active_->handles_.insert(*dup);
        return ok;
    }

    static Tracker* active_;
    testsupport::CallOverride calls_;
    std::set<os::MemHandle> blocks_;
    std::set<os::FileHandle> handles_;
};
Tracker* Tracker::active_ = nullptr;

// ---------------------------------------------------------------------------
// One run
// ---------------------------------------------------------------------------

enum class Failure { Natural, Sharing, Short };

constexpr int kMaxBrokenPerFixture = 12;
constexpr int kDoubleStride = 3;

const char* FailureName(Failure failure) {
    switch (failure) {
        case Failure::Natural:
            return "natural error";
        case Failure::Sharing:
            return "sharing violation";
        case Failure::Short:
            return "short result";
    }
    return "?";
}

// The status a run reports when the failing call is what ended it: the
// error it was given, or for a transfer that came up short without one,
// the short-transfer status of its direction.
HStatus SystemStatusOf(Call kth, Failure failure) {
    switch (failure) {
        case Failure::Natural:
            return HERR_FROM_OS(testsupport::NaturalError(kth));
        case Failure::Sharing:
            return HERR_FROM_OS(os::kErrorSharingViolation);
        case Failure::Short:
            // The plan leaves a short write's natural error, and none for a read.
            return kth == Call::ReadFile ? HERR_FROM_OS(kShortReadError)
                                         : HERR_FROM_OS(testsupport::NaturalError(kth));
    }
    return 0;
}

class Sweep : public ::testing::Test {
protected:
    // The database lives in its own folder; the inner folder is the
    // library's temporary folder and must be empty after every run.
    testsupport::SendFixture send_;

    std::string DatabasePath() const { return send_.Database(); }

    HStatus Prepare(const Fixture& fixture) {
        EXPECT_TRUE(testsupport::WriteWholeFile(DatabasePath(), fixture.bytes));
        return PrepFileForSendingEx(DatabasePath().c_str(), &fixture.info);
    }

    // Checks one run; returns false (with the failure reported) when a
    // property broke. The sweep goes on, and prints the calls of the first
    // broken run of each fixture.
    // `systemStatus` is HERR_FROM_OS of the error the failing call was given,
    // or 0 where the run's status from the system is not pinned down.
    bool CheckRun(const Fixture& fixture, const Bytes& prepared, HStatus status,
                  const Tracker& tracker, const std::string& where, HStatus systemStatus = 0) {
        const Bytes after = testsupport::ReadFileBytes(DatabasePath());
        const bool original = after == fixture.bytes;
        const bool done = after == prepared;
        bool ok = true;
        if (!original && !done) {
            ADD_FAILURE() << where << ": the file is neither the original nor the prepared one ("
                          << after.size() << " bytes, status 0x" << std::hex << status << ")";
            ok = false;
        }
        if (original && !done && status == 0) {
            ADD_FAILURE() << where << ": the file was left unprepared and the status is 0";
            ok = false;
        }
        if (status != 0 && !properties::IsThisCallsOwnStatus(status)) {
            ADD_FAILURE() << where << ": status 0x" << std::hex << status
                          << " is none the error records hold (file 0x" << gFileError.Code()
                          << ", general 0x" << gError.Code() << ")";
            ok = false;
        }
        if (systemStatus != 0 && IsOsStatus(status) && status != systemStatus) {
            ADD_FAILURE() << where << ": status 0x" << std::hex << status
                          << " is not the failing call's error (0x" << systemStatus << ")";
            ok = false;
        }
        const std::vector<std::string> strays =
            testsupport::ListFolder(send_.TemporaryFolder().Path());
        if (!strays.empty()) {
            ADD_FAILURE() << where << ": temporary file left behind: " << strays.front();
            ok = false;
            for (const std::string& name : strays)
                std::remove(send_.TemporaryFolder().Join(name).c_str());
        }
        if (tracker.LiveBlocks() != 0) {
            ADD_FAILURE() << where << ": " << tracker.LiveBlocks() << " memory object(s) not freed";
            ok = false;
        }
        if (tracker.OpenHandles() != 0) {
            ADD_FAILURE() << where << ": " << tracker.OpenHandles() << " handle(s) left open";
            ok = false;
        }
        return ok;
    }

    static std::string HexText(HStatus status) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", unsigned(status));
        return text;
    }

    // The call after a failing one: whatever the failure left (a journal
    // beside the database, a file put back or not), it prepares the file and
    // leaves nothing but the prepared file behind.
    bool NextCallFinishes(const Fixture& fixture, const Bytes& prepared, const std::string& where) {
        const ::testing::AssertionResult finished =
            send_.SentAndOnlyThePreparedBookIsLeft(send_.Send(fixture.info), prepared);
        EXPECT_TRUE(finished)
            << where << ": the next call did not leave the prepared file alone in its folder";
        return bool(finished);
    }

    // Call k fails, and so does each later call j in turn (the undo's, the
    // clean-up's); after the next call the file is the prepared one. Only
    // failures after the journal is sealed have an undo to break; every
    // kDoubleStride-th of them is taken, which still meets every phase.
    int SweepDoubleFailures(const Fixture& fixture, const Bytes& prepared,
                            const std::vector<Call>& trace) {
        int firstFlush = 0;
        for (std::size_t i = 0; i < trace.size() && firstFlush == 0; ++i) {
            if (trace[i] == Call::FlushFileBuffers) firstFlush = int(i) + 1;
        }
        int points = 0;
        EXPECT_NE(firstFlush, 0) << fixture.name << ": no journal was sealed, so no undo to break";
        if (firstFlush == 0) return points;
        for (int k = firstFlush + 1; k <= int(trace.size()); k += kDoubleStride) {
            int callsAfter = 0;
            {
                FaultPlan plan;
                plan.FailAt(k);
                Prepare(fixture);
                callsAfter = plan.Count() - k;
            }
            NextCallFinishes(fixture, prepared, fixture.name);
            for (int j = k + 1; j <= k + callsAfter; ++j) {
                HStatus status = 0;
                {
                    FaultPlan plan;
                    plan.FailAt(k);
                    plan.FailAt(j);
                    status = Prepare(fixture);
                }
                // The file may be anything now, with the journal beside it.
                const std::string where = fixture.name + ", calls " + std::to_string(k) + " and " +
                                          std::to_string(j) + " (status 0x" + HexText(status) + ")";
                ++points;
                if (!NextCallFinishes(fixture, prepared, where)) return points;
            }
        }
        return points;
    }

    // The whole sweep over one fixture; returns the number of points run.
    int SweepFixture(const Fixture& fixture) {
        Bytes prepared;
        std::vector<Call> trace;
        {
            Tracker tracker;
            FaultPlan plan;
            const HStatus status = Prepare(fixture);
            EXPECT_EQ(0u, status) << fixture.name << ": the preparation without faults failed";
            prepared = testsupport::ReadFileBytes(DatabasePath());
            trace = plan.Trace();
            // Else every faulted run would leave "the prepared file" and pass.
            EXPECT_EQ(fixture.changes, prepared != fixture.bytes)
                << fixture.name
                << (fixture.changes ? ": the preparation changed nothing"
                                    : ": preparing it again changed it");
            if (!CheckRun(fixture, prepared, status, tracker, fixture.name + ", no fault"))
                return 0;
        }
        const int calls = int(trace.size());
        EXPECT_GT(calls, 0);

        int points = 0;
        int broken = 0;
        for (int k = 1; k <= calls; ++k) {
            for (Failure failure : {Failure::Natural, Failure::Sharing, Failure::Short}) {
                Tracker tracker;
                FaultPlan plan;
                const Call kth = trace[std::size_t(k) - 1];
                if (failure == Failure::Sharing && kth != Call::OpenFile) continue;
                if (failure == Failure::Short && kth != Call::ReadFile && kth != Call::WriteFile)
                    continue;
                switch (failure) {
                    case Failure::Natural:
                        plan.FailAt(k);
                        break;
                    case Failure::Sharing:
                        plan.FailAt(k, os::kErrorSharingViolation);
                        break;
                    case Failure::Short:
                        plan.ShortAt(k);
                        break;
                }
                const HStatus status = Prepare(fixture);
                const std::string where = fixture.name + ", call " + std::to_string(k) + " (" +
                                          testsupport::CallName(kth) + ", " + FailureName(failure) +
                                          ")";
                ++points;
                if (!CheckRun(fixture, prepared, status, tracker, where,
                              SystemStatusOf(kth, failure)) &&
                    ++broken == 1) {
                    std::printf("calls of the first broken run of %s:\n%s", fixture.name.c_str(),
                                plan.TraceText().c_str());
                }
                if (!NextCallFinishes(fixture, prepared, where)) ++broken;
                // Past a handful of broken points the rest only repeats them.
                if (broken >= kMaxBrokenPerFixture) return points;
            }
        }
        return fixture.doubleFailures ? points + SweepDoubleFailures(fixture, prepared, trace)
                                      : points;
    }
};

// ---------------------------------------------------------------------------
// The sweep itself
// ---------------------------------------------------------------------------

TEST_F(Sweep, EveryFailingCallLeavesTheFileWholeAndNothingBehind) {
    const std::vector<Fixture> fixtures = {FreshPalmDoc(), BookmarkedPalmDoc(),
                                           PlainBookmarkedPalmDoc(), WrittenElsewhere(),
                                           TitledDocument()};
    ASSERT_FALSE(fixtures[3].bytes.empty()) << "the txt2pdbdoc fixture is missing";
    // An already prepared database: the bookmarked one after one preparation.
    Fixture prepared = BookmarkedPalmDoc();
    prepared.name = "prepared PalmDOC";
    prepared.changes = false;
    {
        ASSERT_EQ(0u, Prepare(prepared));
        prepared.bytes = testsupport::ReadFileBytes(DatabasePath());
    }
    std::vector<Fixture> all = fixtures;
    all[1].doubleFailures = true;  // PalmDOC with bookmarks
    all[4].doubleFailures = true;  // RCH1
    all.push_back(prepared);

    int total = 0;
    for (const Fixture& fixture : all) {
        const int points = SweepFixture(fixture);
        std::printf("sweep: %-40s %4d failure points\n", fixture.name.c_str(), points);
        total += points;
    }
    std::printf("sweep: %d (fixture, call) points ran\n", total);
    RecordProperty("points", total);
}

}  // namespace
