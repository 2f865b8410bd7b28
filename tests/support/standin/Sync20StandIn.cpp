// A stand-in for the sync host's SYNC20.dll, for tests only: its
// SyncYieldCycles counts the calls, and tests read the count back. A test
// host can also ask it to stop inside one yield (as a host that hangs or is
// ended while it has control), after leaving a marker file: for good, or
// until a resume file appears.
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {
std::uint32_t gYieldCount = 0;
std::uint32_t gPauseAt = 0;  // 0: never
char gMarker[MAX_PATH] = {};
char gResume[MAX_PATH] = {};  // empty: never
}  // namespace

extern "C" std::uint32_t SyncYieldCycles(std::uint32_t count) {
    (void)count;
    ++gYieldCount;
    if (gPauseAt != 0 && gYieldCount == gPauseAt) {
        if (std::FILE* marker = std::fopen(gMarker, "wb")) std::fclose(marker);
        // Until the resume file appears, or the process is ended.
        while (gResume[0] == 0 || GetFileAttributesA(gResume) == INVALID_FILE_ATTRIBUTES) {
            Sleep(gResume[0] == 0 ? 1000 : 1);
        }
    }
    return 0;
}

extern "C" std::uint32_t Sync20StandInYieldCount() { return gYieldCount; }

extern "C" void Sync20StandInPauseAt(std::uint32_t yield, const char* marker, const char* resume) {
    gPauseAt = yield;
    std::snprintf(gMarker, sizeof gMarker, "%s", marker);
    std::snprintf(gResume, sizeof gResume, "%s", resume != nullptr ? resume : "");
}
