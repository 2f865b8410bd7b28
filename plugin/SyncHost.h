// plugin/SyncHost.h -- handing control back to the sync host.
#ifndef MORVATCH_PLUGIN_SYNCHOST_H
#define MORVATCH_PLUGIN_SYNCHOST_H

#include <cstdint>

// One SyncYieldCycles(1) of the sync host. The result is never examined.
void YieldToHost();

#endif  // MORVATCH_PLUGIN_SYNCHOST_H
