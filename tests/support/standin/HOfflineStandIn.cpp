// A stand-in for the outside offline probe module, for tests only: its
// IsFileOffLine answers whatever a test set, counts its calls and keeps the
// last path it was asked about. Built as HOFFLINE.DLL on win32 (the export
// named "_IsFileOffLine@4", stdcall, through HOfflineStandIn.def) and as
// libhoffline.so elsewhere (the export named "IsFileOffLine"). Never
// packaged.
#include <cstdint>
#include <cstring>

#include "platform/os.h"

#if defined(_WIN32)
#define HOFFLINE_EXPORT
#else
#define HOFFLINE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr std::size_t kLastPathSize = 260;

std::uint32_t gAnswer = 0;
std::uint32_t gCalls = 0;
char gLastPath[kLastPathSize] = {};

}  // namespace

extern "C" HOFFLINE_EXPORT std::uint32_t OS_STDCALL IsFileOffLine(const char* path) {
    ++gCalls;
    gLastPath[0] = '\0';
    if (path != nullptr) {
        std::strncpy(gLastPath, path, kLastPathSize - 1);
        gLastPath[kLastPathSize - 1] = '\0';
    }
    return gAnswer;
}

extern "C" HOFFLINE_EXPORT void HOfflineStandInSetAnswer(std::uint32_t answer) { gAnswer = answer; }

extern "C" HOFFLINE_EXPORT std::uint32_t HOfflineStandInCallCount() { return gCalls; }

extern "C" HOFFLINE_EXPORT const char* HOfflineStandInLastPath() { return gLastPath; }
