// tools/text/CharsetTables.h -- the generated tables behind tools/text/Charset.cpp.
//
// tools/text/CharsetTables.cpp is written by tools/text/make-charset-tables.py; only
// Charset.cpp reads these.
#ifndef MORVATCH_TOOLS_TEXT_CHARSETTABLES_H
#define MORVATCH_TOOLS_TEXT_CHARSETTABLES_H

#include <cstddef>
#include <cstdint>

namespace charset_tables {

// Windows-1252: the character of each byte from 0x80 up; 0 for the bytes the
// set leaves undefined.
constexpr std::size_t kWindows1252HighCount = 128;
extern const std::uint16_t kWindows1252High[kWindows1252HighCount];

// Shift-JIS two-byte codes. Lead bytes 0x81..0x9F and 0xE0..0xFC, in that
// order; trail bytes 0x40..0x7E and 0x80..0xFC, in that order. 0 where the
// pair is no character.
constexpr std::size_t kShiftJisLeadCount = 60;
constexpr std::size_t kShiftJisTrailCount = 188;
extern const std::uint16_t kShiftJisPairs[kShiftJisLeadCount][kShiftJisTrailCount];

// Characters the encoder writes although no code decodes to them.
struct ShiftJisExtra {
    std::uint16_t codePoint;
    std::uint16_t code;  // lead byte << 8 | trail byte
};
extern const ShiftJisExtra kShiftJisEncoderExtras[];
extern const std::size_t kShiftJisEncoderExtraCount;

}  // namespace charset_tables

#endif  // MORVATCH_TOOLS_TEXT_CHARSETTABLES_H
