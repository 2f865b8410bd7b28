// tools/book/RecordCompressor.h -- PalmDOC compression of one text record, for making books.
//
// The decoder's codes (pdb/Decompress.cpp describes them) give every record
// many encodings. Two parses choose among them:
//   - Optimal: every code the format has is considered at every position of
//     the record and the cheapest sequence is found as a shortest path over
//     the record's positions. No encoding of the record is shorter.
//   - Greedy: at each position the longest back-reference a short search
//     finds, else a space pair, else a literal; many times faster, a little
//     larger.
// Whichever parse is used, CompressRecord decodes its output again with the
// library's own decoder and gives it only when it gives back the input.
#ifndef MORVATCH_TOOLS_BOOK_RECORDCOMPRESSOR_H
#define MORVATCH_TOOLS_BOOK_RECORDCOMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum class ParseMode { Optimal, Greedy };

// A book's text goes into records of this many bytes (the last one shorter).
constexpr std::uint32_t kTextRecordSize = 4096;

// The most input one call takes: what a record may expand to.
constexpr std::uint32_t kMaxCompressInput = 32768;

// The most bytes a record of `length` bytes compresses to: every byte in a
// literal run of 8, each run costing one byte more.
constexpr std::size_t MaxCompressedSize(std::size_t length) { return length + (length + 7) / 8; }

class RecordCompressor {
public:
    explicit RecordCompressor(ParseMode mode);
    ~RecordCompressor();
    RecordCompressor(const RecordCompressor&) = delete;
    RecordCompressor& operator=(const RecordCompressor&) = delete;

    // Encodes `input` (at most kMaxCompressInput bytes) into `output`, which
    // holds MaxCompressedSize(length) bytes, and answers the bytes written.
    // The output is not checked; CompressRecord checks it.
    std::size_t Encode(const std::uint8_t* input, std::size_t length, std::uint8_t* output);

    ParseMode Mode() const { return mode; }

private:
    friend bool CompressRecord(RecordCompressor&, const std::uint8_t*, std::size_t,
                               std::vector<std::uint8_t>*);
    struct Work;
    ParseMode mode;
    std::unique_ptr<Work> work;
};

// Encodes `input` with `compressor` into `output` (replacing what it held),
// decodes the result with the library's decoder and compares. False when the
// decoded bytes differ from the input (then `output` is empty): a fault of
// the compressor, which must never reach a book.
bool CompressRecord(RecordCompressor& compressor, const std::uint8_t* input, std::size_t length,
                    std::vector<std::uint8_t>* output);

#endif  // MORVATCH_TOOLS_BOOK_RECORDCOMPRESSOR_H
