// tests/unit/compress_test.cpp -- the record compressor of `pdbprep make`.
//
// The optimal parse must give the shortest encoding there is. Two searches
// written apart from it say what that is: an exhaustive one over every code
// the decoder accepts (tiny records), and a shortest path whose
// back-references are found by trying every distance (whole records). Both
// parses must give back their input through the library's decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pdb/Decompress.h"
#include "tools/book/RecordCompressor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::size_t OptimalSize(const Bytes& input) {
    RecordCompressor compressor(ParseMode::Optimal);
    Bytes out;
    EXPECT_TRUE(CompressRecord(compressor, input.data(), input.size(), &out));
    return out.size();
}

// --- the exhaustive search ------------------------------------------------
//
// Every code as the decoder reads it: a literal for the bytes that stand for
// themselves, a run of 1..8 bytes, a space pair, and a back-reference of
// every distance 1..2047 (up to the bytes made) and every length 3..10,
// taken only when copying one byte at a time from that distance gives the
// input. Branch and bound keeps it to the cheapest.
class Exhaustive {
public:
    explicit Exhaustive(const Bytes& input) : in(input) {}

    std::size_t Minimum() {
        best = std::numeric_limits<std::size_t>::max();
        Walk(0, 0);
        return best;
    }

private:
    bool BackReferenceGives(std::size_t at, std::size_t distance, std::size_t length) const {
        if (distance == 0 || distance > at || distance > 2047 || at + length > in.size()) {
            return false;
        }
        // `made` stands for the decoder's output, which equals the input so far.
        Bytes made(in.begin(), in.begin() + long(at));
        for (std::size_t k = 0; k < length; ++k) {
            made.push_back(made[made.size() - distance]);
        }
        return std::equal(made.begin() + long(at), made.end(), in.begin() + long(at));
    }

    void Walk(std::size_t at, std::size_t spent) {
        if (spent >= best) {
            return;
        }
        if (at == in.size()) {
            best = spent;
            return;
        }
        const std::uint8_t c = in[at];
        if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) {
            Walk(at + 1, spent + 1);
        }
        if (c == ' ' && at + 1 < in.size() && in[at + 1] >= 0x40 && in[at + 1] <= 0x7F) {
            Walk(at + 2, spent + 1);
        }
        for (std::size_t length = 3; length <= 10; ++length) {
            for (std::size_t distance = 1; distance <= at; ++distance) {
                if (BackReferenceGives(at, distance, length)) {
                    Walk(at + length, spent + 2);
                    break;  // any distance costs the same
                }
            }
        }
        for (std::size_t run = 1; run <= 8 && at + run <= in.size(); ++run) {
            Walk(at + run, spent + 1 + run);
        }
    }

    const Bytes& in;
    std::size_t best = 0;
};

// --- the shortest path with every distance tried ----------------------------
std::size_t ShortestPathTryingEveryDistance(const Bytes& in) {
    const std::size_t n = in.size();
    std::vector<std::size_t> cost(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        std::size_t best = std::numeric_limits<std::size_t>::max();
        const std::uint8_t c = in[i];
        if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) best = std::min(best, 1 + cost[i + 1]);
        if (c == ' ' && i + 1 < n && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F)
            best = std::min(best, 1 + cost[i + 2]);
        std::size_t longest = 0;
        for (std::size_t d = 1; d <= std::min<std::size_t>(i, 2047); ++d) {
            std::size_t l = 0;
            while (l < 10 && i + l < n && in[i + l] == in[i + l - d]) ++l;
            longest = std::max(longest, l);
        }
        for (std::size_t l = 3; l <= longest; ++l) best = std::min(best, 2 + cost[i + l]);
        for (std::size_t k = 1; k <= 8 && i + k <= n; ++k)
            best = std::min(best, 1 + k + cost[i + k]);
        cost[i] = best;
    }
    return cost[0];
}

Bytes RandomBytes(std::mt19937& rng, std::size_t length, const Bytes& alphabet) {
    Bytes out(length);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (auto& b : out) b = alphabet[pick(rng)];
    return out;
}

// English-like text: words from a small list, spaces, line ends, an
// accented byte now and then, as a book's record holds.
Bytes WordText(std::mt19937& rng, std::size_t length) {
    static const char* const words[] = {"the", "licence", "of",   "and",       "Program", "is",
                                        "to",  "you",     "copy", "\xE9t\xE9", "GNU",     "a",
                                        "--",  "\n",      "free", "software",  "with",    "  "};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(words) / sizeof(words[0]) - 1);
    std::string s;
    while (s.size() < length) {
        s += words[pick(rng)];
        s += ' ';
    }
    s.resize(length);
    return FromText(s);
}

}  // namespace

