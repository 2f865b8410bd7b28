// sync/HostYield.h -- handing control back to the sync host.
//
// A long preparation gives the host a moment now and then, so that its
// window and its connection to the handheld stay alive.
#ifndef MORVATCH_SYNC_HOSTYIELD_H
#define MORVATCH_SYNC_HOSTYIELD_H

// One SyncYieldCycles(1) of the sync host. The result is never examined.
void YieldToHost();

#endif  // MORVATCH_SYNC_HOSTYIELD_H
