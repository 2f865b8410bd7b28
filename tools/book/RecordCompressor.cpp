// tools/book/RecordCompressor.cpp -- PalmDOC compression of one text record, for making books.
//
// The codes a compressed record is made of, with what each costs and covers:
//   literal        1 byte   the byte 0x00 or 0x09..0x7F itself
//   literal run    1 + k    k bytes (1..8) of any value, after the code k
//   back-reference 2 bytes  3..10 bytes that stand 1..2047 bytes earlier in
//                           the record's own text (they may overlap the copy)
//   space pair     1 byte   a space followed by a byte 0x40..0x7F
// Decoding depends only on the text produced so far, which is the same
// whatever codes produced it, so the cost of a parse is the sum of its
// codes' costs and the cheapest parse is a shortest path from position 0 to
// the end, each code an edge. A back-reference of length L at position i is
// possible exactly when the L bytes there occurred within the last 2047
// positions; then every shorter length is possible too (at the same
// distance), so the longest one tells all of them.
//
// Divisions:
//   1. The codes: their values and how they are written
//   2. The exact match finder: the longest back-reference at every position
//   3. The optimal parse: the shortest path and its codes
//   4. The greedy parse: hash chains, the longest match found, one step of lookahead
//   5. The check: every output decoded again
#include "tools/book/RecordCompressor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pdb/Decompress.h"

// ---------------------------------------------------------------------------
// 1. The codes
// ---------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kMinCopy = 3;
constexpr std::uint32_t kMaxCopy = 10;
constexpr std::uint32_t kMaxDistance = 2047;
constexpr std::uint32_t kMaxRun = 8;
constexpr std::uint8_t kBackReferenceBit = 0x80;
constexpr std::uint32_t kDistanceShift = 3;
constexpr std::uint8_t kSpacePairBit = 0x80;
constexpr std::uint8_t kFirstSpacePairChar = 0x40;
constexpr std::uint8_t kLastSpacePairChar = 0x7F;
constexpr std::uint8_t kSpace = 0x20;

constexpr std::uint32_t kLiteralCost = 1;
constexpr std::uint32_t kSpacePairCost = 1;
constexpr std::uint32_t kBackReferenceCost = 2;

// The bytes that stand for themselves; every other one must go in a run.
inline bool IsLiteral(std::uint8_t b) { return b == 0x00 || (b >= 0x09 && b <= 0x7F); }

// A space and the byte after it can be one code.
inline bool IsSpacePair(const std::uint8_t* in, std::size_t at, std::size_t length) {
    return in[at] == kSpace && at + 1 < length && in[at + 1] >= kFirstSpacePairChar &&
           in[at + 1] <= kLastSpacePairChar;
}

inline std::size_t PutBackReference(std::uint8_t* out, std::size_t used, std::uint32_t distance,
                                    std::uint32_t length) {
    const std::uint32_t v = (distance << kDistanceShift) | (length - kMinCopy);
    out[used] = std::uint8_t(kBackReferenceBit | (v >> 8));
    out[used + 1] = std::uint8_t(v & 0xFF);
    return used + 2;
}

inline std::size_t PutRun(std::uint8_t* out, std::size_t used, const std::uint8_t* bytes,
                          std::uint32_t count) {
    out[used] = std::uint8_t(count);
    std::memcpy(out + used + 1, bytes, count);
    return used + 1 + count;
}

inline std::size_t PutSpacePair(std::uint8_t* out, std::size_t used, std::uint8_t second) {
    out[used] = std::uint8_t(second ^ kSpacePairBit);
    return used + 1;
}

// How many of the bytes at `a` and `b` agree, up to `limit`.
inline std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b,
                                  std::uint32_t limit) {
    std::uint32_t n = 0;
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

inline std::uint32_t HashStep(std::uint32_t h, std::uint8_t b) { return (h ^ b) * 0x01000193u; }

}  // namespace

