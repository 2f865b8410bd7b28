// plugin/SyncHost.cpp -- handing control back to the sync host.
//
// On win32 the seam calls SyncYieldCycles of the host's SYNC20.dll; on
// native it calls the host program's own SyncYieldCycles when it has one.
// The answer is never looked at.
#include "plugin/SyncHost.h"

#include "platform/os.h"

namespace {
constexpr std::uint32_t kYieldCycles = 1;
}

void YieldToHost() { os::SyncYieldCycles(kYieldCycles); }
