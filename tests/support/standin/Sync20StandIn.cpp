// A stand-in for the sync host's SYNC20.dll, for tests only: its
// SyncYieldCycles counts the calls, and tests read the count back.
#include <cstdint>

namespace {
std::uint32_t gYieldCount = 0;
}

extern "C" std::uint32_t SyncYieldCycles(std::uint32_t count) {
    (void)count;
    ++gYieldCount;
    return 0;
}

extern "C" std::uint32_t Sync20StandInYieldCount() { return gYieldCount; }
