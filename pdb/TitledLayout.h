// pdb/TitledLayout.h -- the titled document (RCH1) layout: record 0 and the block.
//
// Record 0, its first 94 bytes (the rest is never touched):
//    0  u8[30]   not interpreted, written back as read
//   30  char[64] title, NUL-terminated, at most 63 characters
//
// Application-info block at appInfoID, at most its first 110 bytes:
//    0  u16 LE   length word: how many bytes of the block are read and written
//                back, capped at 110. Little-endian, unlike every other number
//                in the file.
//    2  char[64] title, NUL-terminated, at most 63 characters
//   66  u8[26]   not interpreted
//   92  u16 BE   flag word; bit 0 is the flag, the other bits are carried
//   94  u8[16]   not interpreted
//
// An appInfoID of 32 or less (0 included) means there is no block: the
// header's first 32 bytes are the database name.
#ifndef MORVATCH_PDB_TITLEDLAYOUT_H
#define MORVATCH_PDB_TITLEDLAYOUT_H

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kTitledHeadSize = 94;
constexpr std::uint32_t kTitledHeadTitleOffset = 30;

constexpr std::uint32_t kAppInfoMaxSize = 110;
constexpr std::uint32_t kAppInfoLengthWordSize = 2;
constexpr std::uint32_t kAppInfoTitleOffset = 2;
constexpr std::uint32_t kAppInfoFlagOffset = 92;
constexpr std::uint32_t kAppInfoFlagEnd = kAppInfoFlagOffset + 2;

constexpr std::uint32_t kNoAppInfoBelowOrAt = 32;

constexpr std::uint16_t kTitledFlagBit = 0x0001;

// Both title fields are 64 bytes: 63 characters and the terminator.
constexpr std::size_t kTitleFieldSize = 64;
constexpr std::size_t kMaxTitleLength = kTitleFieldSize - 1;

static_assert(kTitledHeadTitleOffset + kTitleFieldSize == kTitledHeadSize,
              "the title field ends record 0's head");
static_assert(kAppInfoTitleOffset + kTitleFieldSize <= kAppInfoMaxSize,
              "the title field fits the block");

// The block's length word, little-endian.
inline std::uint32_t AppInfoLengthWord(const std::uint8_t* block) {
    return std::uint32_t(block[0]) | (std::uint32_t(block[1]) << 8);
}

#endif  // MORVATCH_PDB_TITLEDLAYOUT_H
