// tests/support/InterruptedRuns.h -- the sends the journal and recovery
// suites interrupt, the stages they interrupt them at, and the fixture both
// suites run on.
//
// Both suites send a kind of database (its bytes and the host's record of
// it), trace one clean send, and stop a run at each write after the
// journal's seal -- the moments a run can leave the book half written.
// InterruptedSendTest holds the send's folders (a SendFixture) and those
// steps, so that each suite says only what it checks after the stop.
#ifndef MORVATCH_TESTS_SUPPORT_INTERRUPTEDRUNS_H
#define MORVATCH_TESTS_SUPPORT_INTERRUPTEDRUNS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "journal/JournalRecovery.h"
#include "plugin/SendPrepInfo.h"
#include "support/FaultInjection.h"
#include "support/SendFixture.h"

namespace testsupport {

// A database to send: its name for messages, its bytes before any send,
// and what the host passes with it.
struct SendKind {
    const char* name;
    std::vector<std::uint8_t> original;
    SendPrepInfo info;
};

// The host's record asking for `title` and the title flag.
SendPrepInfo Titled(const char* title);

// A compressed PalmDOC book of chapters ("##Chapter n") of `words` said
// again and again, at least `size` bytes of text, declaring its marker at
// its end; sent without a title.
SendKind PalmDocKind(const char* words, std::size_t size);

// A titled database whose title block and record 0 both hold `title`,
// followed by `records` bytes of `pattern`; the host asks for another title.
SendKind TitledKind(const char* title, std::uint8_t pattern, std::size_t records);

// Every write after the journal's seal (the trace's first flush), as the
// 1-based numbers of the calls a FaultPlan can fail from.
std::vector<int> WritesAfterTheSeal(const std::vector<Call>& trace);

// A test whose database a send is stopped on, part way.
class InterruptedSendTest : public ::testing::Test {
protected:
    using Bytes = std::vector<std::uint8_t>;

    // The database in a folder of its own, and the library's temporary folder.
    SendFixture send_;

    std::string Database() const { return send_.Database(); }
    // The journal's place beside the database, and its n-th kept copy.
    std::string Beside() const;
    std::string Kept(int n) const;

    // One send of `kind`, of the database or under another spelling of it.
    HStatus Send(const SendKind& kind) const { return send_.Send(kind.info); }
    HStatus Send(const SendKind& kind, const std::string& path) const;

    // What the first send of `kind`'s original leaves.
    Bytes Prepared(const SendKind& kind) const;

    // The seam calls of one clean send of `kind`'s original.
    std::vector<Call> TraceOf(const SendKind& kind) const;

    // A run of `kind` on its original, under `path` (the database's own by
    // default), in which every call from the k-th on fails: it leaves its
    // journal and the book as far as it had got, as a killed run does.
    void Interrupt(const SendKind& kind, int k) const { Interrupt(kind, k, Database()); }
    void Interrupt(const SendKind& kind, int k, const std::string& path) const;

    // The names in the database's folder.
    std::vector<std::string> DatabaseFolder() const;

    // What an examination finds in the journal's place beside the database.
    JournalFinding FindingBeside() const;
};

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_INTERRUPTEDRUNS_H
