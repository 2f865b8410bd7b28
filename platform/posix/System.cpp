// platform/posix/System.cpp -- the rest of the POSIX backend, and its table.
//
// Divisions:
//   1. Drives and code pages
//   2. Modules already loaded (dlopen with RTLD_NOLOAD, dlsym)
//   3. The sync host's yield
//   4. The table of default calls
#include <dlfcn.h>

#include <cerrno>

#include "platform/Backend.h"
#include "platform/posix/PosixInternal.h"

namespace os {
namespace posix {

// ---------------------------------------------------------------------------
// 1. Drives and code pages
// ---------------------------------------------------------------------------

// POSIX has no drive roots: a path here is never on a removable, network or
// CD-ROM drive in the Windows sense, and "C:\\" names no root either.
std::uint32_t GetDriveTypeImpl(const char* root) {
    (void)root;
    return kDriveNoRoot;
}

// Paths are bytes in the locale's encoding; none of them is a lead byte of a
// Windows double-byte code page.
bool IsDBCSLeadByteImpl(std::uint8_t byte) {
    (void)byte;
    return false;
}

// ---------------------------------------------------------------------------
// 2. Modules already loaded
// ---------------------------------------------------------------------------

// Like GetModuleHandleA: finds a module only if the process has it loaded,
// never loads it. RTLD_NOLOAD still counts a reference, which is given back
// at once; the module stays loaded through its other references, and the
// handle stays good as long as it does. A null name is the program itself.
ModuleHandle FindLoadedModuleImpl(const char* name) {
    void* module = ::dlopen(name, RTLD_NOLOAD | RTLD_NOW);
    if (module == nullptr) {
        SetError(kErrorModNotFound, ENOENT);
        return nullptr;
    }
    if (name != nullptr) ::dlclose(module);
    return module;
}

void* FindExportImpl(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) {
        SetError(kErrorInvalidHandle, EINVAL);
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(module, name);
    if (address == nullptr) {
        SetError(kErrorProcNotFound, ENOENT);
        return nullptr;
    }
    return address;
}

// ---------------------------------------------------------------------------
// 3. The sync host's yield
// ---------------------------------------------------------------------------
//
// On Windows the yield is SYNC20.dll's SyncYieldCycles. A host program on
// Linux may export a function of that name (linked with -rdynamic); it is
// looked up once and called when there, and otherwise a yield does nothing.

namespace {

using YieldFunction = std::uint32_t (*)(std::uint32_t);

YieldFunction HostYield() {
    static const YieldFunction host =
        reinterpret_cast<YieldFunction>(::dlsym(RTLD_DEFAULT, "SyncYieldCycles"));
    return host;
}

}  // namespace

std::uint32_t SyncYieldCyclesImpl(std::uint32_t count) {
    YieldFunction host = HostYield();
    return host != nullptr ? host(count) : 0;
}

}  // namespace posix

// ---------------------------------------------------------------------------
// 4. The table of default calls
// ---------------------------------------------------------------------------

namespace backend {

namespace {

using namespace posix;

// Holds only addresses of this backend's functions, so it is constant-
// initialised: complete before any constructor of a static object runs.
constexpr CallTable kPosixCalls = {
#define OS_POSIX_TABLE_ENTRY(Name, Signature, Failure, Error) Name##Impl,
    OS_SEAM_CALLS(OS_POSIX_TABLE_ENTRY)
#undef OS_POSIX_TABLE_ENTRY
};

}  // namespace

const CallTable& DefaultTable() { return kPosixCalls; }

}  // namespace backend
}  // namespace os
