// plugin/Dispatch.h -- send-preparation dispatch.
#ifndef MORVATCH_PLUGIN_DISPATCH_H
#define MORVATCH_PLUGIN_DISPATCH_H

#include <cstdint>

#include "error/Status.h"
#include "plugin/SendPrepInfo.h"

class HFile;

// Reads the database header, recognises TEXt or RCH1, hands the file to its
// preparation and turns every failure into the status returned. `file` has
// its path set and is closed; a null `info` counts as an all-zero one. Lets
// no exception out.
HStatus PrepareForSending(HFile* file, const SendPrepInfo* info);

// Reads the first 78 bytes of the file into `header` (a shorter file leaves
// the rest as it was). Always 0; failures are raised by HFile.
HStatus ReadDatabaseHeader(HFile* file, std::uint8_t* header);

#endif  // MORVATCH_PLUGIN_DISPATCH_H
