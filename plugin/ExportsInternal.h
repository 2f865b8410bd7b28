// plugin/ExportsInternal.h -- pieces of the exported functions that tests
// reach directly. Not part of the plug-in's interface.
#ifndef MORVATCH_PLUGIN_EXPORTSINTERNAL_H
#define MORVATCH_PLUGIN_EXPORTSINTERNAL_H

#include <cstdint>

#include "plugin/SendPrepInfo.h"

// The send descriptor PrepFileForSending builds from the host's two values:
// all zero, then `size` 102, `hostValue`, and `hostText` copied with its
// terminator. A text longer than the field holds is cut to its first 31
// characters; a null text counts as empty.
void BuildSendPrepInfo(SendPrepInfo* info, std::uint16_t hostValue, const char* hostText);

#endif  // MORVATCH_PLUGIN_EXPORTSINTERNAL_H