// ---------------------------------------------------------------------------
// 2. The exact match finder
// ---------------------------------------------------------------------------
//
// For every length L from 3 to 10, a table maps each L-byte string of the
// record seen so far to the last position it started at. Looked up before
// position i is entered, it gives the latest earlier occurrence of the L bytes
// at i: if any occurrence is within reach, that one is. The tables compare
// the bytes themselves, so no collision of hashes can pass for a match.

namespace {

constexpr std::uint32_t kLengthsTracked = kMaxCopy - kMinCopy + 1;
constexpr std::uint16_t kEmptySlot = 0;  // slots hold position + 1

struct MatchAt {
    std::uint8_t length;     // 0 when no back-reference can start here
    std::uint16_t distance;  // for that length
};

class ExactMatchFinder {
public:
    // Fills `matches` (one per position of `in`).
    void Find(const std::uint8_t* in, std::size_t length, MatchAt* matches) {
        PrepareTables(length);
        for (std::size_t i = 0; i < length; ++i) {
            matches[i] = MatchAt{0, 0};
            const std::uint32_t longest =
                std::uint32_t(std::min<std::size_t>(kMaxCopy, length - i));
            std::uint32_t h = 0;
            bool reachable = true;
            for (std::uint32_t k = 0; k < longest; ++k) {
                h = HashStep(h, in[i + k]);
                const std::uint32_t l = k + 1;
                if (l < kMinCopy) {
                    continue;
                }
                std::uint16_t* table = tables.data() + std::size_t(l - kMinCopy) * slots;
                std::uint32_t slot = (h * 0x9E3779B1u) >> shift;
                while (table[slot] != kEmptySlot) {
                    const std::size_t j = std::size_t(table[slot]) - 1;
                    if (std::memcmp(in + j, in + i, l) == 0) {
                        break;
                    }
                    slot = (slot + 1) & (slots - 1);
                }
                if (reachable && table[slot] != kEmptySlot &&
                    i - (std::size_t(table[slot]) - 1) <= kMaxDistance) {
                    matches[i].length = std::uint8_t(l);
                    matches[i].distance = std::uint16_t(i - (std::size_t(table[slot]) - 1));
                } else {
                    reachable = false;  // no longer string can be in reach either
                }
                table[slot] = std::uint16_t(i + 1);
            }
        }
    }

private:
    // Tables at least twice the record's positions, so probes stay short.
    void PrepareTables(std::size_t length) {
        std::uint32_t bits = 6;
        while ((std::size_t(1) << bits) < 2 * length) {
            ++bits;
        }
        slots = std::uint32_t(1) << bits;
        shift = 32 - bits;
        tables.assign(std::size_t(slots) * kLengthsTracked, kEmptySlot);
    }

    std::vector<std::uint16_t> tables;
    std::uint32_t slots = 0;
    std::uint32_t shift = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// 3. The optimal parse
// ---------------------------------------------------------------------------

namespace {

enum class CodeKind : std::uint8_t { Literal, SpacePair, BackReference, Run };

struct Step {
    CodeKind kind;
    std::uint8_t length;  // bytes of text the code covers
};

class OptimalParser {
public:
    std::size_t Encode(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
        matches.resize(length);
        cost.resize(length + 1);
        steps.resize(length);
        finder.Find(in, length, matches.data());
        ChooseSteps(in, length);
        return WriteSteps(in, length, out);
    }

private:
    // cost[i]: the fewest bytes that encode the text from i to the end.
    void ChooseSteps(const std::uint8_t* in, std::size_t length) {
        cost[length] = 0;
        for (std::size_t i = length; i-- > 0;) {
            std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
            Step step{CodeKind::Run, 1};
            const auto consider = [&](std::uint32_t c, CodeKind kind, std::uint32_t covered) {
                if (c < best) {
                    best = c;
                    step = Step{kind, std::uint8_t(covered)};
                }
            };
            for (std::uint32_t l = matches[i].length; l >= kMinCopy; --l) {
                consider(kBackReferenceCost + cost[i + l], CodeKind::BackReference, l);
            }
            if (IsSpacePair(in, i, length)) {
                consider(kSpacePairCost + cost[i + 2], CodeKind::SpacePair, 2);
            }
            if (IsLiteral(in[i])) {
                consider(kLiteralCost + cost[i + 1], CodeKind::Literal, 1);
            }
            const std::uint32_t runs = std::uint32_t(std::min<std::size_t>(kMaxRun, length - i));
            for (std::uint32_t k = 1; k <= runs; ++k) {
                consider(1 + k + cost[i + k], CodeKind::Run, k);
            }
            cost[i] = best;
            steps[i] = step;
        }
    }

