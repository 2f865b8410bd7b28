// tests/support/standin/HOfflineLoader.cpp -- loads the stand-in offline
// probe module into a test process (see HOfflineLoader.h).
//
// On win32 the module is found by name next to the test program (both are
// built into the same folder); elsewhere by the full path the build gives in
// HOFFLINE_STANDIN_PATH.
#include "HOfflineLoader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hoffline {
namespace {

#if defined(_WIN32)
constexpr char kModuleName[] = "HOFFLINE.DLL";
#else
constexpr char kModuleName[] = HOFFLINE_STANDIN_PATH;
#endif

using SetAnswerFn = void (*)(std::uint32_t);
using CallCountFn = std::uint32_t (*)();
using LastPathFn = const char* (*)();

SetAnswerFn gSetAnswer = nullptr;
CallCountFn gCallCount = nullptr;
LastPathFn gLastPath = nullptr;

void* LookUp(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

}  // namespace

bool IsLoaded() {
#if defined(_WIN32)
    return GetModuleHandleA(kModuleName) != nullptr;
#else
    void* module = dlopen(kModuleName, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return false;
    dlclose(module);
    return true;
#endif
}

bool Load() {
    if (gSetAnswer != nullptr && gCallCount != nullptr && gLastPath != nullptr) return true;
#if defined(_WIN32)
    void* module = reinterpret_cast<void*>(LoadLibraryA(kModuleName));
#else
    void* module = dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
#endif
    if (module == nullptr) return false;
    gSetAnswer = reinterpret_cast<SetAnswerFn>(LookUp(module, "HOfflineStandInSetAnswer"));
    gCallCount = reinterpret_cast<CallCountFn>(LookUp(module, "HOfflineStandInCallCount"));
    gLastPath = reinterpret_cast<LastPathFn>(LookUp(module, "HOfflineStandInLastPath"));
    return gSetAnswer != nullptr && gCallCount != nullptr && gLastPath != nullptr;
}

void SetAnswer(std::uint32_t answer) {
    if (gSetAnswer != nullptr) gSetAnswer(answer);
}

std::uint32_t CallCount() { return gCallCount != nullptr ? gCallCount() : 0; }

const char* LastPath() { return gLastPath != nullptr ? gLastPath() : ""; }

}  // namespace hoffline
