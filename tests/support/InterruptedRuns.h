// tests/support/InterruptedRuns.h -- the sends the journal and recovery
// suites interrupt, and the stages they interrupt them at.
//
// Both suites send a kind of database (its bytes and the host's record of
// it), trace one clean send, and stop a run at each write after the
// journal's seal -- the moments a run can leave the book half written.
#ifndef MORVATCH_TESTS_SUPPORT_INTERRUPTEDRUNS_H
#define MORVATCH_TESTS_SUPPORT_INTERRUPTEDRUNS_H

#include <cstdint>
#include <vector>

#include "plugin/SendPrepInfo.h"
#include "support/FaultInjection.h"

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

// Every write after the journal's seal (the trace's first flush), as the
// 1-based numbers of the calls a FaultPlan can fail from.
std::vector<int> WritesAfterTheSeal(const std::vector<Call>& trace);

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_INTERRUPTEDRUNS_H
