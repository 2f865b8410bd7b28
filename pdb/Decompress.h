// pdb/Decompress.h -- PalmDOC record decompression.
#ifndef MORVATCH_PDB_DECOMPRESS_H
#define MORVATCH_PDB_DECOMPRESS_H

#include <cstdint>

#include "error/Status.h"

class HFile;

// The most bytes one record expands to.
constexpr std::uint32_t kRecordBufferSize = 32768;

// Why the decoder refused a record, numbered as the decoder's reasons are
// told to a user: positive where the output has no room, negative where
// the codes themselves are malformed. The status stays HERR_BAD_DATABASE
// whatever the reason.
enum class DecodeFault : int {
    None = 0,
    OutputFull = 1,            // the text would pass kRecordBufferSize bytes
    RunPastInput = -1,         // a literal run's bytes reach past the end of the record
    CodeCut = -2,              // a back-reference's second byte lies past the end
    DistanceZero = -3,         // a back-reference of distance 0
    DistanceBeforeStart = -4,  // a back-reference to before the record's first byte
};

// Expands one PalmDOC-compressed record into `out`, which holds
// kRecordBufferSize bytes. Returns 0 with `produced` set to the bytes of text
// in `out`, or HERR_BAD_DATABASE when the codes break the format's limits
// (`produced` is then 0 and what `out` holds means nothing; `fault`, when
// given, says which limit). Nothing is read outside the input or written
// outside `out`.
HStatus ExpandRecord(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* out,
                     std::uint32_t* produced, DecodeFault* fault = nullptr);

// The start of one record's text, for a reader that needs only the byte at
// `at`: expands at least the first at + 1 bytes (or the whole record when
// it is shorter) into `out` (kRecordBufferSize bytes) and answers how many
// it expanded, which may be fewer than the record holds. Returns 0, or
// HERR_BAD_DATABASE as ExpandRecord does for codes among those expanded.
HStatus ExpandRecordStart(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* out,
                          std::uint32_t at, std::uint32_t* produced);

// Expands one PalmDOC-compressed record and appends the text to `target` at
// its current position with one Write. `expandedLength` is set to 0 first and
// to the number of bytes produced on success. Returns 0, HERR_NO_MEMORY (no
// output buffer; nothing written) or HERR_BAD_DATABASE (the codes break the
// format's limits; nothing written). Write failures are raised by HFile.
HStatus DecompressRecord(const std::uint8_t* input, std::uint32_t inputLength, HFile* target,
                         std::uint16_t* expandedLength);

#endif  // MORVATCH_PDB_DECOMPRESS_H
