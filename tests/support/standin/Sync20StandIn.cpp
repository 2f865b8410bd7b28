// A stand-in for the sync host's SYNC20.dll, for tests only: its
// SyncYieldCycles counts the calls, and tests read the count back. A test
// host can also ask it to stop for good inside one yield (as a host that
// hangs or is ended while it has control), after leaving a marker file.
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {
std::uint32_t gYieldCount = 0;
std::uint32_t gPauseAt = 0;  // 0: never
char gMarker[MAX_PATH] = {};
}

extern "C" std::uint32_t SyncYieldCycles(std::uint32_t count) {
    (void)count;
    ++gYieldCount;
    if (gPauseAt != 0 && gYieldCount == gPauseAt) {
        if (std::FILE* marker = std::fopen(gMarker, "wb")) std::fclose(marker);
        for (;;) Sleep(1000);  // until the process is ended
    }
    return 0;
}

extern "C" std::uint32_t Sync20StandInYieldCount() { return gYieldCount; }

extern "C" void Sync20StandInPauseAt(std::uint32_t yield, const char* marker) {
    gPauseAt = yield;
    std::snprintf(gMarker, sizeof gMarker, "%s", marker);
}
