// platform/win32/hostlink/NoHost.cpp -- a program that is its own host.
//
// Linked instead of the SYNC20.dll import into a program that must start
// without that module; such a program never runs a preparation, so nothing
// would yield, and a yield would have no one to go to.
#include "platform/win32/hostlink/HostLink.h"

std::uint32_t os::win32::HostSyncYieldCycles(std::uint32_t) { return 0; }
