// fuzz/CompressFuzz.cpp -- the record compressor of `pdbprep make` on arbitrary text.
//
// The first byte picks the parse (even: optimal, odd: greedy); the rest is
// cut into records as a book's text is. Every record must compress, within
// the bound the book writer reserves for it, and decode back to itself
// through the library's decoder.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "pdb/Decompress.h"
#include "tools/book/RecordCompressor.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    static RecordCompressor optimal(ParseMode::Optimal);
    static RecordCompressor greedy(ParseMode::Greedy);
    RecordCompressor& compressor = (data[0] & 1) == 0 ? optimal : greedy;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> decoded(kRecordBufferSize);
    for (std::size_t at = 1; at < size; at += kTextRecordSize) {
        const std::size_t length = std::min<std::size_t>(kTextRecordSize, size - at);
        if (!CompressRecord(compressor, data + at, length, &out)) {
            fuzz::Fail("a record did not decode back to itself");
        }
        if (out.size() > MaxCompressedSize(length)) fuzz::Fail("a record outgrew its bound");
        // The check above is the compressor's own; decode once more here so
        // that the property stands apart from it.
        std::uint32_t produced = 0;
        if (ExpandRecord(out.data(), std::uint32_t(out.size()), decoded.data(), &produced) != 0 ||
            produced != length || !std::equal(data + at, data + at + length, decoded.begin())) {
            fuzz::Fail("the decoder disagrees with the compressor's check");
        }
    }
    return 0;
}
