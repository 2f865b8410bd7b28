// tools/text/CharsetTables.h -- the generated tables behind tools/text/Charset.cpp.
//
// tools/text/CharsetTables.cpp is written by tools/text/make-charset-tables.py; only
// Charset.cpp reads these.
#ifndef MORVATCH_TOOLS_TEXT_CHARSETTABLES_H
#define MORVATCH_TOOLS_TEXT_CHARSETTABLES_H

#include <cstddef>
#include <cstdint>

namespace charset_tables {

// Bytes from 0x80 up, in the single-byte table and in the rows.
constexpr std::size_t kHighCount = 128;
constexpr std::size_t kRowCount = 128;

// The pairs a byte leads: the characters of trail bytes `firstTrail` to
// `firstTrail + trailCount - 1`, at `cells[offset]`; 0 where the pair is no
// character. A byte that leads no pair has `leads` 0; a lead byte whose row
// holds no character has `trailCount` 0.
struct DoubleByteRow {
    std::uint8_t leads;
    std::uint8_t firstTrail;
    std::uint16_t trailCount;
    std::uint32_t offset;
};

// A character the code page writes otherwise than by the lowest code that
// decodes to it, or writes although no code decodes to it.
struct EncoderChoice {
    std::uint16_t codePoint;
    std::uint16_t code;  // a single byte, or lead byte << 8 | trail byte
};

struct SetTable {
    // The character of each byte from 0x80 on its own; 0 where it is none.
    const std::uint16_t* high;
    // For double-byte sets, the row of each byte from 0x80, and their cells;
    // null for single-byte sets.
    const DoubleByteRow* rows;
    const std::uint16_t* cells;
    const EncoderChoice* choices;
    std::size_t choiceCount;
};

extern const SetTable kWindows1252, kWindows1250, kWindows1251, kWindows1253, kWindows1254,
    kWindows1257, kWindows874, kShiftJis, kGbk, kBig5, kCp949;

}  // namespace charset_tables

#endif  // MORVATCH_TOOLS_TEXT_CHARSETTABLES_H