    std::size_t WriteSteps(const std::uint8_t* in, std::size_t length, std::uint8_t* out) const {
        std::size_t used = 0;
        for (std::size_t i = 0; i < length;) {
            const Step step = steps[i];
            switch (step.kind) {
                case CodeKind::Literal:
                    out[used++] = in[i];
                    break;
                case CodeKind::SpacePair:
                    used = PutSpacePair(out, used, in[i + 1]);
                    break;
                case CodeKind::BackReference:
                    used = PutBackReference(out, used, matches[i].distance, step.length);
                    break;
                case CodeKind::Run:
                    used = PutRun(out, used, in + i, step.length);
                    break;
            }
            i += step.length;
        }
        return used;
    }

    ExactMatchFinder finder;
    std::vector<MatchAt> matches;
    std::vector<std::uint32_t> cost;
    std::vector<Step> steps;
};

}  // namespace

// ---------------------------------------------------------------------------
// 4. The greedy parse
// ---------------------------------------------------------------------------
//
// Positions are chained by the hash of their first three bytes, newest
// first; a search walks a bounded number of them within reach. A match is
// put off by one byte when the next position has a longer one (one step of
// lookahead, as zlib's lazy matching). Bytes that need a run are gathered,
// and a pending run also takes the bytes after them while nothing cheaper
// starts there, since a byte costs one in a run as it does alone, and the
// next byte may need the run again.

namespace {

constexpr std::uint32_t kHeadBits = 12;
constexpr std::uint32_t kChainDepth = 16;

class GreedyParser {
public:
    std::size_t Encode(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
        head.assign(std::size_t(1) << kHeadBits, kEmptySlot);
        previous.resize(length);
        std::size_t used = 0;
        std::size_t runStart = 0;
        std::uint32_t runLength = 0;
        const auto flushRun = [&]() {
            if (runLength > 0) {
                used = PutRun(out, used, in + runStart, runLength);
                runLength = 0;
            }
        };
        // One byte as a literal, or into the pending run.
        const auto putByte = [&](std::size_t at) {
            if (runLength == 0 && IsLiteral(in[at])) {
                out[used++] = in[at];
                return;
            }
            if (runLength == 0) {
                runStart = at;
            }
            if (++runLength == kMaxRun) {
                flushRun();
            }
        };
        // A match found one position on, when the parse deferred to it.
        bool carried = false;
        std::uint32_t carriedMatch = 0;
        std::uint32_t carriedDistance = 0;
        for (std::size_t i = 0; i < length;) {
            std::uint32_t distance = carriedDistance;
            const std::uint32_t match =
                carried ? carriedMatch : LongestMatch(in, length, i, &distance);
            const bool entered = carried;  // position i is in the chains already
            carried = false;
            if (match >= kMinCopy) {
                if (!entered) {
                    Insert(in, length, i);
                }
                // One step of lookahead: a longer match at the next byte is
                // worth that byte as a literal.
                if (match < kMaxCopy && (runLength > 0 || IsLiteral(in[i]))) {
                    std::uint32_t nextDistance = 0;
                    const std::uint32_t next = LongestMatch(in, length, i + 1, &nextDistance);
                    if (next > match) {
                        putByte(i);
                        carried = true;
                        carriedMatch = next;
                        carriedDistance = nextDistance;
                        Insert(in, length, i + 1);
                        ++i;
                        continue;
                    }
                }
                flushRun();
                used = PutBackReference(out, used, distance, match);
                for (std::uint32_t k = 1; k < match; ++k) {
                    Insert(in, length, i + k);
                }
                i += match;
                continue;
            }
            if (!entered) {
                Insert(in, length, i);
            }
            if (IsSpacePair(in, i, length)) {
                flushRun();
                used = PutSpacePair(out, used, in[i + 1]);
                Insert(in, length, i + 1);
                i += 2;
                continue;
            }
            putByte(i);
            ++i;
        }
        flushRun();
        return used;
    }

private:
    static std::uint32_t HeadOf(const std::uint8_t* at) {
        const std::uint32_t v =
            std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16);
        return (v * 0x9E3779B1u) >> (32 - kHeadBits);
    }

