// A module planted where a program must never load one from: the current
// folder, a folder on PATH or LD_LIBRARY_PATH. For tests only. Loading it
// runs its start-up code, which leaves a marker file beside it (its own
// path with ".loaded" added); the test then knows it ran, whatever became
// of the load afterwards. On win32 it is built as SYNC20.dll and exports
// SyncYieldCycles, so that a loader that took it would have what the
// plug-in imports; on POSIX it is built as the plug-in's file name.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void LeaveMarker(const std::string& ownPath) {
    if (ownPath.empty()) return;
    if (std::FILE* marker = std::fopen((ownPath + ".loaded").c_str(), "wb")) std::fclose(marker);
}

}  // namespace

#if defined(_WIN32)

extern "C" std::uint32_t SyncYieldCycles(std::uint32_t count) { return count * 0; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(self, path, sizeof path);
        LeaveMarker(n > 0 && n < sizeof path ? std::string(path, n) : std::string());
    }
    return TRUE;
}

#else

__attribute__((constructor)) void PlantedModuleLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PlantedModuleLoaded), &info) != 0 && info.dli_fname)
        LeaveMarker(info.dli_fname);
}

#endif
