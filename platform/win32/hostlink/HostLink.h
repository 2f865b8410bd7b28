// platform/win32/hostlink/HostLink.h -- how the win32 seam reaches the sync host.
//
// The plug-in imports SyncYieldCycles from the host's SYNC20.dll, so Windows
// will not load it without that module. A program that is its own host
// (pdbprep, which loads the plug-in at run time) must start without it and
// never yields. Each links one of the two definitions in this folder:
//   Sync20Import.cpp  the import from SYNC20.dll (the plug-in, the tests)
//   NoHost.cpp        no host to yield to (pdbprep)
#ifndef MORVATCH_PLATFORM_WIN32_HOSTLINK_HOSTLINK_H
#define MORVATCH_PLATFORM_WIN32_HOSTLINK_HOSTLINK_H

#include <cstdint>

namespace os {
namespace win32 {

// The host's SyncYieldCycles(count), or 0 where there is no host.
std::uint32_t HostSyncYieldCycles(std::uint32_t count);

}  // namespace win32
}  // namespace os

#endif  // MORVATCH_PLATFORM_WIN32_HOSTLINK_HOSTLINK_H
