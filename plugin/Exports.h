// plugin/Exports.h -- the five functions a host calls by name.
//
// C linkage, the C default calling convention, undecorated names. On win32
// they are exported through plugin/MorvatchWordPlugin.def with ordinals 1..5
// in alphabetical order; on native they are the only visible symbols of
// libMorvatchWordPlugin.so.
#ifndef MORVATCH_PLUGIN_EXPORTS_H
#define MORVATCH_PLUGIN_EXPORTS_H

#include <cstdint>

#include "plugin/SendPrepInfo.h"

#if defined(_WIN32)
#define MORVATCH_EXPORT
#else
#define MORVATCH_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
MORVATCH_EXPORT std::uint32_t DesktopFileInfo(const char* path, std::uint32_t unused1,
                                              std::uint32_t unused2);
MORVATCH_EXPORT std::uint32_t DesktopFileToPalmPDB(const char* desktopPath, const char* pdbPath);
MORVATCH_EXPORT std::uint32_t PalmFormatInfo(std::uint32_t* type, std::uint32_t* creator,
                                             char* name);
MORVATCH_EXPORT std::uint32_t PrepFileForSending(const char* path, std::uint16_t hostValue,
                                                 const char* hostText);
MORVATCH_EXPORT std::uint32_t PrepFileForSendingEx(const char* path, const SendPrepInfo* info);
}

// Function types, for hosts that resolve the exports at run time.
using DesktopFileInfoFn = std::uint32_t (*)(const char*, std::uint32_t, std::uint32_t);
using DesktopFileToPalmPDBFn = std::uint32_t (*)(const char*, const char*);
using PalmFormatInfoFn = std::uint32_t (*)(std::uint32_t*, std::uint32_t*, char*);
using PrepFileForSendingFn = std::uint32_t (*)(const char*, std::uint16_t, const char*);
using PrepFileForSendingExFn = std::uint32_t (*)(const char*, const SendPrepInfo*);

#endif  // MORVATCH_PLUGIN_EXPORTS_H
