// pdb/Decompress.cpp -- PalmDOC record decompression.
//
// Format notes. A compressed record is a sequence of codes, each starting
// with one byte c:
//   0x00, 0x09..0x7F  literal: the byte c itself
//   0x01..0x08        literal run: the next c bytes, copied as they are
//   0x80..0xBF        back-reference: c and the next byte form the big-endian
//                     v; distance (v >> 3) & 0x7FF, length (v & 7) + 3, the
//                     bytes copied one at a time from that far back (so a
//                     distance below the length repeats what it just wrote)
//   0xC0..0xFF        space pair: ' ' followed by c ^ 0x80
//
// The format's limits: a record expands to at most kRecordBufferSize bytes,
// a distance is 1 up to the bytes already produced for this record, and a
// code's operand bytes lie inside the record. Records come from files we did
// not write, so every take from the input and every put to the output is
// checked against what remains before it happens, and a record that breaks a
// limit ends the decoding with HERR_BAD_DATABASE and nothing written.
#include "pdb/Decompress.h"

#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "memory/OwnedBlock.h"

namespace {

constexpr std::uint8_t kLastRunCode = 0x08;
constexpr std::uint8_t kFirstLiteralCode = 0x09;
constexpr std::uint8_t kLastLiteralCode = 0x7F;
constexpr std::uint8_t kLastBackReferenceCode = 0xBF;
constexpr std::uint32_t kDistanceShift = 3;
constexpr std::uint32_t kDistanceMask = 0x7FF;
constexpr std::uint32_t kLengthMask = 7;
constexpr std::uint32_t kMinimumCopy = 3;
constexpr std::uint8_t kSpacePairBit = 0x80;

// The most input one code takes (a run code and its 8 bytes) and the most
// output one code gives (a back-reference of 10 bytes).
constexpr std::uint32_t kLongestCode = 1 + kLastRunCode;
constexpr std::uint32_t kLongestExpansion = kLengthMask + kMinimumCopy;
// The fast loop moves runs and back-references in whole pieces of this many
// bytes, whatever their length: fixed-size copies are single moves, where a
// copy of a length known only at run time is a call.
constexpr std::uint32_t kPieceSize = 16;
static_assert(kLongestExpansion <= kPieceSize && kLastRunCode <= kPieceSize,
              "one piece covers any code");

// Where the bulk of a record is expanded: while at least kLongestCode bytes
// of input and kPieceSize bytes of output remain, no code can read past the
// input or write past the output, so those two bounds are checked once per
// code, before the code is read. A back-reference's distance is checked
// against the bytes produced, as everywhere. Copies move whole pieces; the
// bytes beyond a code's own length land in room the check just guaranteed
// and are overwritten by the codes that follow (or lie beyond the text).
// Stops where the slow loop must take over (DecodeFault::None), or at a
// broken code.
DecodeFault ExpandBulk(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* out,
                       std::uint32_t capacity, std::uint32_t* inAt, std::uint32_t* usedAt) {
    std::uint32_t in = *inAt;
    std::uint32_t used = *usedAt;
    while (inputLength - in >= kLongestCode && capacity - used >= kPieceSize) {
        const std::uint8_t c = input[in++];
        if (c > kLastBackReferenceCode) {
            out[used] = ' ';
            out[used + 1] = std::uint8_t(c ^ kSpacePairBit);
            used += 2;
        } else if (c > kLastLiteralCode) {
            const std::uint32_t v = (std::uint32_t(c) << 8) | input[in++];
            const std::uint32_t distance = (v >> kDistanceShift) & kDistanceMask;
            const std::uint32_t length = (v & kLengthMask) + kMinimumCopy;
            if (distance == 0 || distance > used) {
                *inAt = in;
                *usedAt = used;
                return distance == 0 ? DecodeFault::DistanceZero : DecodeFault::DistanceBeforeStart;
            }
            if (distance >= kPieceSize) {
                std::memcpy(out + used, out + used - distance, kPieceSize);
            } else {
                // A short distance repeats bytes this very copy writes.
                for (std::uint32_t k = 0; k < length; ++k) {
                    out[used + k] = out[used + k - distance];
                }
            }
            used += length;
        } else if (c == 0x00 || c >= kFirstLiteralCode) {
            out[used++] = c;
        } else {
            std::memcpy(out + used, input + in, kLastRunCode);
            used += c;
            in += c;
        }
    }
    *inAt = in;
    *usedAt = used;
    return DecodeFault::None;
}

// Expands `input` into `out` (kRecordBufferSize bytes). Returns the limit
// the codes break, or DecodeFault::None; `produced` is meaningless unless
// none.
// The bulk goes through ExpandBulk; the last few codes of a record, near the
// end of the input or of the output, are checked one by one here.
DecodeFault ExpandCodes(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* out,
                        std::uint32_t* produced) {
    const std::uint32_t capacity = kRecordBufferSize;
    std::uint32_t in = 0;
    std::uint32_t used = 0;
    const DecodeFault bulk = ExpandBulk(input, inputLength, out, capacity, &in, &used);
    if (bulk != DecodeFault::None) {
        return bulk;
    }
    while (in < inputLength) {
        const std::uint8_t c = input[in++];
        if (c == 0x00 || (c >= kFirstLiteralCode && c <= kLastLiteralCode)) {
            if (used == capacity) {
                return DecodeFault::OutputFull;
            }
            out[used++] = c;
        } else if (c <= kLastRunCode) {
            const std::uint32_t run = c;
            if (run > inputLength - in) {
                return DecodeFault::RunPastInput;
            }
            if (run > capacity - used) {
                return DecodeFault::OutputFull;
            }
            std::memcpy(out + used, input + in, run);
            used += run;
            in += run;
        } else if (c <= kLastBackReferenceCode) {
            if (in == inputLength) {
                return DecodeFault::CodeCut;  // the second byte of the code is missing
            }
            const std::uint32_t v = (std::uint32_t(c) << 8) | input[in++];
            const std::uint32_t distance = (v >> kDistanceShift) & kDistanceMask;
            const std::uint32_t length = (v & kLengthMask) + kMinimumCopy;
            if (distance == 0) {
                return DecodeFault::DistanceZero;
            }
            if (distance > used) {
                return DecodeFault::DistanceBeforeStart;
            }
            if (length > capacity - used) {
                return DecodeFault::OutputFull;
            }
            // Byte by byte: a short distance repeats bytes this very copy
            // writes.
            for (std::uint32_t k = 0; k < length; ++k) {
                out[used] = out[used - distance];
                ++used;
            }
        } else {
            if (2 > capacity - used) {
                return DecodeFault::OutputFull;
            }
            out[used++] = ' ';
            out[used++] = std::uint8_t(c ^ kSpacePairBit);
        }
    }
    *produced = used;
    return DecodeFault::None;
}

}  // namespace

