// tests/support/InterruptedRuns.cpp -- the host's record and the stages of
// an interrupted send, shared by the journal and recovery suites.
#include "support/InterruptedRuns.h"

#include <cstdio>

namespace testsupport {

SendPrepInfo Titled(const char* title) {
    SendPrepInfo info = {};
    info.size = kSendPrepInfoSize;
    std::snprintf(info.title, sizeof info.title, "%s", title);
    info.flag = 1;
    return info;
}

std::vector<int> WritesAfterTheSeal(const std::vector<Call>& trace) {
    std::vector<int> stages;
    bool sealed = false;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == Call::FlushFileBuffers) sealed = true;
        if (sealed && trace[i] == Call::WriteFile) stages.push_back(int(i) + 1);
    }
    return stages;
}

}  // namespace testsupport