    void Insert(const std::uint8_t* in, std::size_t length, std::size_t at) {
        if (at + kMinCopy > length) {
            return;
        }
        std::uint16_t& first = head[HeadOf(in + at)];
        previous[at] = first;
        first = std::uint16_t(at + 1);
    }

    std::uint32_t LongestMatch(const std::uint8_t* in, std::size_t length, std::size_t at,
                               std::uint32_t* distance) const {
        if (at + kMinCopy > length) {
            return 0;
        }
        const std::uint32_t limit = std::uint32_t(std::min<std::size_t>(kMaxCopy, length - at));
        std::uint32_t best = 0;
        std::uint16_t candidate = head[HeadOf(in + at)];
        for (std::uint32_t depth = 0; candidate != kEmptySlot && depth < kChainDepth; ++depth) {
            const std::size_t j = std::size_t(candidate) - 1;
            if (at - j > kMaxDistance) {
                break;
            }
            // A candidate that cannot beat the best so far differs at the
            // byte that would make it longer.
            if (best > 0 && in[j + best] != in[at + best]) {
                candidate = previous[j];
                continue;
            }
            const std::uint32_t n = CommonLength(in + j, in + at, limit);
            if (n > best) {
                best = n;
                *distance = std::uint32_t(at - j);
                if (best == limit) {
                    break;
                }
            }
            candidate = previous[j];
        }
        return best;
    }

    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> previous;
};

}  // namespace

// ---------------------------------------------------------------------------
// 5. The compressor and its check
// ---------------------------------------------------------------------------

struct RecordCompressor::Work {
    OptimalParser optimal;
    GreedyParser greedy;
    std::vector<std::uint8_t> decoded = std::vector<std::uint8_t>(kRecordBufferSize);
};

RecordCompressor::RecordCompressor(ParseMode mode) : mode(mode), work(new Work) {}

RecordCompressor::~RecordCompressor() = default;

std::size_t RecordCompressor::Encode(const std::uint8_t* input, std::size_t length,
                                     std::uint8_t* output) {
    if (length == 0) {
        return 0;
    }
    return mode == ParseMode::Optimal ? work->optimal.Encode(input, length, output)
                                      : work->greedy.Encode(input, length, output);
}

bool CompressRecord(RecordCompressor& compressor, const std::uint8_t* input, std::size_t length,
                    std::vector<std::uint8_t>* output) {
    output->clear();
    if (length > kMaxCompressInput) {
        return false;
    }
    output->resize(MaxCompressedSize(length));
    const std::size_t used = compressor.Encode(input, length, output->data());
    output->resize(used);
    // Decode it again: only bytes that give back the input may be stored.
    std::vector<std::uint8_t>& decoded = compressor.work->decoded;
    std::uint32_t produced = 0;
    if (ExpandRecord(output->data(), std::uint32_t(used), decoded.data(), &produced) != 0 ||
        produced != length || (length > 0 && std::memcmp(decoded.data(), input, length) != 0)) {
        output->clear();
        return false;
    }
    return true;
}