HStatus ExpandRecord(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* out,
                     std::uint32_t* produced, DecodeFault* fault) {
    *produced = 0;
    std::uint32_t used = 0;
    const DecodeFault found = ExpandCodes(input, inputLength, out, &used);
    if (fault != nullptr) {
        *fault = found;
    }
    if (found != DecodeFault::None) {
        return HERR_BAD_DATABASE;
    }
    *produced = used;
    return 0;
}

HStatus ExpandRecordStart(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* out,
                          std::uint32_t at, std::uint32_t* produced) {
    *produced = 0;
    // The bulk loop stops once fewer than kPieceSize bytes of the room it is
    // given remain: given at + 1 + kPieceSize - 1 bytes, it stops past `at`.
    if (at < kRecordBufferSize - kPieceSize) {
        std::uint32_t in = 0;
        std::uint32_t used = 0;
        if (ExpandBulk(input, inputLength, out, at + kPieceSize, &in, &used) != DecodeFault::None) {
            return HERR_BAD_DATABASE;
        }
        if (used > at) {
            *produced = used;
            return 0;
        }
    }
    // The record ends near `at`, or it is the last stretch of the output:
    // the whole record, with every check of the slow loop.
    return ExpandRecord(input, inputLength, out, produced);
}

HStatus DecompressRecord(const std::uint8_t* input, std::uint32_t inputLength, HFile* target,
                         std::uint16_t* expandedLength) {
    *expandedLength = 0;
    // The output block, released however the call ends.
    const OwnedBlock block(BlockNew(std::int32_t(kRecordBufferSize)));
    const LockedBytes output(block);
    if (!output.Held()) {
        return HERR_NO_MEMORY;
    }
    if (inputLength == 0) {
        return 0;
    }
    std::uint32_t produced = 0;
    if (ExpandCodes(input, inputLength, output.Get(), &produced) != DecodeFault::None) {
        return HERR_BAD_DATABASE;
    }
    if (produced > 0) {
        target->Write(output.Get(), produced);  // raises; the buffer is released on the way
    }
    *expandedLength = std::uint16_t(produced);  // at most 32768, which fits
    return 0;
}
