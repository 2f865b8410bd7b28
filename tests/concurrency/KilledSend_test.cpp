// tests/concurrency/KilledSend_test.cpp -- a send whose process is ended
// part-way, then the next send.
//
// A host process (SendHost) sends a book of a few MB and is killed --
// SIGKILL natively, TerminateProcess under Wine -- at moments spread over
// the whole preparation, and in further rounds while the library has
// handed control to the host in one of its yields. Nothing of the killed
// process runs after that: no undo, no clean-up. The next send (in this
// process) must return 0, leave exactly the prepared book, and leave
// nothing else beside it or in the temporary folder.
//
// A send that is not killed but waits in a yield, its journal written, is a
// live preparation: a send of the same path from this process meanwhile gets
// the sharing violation and touches neither the book nor that journal, and
// the host's send then finishes as if nothing had happened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Processes.h"
#include "journal/JournalPlaces.h"
#include "platform/os.h"
#include "plugin/Exports.h"
#include "support/FaultInjection.h"
#include "support/PalmDocBuilder.h"
#include "support/SendFixture.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using testsupport::TempFolder;

#if defined(_WIN32)
// Every process under Wine costs a start-up of seconds.
constexpr int kKillRounds = 12;
constexpr int kYieldRounds = 4;
#else
constexpr int kKillRounds = 30;
constexpr int kYieldRounds = 5;
#endif

// Stored uncompressed, so that building it stays quick; a few MB, so that
// a preparation lasts long enough to be stopped anywhere.
constexpr std::size_t kBookBytes = 3000000;

// How long to wait for a child to get to where it is killed.
constexpr long long kPatienceMicroseconds = 60LL * 1000 * 1000;
constexpr long long kPollMicroseconds = 200;

Bytes Book() {
    std::string text;
    int chapter = 0;
    static const char* const kWords[] = {"lamp", "and",   "the",   "keeper", "watched", "ships",
                                         "pass", "every", "night", "from",   "his",     "tower"};
    for (std::size_t word = 0; text.size() < kBookBytes; ++word) {
        if (text.size() / 13000 >= std::size_t(chapter))
            text += "##Chapter " + std::to_string(++chapter) + "\n";
        text += kWords[word % (sizeof kWords / sizeof kWords[0])];
        text += (word % 13 == 12) ? ".\n" : " ";
    }
    text += "\n<##>\n";
    return palmdoc::Build(palmdoc::BookOf(text, palmdoc::kPlain));
}

long long MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

class KilledSend : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = concurrency::ProgramFolder() + concurrency::ExecutableName("SendHost");
        ASSERT_TRUE(testsupport::FileExists(host_)) << host_;
        original_ = Book();
        ASSERT_TRUE(testsupport::WriteWholeFile(Database(), original_));
        testsupport::YieldCounter yields;
        ASSERT_EQ(PrepFileForSending(Database().c_str(), 0, ""), 0u);
        yields_ = int(yields.Count());
        prepared_ = testsupport::ReadFileBytes(Database());
        ASSERT_NE(prepared_, original_);
    }

    std::string Database() const { return send_.Database(); }
    std::string Journal() const { return Database() + kJournalSuffix; }
    std::string Marker() const { return outputFolder_.Join("yielded"); }
    std::string Resume() const { return outputFolder_.Join("resume"); }

    concurrency::Started Start(const std::vector<std::string>& extra) {
        EXPECT_TRUE(testsupport::WriteWholeFile(Database(), original_));
        std::vector<std::string> args = {Database()};
        args.insert(args.end(), extra.begin(), extra.end());
        return concurrency::Start(host_, args, outputFolder_.Join("host.txt"),
                                  send_.TemporaryFolder().Path());
    }

    // Waits until `path` exists; false after kPatienceMicroseconds.
    static bool AwaitFile(const std::string& path) {
        const Clock::time_point start = Clock::now();
        while (!testsupport::FileExists(path)) {
            if (MicrosecondsSince(start) > kPatienceMicroseconds) return false;
            concurrency::Pause(kPollMicroseconds);
        }
        return true;
    }

    // Waits until the journal holds its first write, the one that names the
    // run's scratch files: a run ended before that leaves its empty text
    // scratch file behind, the one moment the journal cannot cover (and under
    // Wine that moment is long enough for a kill to land in it).
    void AwaitJournalWritten() const {
        const Clock::time_point start = Clock::now();
        while (testsupport::FileSize(Journal()) <= 0) {
            if (MicrosecondsSince(start) > kPatienceMicroseconds) return;
            concurrency::Pause(kPollMicroseconds);
        }
    }

    // The send after the killed one.
    void ExpectNextSendFinishes(const std::string& where) {
        EXPECT_TRUE(
            send_.SentAndOnlyThePreparedBookIsLeft(send_.SendWithoutDescriptor(), prepared_))
            << where;
    }

    // The prepared book, alone in its folder, and nothing in the temporary one.
    void ExpectOnlyThePreparedBook(const std::string& where) {
        EXPECT_TRUE(send_.OnlyThePreparedBookIsLeft(prepared_)) << where;
    }

    TempFolder outputFolder_;
    // The database's folder and the library's temporary folder, here and in
    // the child; made after outputFolder_, so that the temporary one is the
    // innermost.
    testsupport::SendFixture send_;
    std::string host_;
    Bytes original_;
    Bytes prepared_;
    int yields_ = 0;
};