TEST(OptimalParse, EqualsTheExhaustiveMinimumOnTinyRecords) {
    std::mt19937 rng(20261225);
    const Bytes alphabets[] = {
        FromText("ab "),
        {'a', ' ', 'A', 0x80, 0x01, 0x00},
        {'x', 'y', 0xE9, ' ', '@'},
        {0x82, 0xA0, 0x82, 0xA2, 'a'},
    };
    int compared = 0;
    for (const Bytes& alphabet : alphabets) {
        for (std::size_t length = 0; length <= 11; ++length) {
            for (int round = 0; round < 12; ++round) {
                const Bytes input = RandomBytes(rng, length, alphabet);
                ASSERT_EQ(OptimalSize(input), Exhaustive(input).Minimum())
                    << "length " << length << " round " << round;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 500);
}

TEST(OptimalParse, EqualsTheShortestPathWithEveryDistanceOnWholeRecords) {
    std::mt19937 rng(7);
    struct Case {
        const char* what;
        Bytes input;
    };
    std::vector<Case> cases;
    cases.push_back({"words", WordText(rng, kTextRecordSize)});
    cases.push_back({"one byte repeated", Bytes(kTextRecordSize, 'z')});
    cases.push_back({"random bytes", RandomBytes(rng, kTextRecordSize, [] {
                         Bytes all(256);
                         for (int i = 0; i < 256; ++i) all[std::size_t(i)] = std::uint8_t(i);
                         return all;
                     }())});
    cases.push_back({"two letters", RandomBytes(rng, kTextRecordSize, FromText("ab"))});
    cases.push_back(
        {"double-byte pairs", RandomBytes(rng, kTextRecordSize, {0x82, 0xA0, 0x83, 0x41})});
    cases.push_back({"short", WordText(rng, 100)});
    // Repeats just inside and just beyond the reach of a back-reference.
    Bytes far = RandomBytes(rng, kTextRecordSize, FromText("abcdefghijklmnop"));
    std::copy(far.begin(), far.begin() + 20, far.begin() + 2047);
    std::copy(far.begin() + 100, far.begin() + 120, far.begin() + 100 + 2048);
    cases.push_back({"repeats at the edge of reach", far});
    for (const Case& c : cases) {
        EXPECT_EQ(OptimalSize(c.input), ShortestPathTryingEveryDistance(c.input)) << c.what;
    }
}

TEST(RecordCompressor, BothParsesGiveBackTheirInput) {
    std::mt19937 rng(99);
    std::vector<Bytes> inputs = {
        {},
        {0x00},
        {0x80},
        FromText(" A"),
        FromText("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
        WordText(rng, kTextRecordSize),
        WordText(rng, kTextRecordSize - 1),
        RandomBytes(rng, kTextRecordSize, {0x01, 0x08, 0x80, 0xFF, 0xC0, ' ', 'A'}),
        Bytes(kMaxCompressInput, ' '),
    };
    for (ParseMode mode : {ParseMode::Optimal, ParseMode::Greedy}) {
        RecordCompressor compressor(mode);
        for (const Bytes& input : inputs) {
            Bytes out;
            ASSERT_TRUE(CompressRecord(compressor, input.data(), input.size(), &out))
                << input.size() << " bytes";
            EXPECT_LE(out.size(), MaxCompressedSize(input.size()));
            Bytes decoded(kRecordBufferSize);
            std::uint32_t produced = 0;
            ASSERT_EQ(
                ExpandRecord(out.data(), std::uint32_t(out.size()), decoded.data(), &produced), 0u);
            decoded.resize(produced);
            EXPECT_EQ(decoded, input);
        }
    }
}

TEST(RecordCompressor, TheGreedyParseIsNeverSmallerThanTheOptimum) {
    std::mt19937 rng(3);
    RecordCompressor optimal(ParseMode::Optimal);
    RecordCompressor greedy(ParseMode::Greedy);
    for (int round = 0; round < 20; ++round) {
        const Bytes input = WordText(rng, kTextRecordSize);
        Bytes a, b;
        ASSERT_TRUE(CompressRecord(optimal, input.data(), input.size(), &a));
        ASSERT_TRUE(CompressRecord(greedy, input.data(), input.size(), &b));
        EXPECT_LE(a.size(), b.size());
        EXPECT_LT(b.size(), input.size());  // English text does compress
    }
}

TEST(RecordCompressor, RefusesMoreThanARecordCanExpandTo) {
    RecordCompressor compressor(ParseMode::Greedy);
    const Bytes input(kMaxCompressInput + 1, 'a');
    Bytes out{1, 2, 3};
    EXPECT_FALSE(CompressRecord(compressor, input.data(), input.size(), &out));
    EXPECT_TRUE(out.empty());
}
