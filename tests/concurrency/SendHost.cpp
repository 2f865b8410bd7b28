// tests/concurrency/SendHost.cpp -- a host that sends one database and, if
// asked, stops inside one of its yields.
//
//     SendHost FILE [PAUSE_AT MARKER [RESUME]]
//
// It loads the plug-in beside it by name, as a sync host does, and calls
// PrepFileForSending on FILE. With PAUSE_AT n, the host's n-th yield makes
// the file MARKER and then never returns: the test that started it ends it
// there, while the library has handed control to the host. With RESUME, the
// yield returns once the file RESUME exists, and the send goes on: the test
// acts while the library waits on the host. The exit code is 0 for status
// 0, else 1 (2 when the plug-in cannot be loaded).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/Exports.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

#if defined(_WIN32)
void* LoadSend() {
    HMODULE module = LoadLibraryA("MorvatchWordPlugin.dll");
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, "PrepFileForSending"))
                             : nullptr;
}

bool PauseAt(std::uint32_t yield, const char* marker, const char* resume) {
    using PauseFn = void (*)(std::uint32_t, const char*, const char*);
    HMODULE sync = GetModuleHandleA("SYNC20.dll");
    PauseFn pause = sync != nullptr ? reinterpret_cast<PauseFn>(reinterpret_cast<void*>(
                                          GetProcAddress(sync, "Sync20StandInPauseAt")))
                                    : nullptr;
    if (pause == nullptr) return false;
    pause(yield, marker, resume);
    return true;
}
#else
std::uint32_t gYields = 0;
std::uint32_t gPauseAt = 0;
std::string gMarker;
std::string gResume;  // empty: never

void* LoadSend() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? std::size_t(n) : 0);
    path = path.substr(0, path.find_last_of('/') + 1) + "libMorvatchWordPlugin.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module != nullptr ? dlsym(module, "PrepFileForSending") : nullptr;
}

bool PauseAt(std::uint32_t yield, const char* marker, const char* resume) {
    gPauseAt = yield;
    gMarker = marker;
    gResume = resume;
    return true;
}
#endif

}  // namespace

#if !defined(_WIN32)
// The sync host's yield, as a host on Linux offers it to the plug-in.
extern "C" __attribute__((visibility("default"))) std::uint32_t SyncYieldCycles(std::uint32_t) {
    if (++gYields == gPauseAt) {
        if (std::FILE* marker = std::fopen(gMarker.c_str(), "wb")) std::fclose(marker);
        if (gResume.empty()) {
            for (;;) pause();  // until the process is ended
        }
        while (access(gResume.c_str(), F_OK) != 0) usleep(1000);
    }
    return 0;
}
#endif

int main(int argc, char** argv) {
    if (argc < 2 || argc == 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s FILE [PAUSE_AT MARKER [RESUME]]\n", argv[0]);
        return 2;
    }
    void* send = LoadSend();
    if (send == nullptr) {
        std::fprintf(stderr, "cannot load the plug-in\n");
        return 2;
    }
    if (argc >= 4 && !PauseAt(std::uint32_t(std::strtoul(argv[2], nullptr, 10)), argv[3],
                              argc == 5 ? argv[4] : "")) {
        std::fprintf(stderr, "the host's yield cannot pause\n");
        return 2;
    }
    const std::uint32_t status = reinterpret_cast<PrepFileForSendingFn>(send)(argv[1], 0, "");
    std::printf("0x%08X\n", unsigned(status));
    return status == 0 ? 0 : 1;
}