TEST_F(KilledSend, AtAnyMomentOfThePreparation) {
    // How long the preparation runs once its journal is there.
    long long runMicroseconds = 0;
    {
        concurrency::Started child = Start({});
        ASSERT_TRUE(child.ok);
        ASSERT_TRUE(AwaitFile(Journal()));
        const Clock::time_point begun = Clock::now();
        EXPECT_EQ(concurrency::Wait(child), 0);
        runMicroseconds = MicrosecondsSince(begun);
        std::printf("killedsend: a whole preparation takes %lld us once its journal is there\n",
                    runMicroseconds);
        ExpectNextSendFinishes("a send that was not killed");
    }
    for (int round = 0; round < kKillRounds; ++round) {
        // Moments spread evenly over the run, a little past its end too.
        const long long delay = runMicroseconds * (2 * round + 1) * 11 / (20 * kKillRounds);
        const std::string where = "killed " + std::to_string(delay) + " us into a run of " +
                                  std::to_string(runMicroseconds) + " us";
        concurrency::Started child = Start({});
        ASSERT_TRUE(child.ok) << where;
        AwaitJournalWritten();
        concurrency::Pause(delay);
        concurrency::Kill(child);
        concurrency::Wait(child);
        ExpectNextSendFinishes(where);
    }
}

TEST_F(KilledSend, WhileTheLibraryHasYieldedToTheHost) {
    ASSERT_GT(yields_, 2);
    for (int round = 0; round < kYieldRounds; ++round) {
        // The first yield, the last, and others spread between them.
        const int yield = 1 + (yields_ - 1) * round / (kYieldRounds - 1);
        const std::string where =
            "killed in yield " + std::to_string(yield) + " of " + std::to_string(yields_);
        std::remove(Marker().c_str());
        concurrency::Started child = Start({std::to_string(yield), Marker()});
        ASSERT_TRUE(child.ok) << where;
        EXPECT_TRUE(AwaitFile(Marker())) << where << ": the host never got there";
        concurrency::Kill(child);
        concurrency::Wait(child);
        ExpectNextSendFinishes(where);
    }
}

// What a directory entry tells of a file without opening it: a file that
// another process holds without sharing can still be looked at this way.
struct Glance {
    bool found = false;
    std::uint32_t sizeLow = 0;
    std::uint32_t sizeHigh = 0;
    os::FileTime written = {};

    static Glance Of(const std::string& path) {
        Glance glance;
        os::DirEntry entry = {};
        glance.found = os::FindEntry(path.c_str(), &entry);
        glance.sizeLow = entry.sizeLow;
        glance.sizeHigh = entry.sizeHigh;
        glance.written = entry.lastWriteTime;
        return glance;
    }
    bool operator==(const Glance& o) const {
        return found == o.found && sizeLow == o.sizeLow && sizeHigh == o.sizeHigh &&
               written.low == o.written.low && written.high == o.written.high;
    }
};

TEST_F(KilledSend, ASecondSendLeavesTheJournalOfALiveOneInAnotherProcessAlone) {
    ASSERT_GT(yields_, 2);
    // The last yield comes once the text pass has put the whole original
    // into the journal, before the rewrite is sealed.
    const int yield = yields_;
    std::remove(Marker().c_str());
    std::remove(Resume().c_str());
    concurrency::Started host = Start({std::to_string(yield), Marker(), Resume()});
    ASSERT_TRUE(host.ok);
    if (!AwaitFile(Marker())) {
        concurrency::Kill(host);
        concurrency::Wait(host);
        FAIL() << "the host never got to yield " << yield;
    }
    const Glance journal = Glance::Of(Journal());
    const Glance book = Glance::Of(Database());
    EXPECT_TRUE(journal.found && journal.sizeLow > original_.size())
        << "the live send has no whole journal to protect";
#if !defined(_WIN32)
    // Only Windows keeps other processes from reading what the host holds.
    const Bytes journalBytes = testsupport::ReadFileBytes(Journal());
#endif

    EXPECT_EQ(PrepFileForSending(Database().c_str(), 0, ""),
              HERR_FROM_OS(os::kErrorSharingViolation));
    EXPECT_TRUE(Glance::Of(Journal()) == journal) << "the second send changed the journal";
    EXPECT_TRUE(Glance::Of(Database()) == book) << "the second send changed the book";
#if !defined(_WIN32)
    EXPECT_TRUE(testsupport::ReadFileBytes(Journal()) == journalBytes);
    EXPECT_TRUE(testsupport::ReadFileBytes(Database()) == original_);
#endif

    EXPECT_TRUE(testsupport::WriteWholeFile(Resume(), std::string()));
    EXPECT_EQ(concurrency::Wait(host), 0) << "the host's send did not finish with status 0";
    ExpectOnlyThePreparedBook("after the host's send");
}

}  // namespace
