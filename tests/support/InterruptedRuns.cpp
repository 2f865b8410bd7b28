// tests/support/InterruptedRuns.cpp -- the kinds, the host's record, the
// stages and the fixture of an interrupted send, shared by the journal and
// recovery suites.
#include "support/InterruptedRuns.h"

#include <cstdio>

#include "journal/JournalPlaces.h"
#include "plugin/Exports.h"
#include "support/PalmDocBuilder.h"
#include "support/RchBuilder.h"
#include "support/TempFolder.h"
#include "toolkit/JournalLook.h"

namespace testsupport {

namespace {

// The title a host asks for on every titled kind: none of theirs.
constexpr char kHostsTitle[] = "The host's title";

}  // namespace

// Zeroes the whole record first, so fields not set here reach the library as 0. A title longer
// than the field is cut to fit and still ends in a NUL.
SendPrepInfo Titled(const char* title) {
    SendPrepInfo info = {};
    info.size = kSendPrepInfoSize;
    std::snprintf(info.title, sizeof info.title, "%s", title);
    info.flag = 1;
    return info;
}

SendKind PalmDocKind(const char* words, std::size_t size) {
    std::string text;
    // The size is tested only between chapters, so the text can run past it.
    for (int chapter = 1; text.size() < size; ++chapter) {
        // Words are added only while the length modulo 1500 is below 1400, so `words` must not be
        // empty. From 1400 bytes, chapters 2 to 9 (12 bytes each) reach 1496 with headings alone;
        // chapter 10 reaches 1509 and is filled again.
        text += "##Chapter " + std::to_string(chapter) + "\n";
        while (text.size() % 1500 < 1400) text += words;
    }
    text += "\n<##>\n";
    return {"PalmDOC", palmdoc::Build(palmdoc::BookOf(text, palmdoc::kCompressed, 1024)),
            Titled("")};
}

SendKind TitledKind(const char* title, std::uint8_t pattern, std::size_t records) {
    rch::RchBuilder builder;
    builder.AppInfo(rch::AppInfoBlock(0x6E, 0x00, title, 0x8000))
        .AddRecord(rch::Record0(title))
        .AddRecord(rch::Pattern(records, pattern));
    return {"RCH1", builder.Build(), Titled(kHostsTitle)};
}

// A trace of write, flush, write, write gives 3 and 4: the write before the first flush is left
// out, and later flushes change nothing.
std::vector<int> WritesAfterTheSeal(const std::vector<Call>& trace) {
    std::vector<int> stages;
    bool sealed = false;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == Call::FlushFileBuffers) sealed = true;
        if (sealed && trace[i] == Call::WriteFile) stages.push_back(int(i) + 1);
    }
    return stages;
}

std::string InterruptedSendTest::Beside() const { return Database() + kJournalSuffix; }

std::string InterruptedSendTest::Kept(int n) const {
    return Beside() + ".kept-" + std::to_string(n);
}

HStatus InterruptedSendTest::Send(const SendKind& kind, const std::string& path) const {
    return PrepFileForSendingEx(path.c_str(), &kind.info);
}

InterruptedSendTest::Bytes InterruptedSendTest::Prepared(const SendKind& kind) const {
    EXPECT_TRUE(WriteWholeFile(Database(), kind.original));
    EXPECT_EQ(Send(kind), 0u) << kind.name;
    return ReadFileBytes(Database());
}

std::vector<Call> InterruptedSendTest::TraceOf(const SendKind& kind) const {
    EXPECT_TRUE(WriteWholeFile(Database(), kind.original));
    // Made once the original is in place, as in Interrupt, so call numbers from this trace fit the
    // k given there.
    FaultPlan plan;
    EXPECT_EQ(Send(kind), 0u) << kind.name;
    return plan.Trace();
}

void InterruptedSendTest::Interrupt(const SendKind& kind, int k, const std::string& path) const {
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(WriteWholeFile(Database(), kind.original));
    FaultPlan plan;
    plan.FailFrom(k);
    // A k beyond the send's last call stops nothing, and this expectation then fails.
    EXPECT_NE(Send(kind, path), 0u) << kind.name << ", stopped at call " << k;
}

std::vector<std::string> InterruptedSendTest::DatabaseFolder() const {
    return ListFolder(send_.DatabaseFolder().Path());
}

JournalFinding InterruptedSendTest::FindingBeside() const {
    JournalLook looks[kJournalPlaces];
    LookForJournals(Database().c_str(), looks);
    return looks[0].finding;
}

}  // namespace testsupport
