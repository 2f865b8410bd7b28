// platform/win32/hostlink/Sync20Import.cpp -- the sync host's yield, imported
// from SYNC20.dll.
#include "platform/win32/hostlink/HostLink.h"

// Imported by name from SYNC20.dll (cdecl: one argument, removed by the
// caller). The import library comes from plugin/SYNC20.def.
extern "C" unsigned long __cdecl SyncYieldCycles(unsigned long count);

std::uint32_t os::win32::HostSyncYieldCycles(std::uint32_t count) {
    return static_cast<std::uint32_t>(::SyncYieldCycles(count));
}
