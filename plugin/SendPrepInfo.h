// plugin/SendPrepInfo.h -- the host's send descriptor.
//
// 102 bytes, packed, numbers in the host's (little-endian) order:
//   0  u16       size       102 when we build it; never read
//   2  u16       hostValue  never read
//   4  char[32]  hostText   NUL-terminated, at most 31 characters; never read
//  36  char[64]  title      NUL-terminated, at most 63 characters (RCH1 only)
// 100  u16       flag       non-zero sets the RCH1 flag bit, 0 clears it
#ifndef MORVATCH_PLUGIN_SENDPREPINFO_H
#define MORVATCH_PLUGIN_SENDPREPINFO_H

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t kSendPrepInfoSize = 102;
constexpr std::size_t kHostTextSize = 32;
constexpr std::size_t kTitleSize = 64;

#pragma pack(push, 1)
struct SendPrepInfo {
    std::uint16_t size;
    std::uint16_t hostValue;
    char hostText[kHostTextSize];
    char title[kTitleSize];
    std::uint16_t flag;
};
#pragma pack(pop)

static_assert(sizeof(SendPrepInfo) == kSendPrepInfoSize, "SendPrepInfo is 102 bytes");
static_assert(offsetof(SendPrepInfo, title) == 36, "title at offset 36");
static_assert(offsetof(SendPrepInfo, flag) == 100, "flag at offset 100");

#endif  // MORVATCH_PLUGIN_SENDPREPINFO_H
