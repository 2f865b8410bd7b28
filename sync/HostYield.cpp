// sync/HostYield.cpp -- handing control back to the sync host.
//
// On win32 the seam calls SyncYieldCycles of the host's SYNC20.dll; on
// native it calls the host program's own SyncYieldCycles when it has one.
// The answer is never looked at. The host's code runs outside our fault
// guard: an exception it raises and handles there is its own business.
#include "sync/HostYield.h"

#include <cstdint>

#include "platform/os.h"

namespace {
constexpr std::uint32_t kYieldCycles = 1;
}

void YieldToHost() {
    const os::UnguardedScope hostCode;
    os::SyncYieldCycles(kYieldCycles);
}
