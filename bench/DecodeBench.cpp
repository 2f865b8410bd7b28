// bench/DecodeBench.cpp -- the plug-in's record decoder against a plain one.
//
//   decode_bench [--rounds N] BOOK.pdb...
//
// A plain decoder, as a program that trusts its input would write it: no
// check on any read or write. The plug-in's decoder checks every bound before
// every read and write; this measures what those checks cost. Both decode
// the same compressed text records, held in memory, in the same run: each
// round times one pass of each over every record, the order swapped from one
// round to the next so that neither always meets a warm cache, and the
// figures are the medians of the rounds. Before timing, both decoders'
// outputs are compared record by record.
//
// Output, one line per book:
//   NAME TEXT_BYTES PLAIN_MB_PER_S PLUGIN_MB_PER_S PLUGIN/PLAIN
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchBooks.h"
#include "bench/TextRecords.h"
#include "pdb/Decompress.h"

namespace {

constexpr int kDefaultRounds = 21;

// The plain decoder. The caller's output has room for a whole record.
std::uint32_t PlainDecode(const std::uint8_t* in, std::uint32_t length, std::uint8_t* out) {
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    while (i < length) {
        std::uint32_t c = in[i++];
        if (c >= 1 && c <= 8) {
            while (c--) out[j++] = in[i++];
        } else if (c < 0x80) {
            out[j++] = std::uint8_t(c);
        } else if (c >= 0xC0) {
            out[j++] = ' ';
            out[j++] = std::uint8_t(c ^ 0x80);
        } else {
            c = (c << 8) | in[i++];
            const std::uint32_t distance = (c & 0x3FFF) >> 3;
            std::uint32_t count = (c & 7) + 3;
            while (count--) {
                out[j] = out[j - distance];
                ++j;
            }
        }
    }
    return j;
}

std::uint32_t PluginDecode(const std::uint8_t* in, std::uint32_t length, std::uint8_t* out) {
    std::uint32_t produced = 0;
    if (ExpandRecord(in, length, out, &produced) != 0) {
        std::fprintf(stderr, "the plug-in refused a record of a bench book\n");
        std::exit(1);
    }
    return produced;
}

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pass {
    const std::vector<std::uint8_t>* db;
    const bench::BookRecords* book;
    std::uint8_t* out;
};

// One pass of `decode` over every text record: seconds taken, and the
// bytes produced into `*text` (kept so the work cannot be left out).
template <typename Decoder>
double TimePass(const Pass& pass, Decoder decode, std::uint64_t* text) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t total = 0;
    for (std::uint32_t i = 1; i <= pass.book->textRecordCount; ++i) {
        const bench::RecordSpan r = pass.book->records[i];
        total += decode(pass.db->data() + r.offset, r.length, pass.out);
    }
    const auto stop = std::chrono::steady_clock::now();
    *text = total;
    return std::chrono::duration<double>(stop - start).count();
}

bool SameOutputs(const std::vector<std::uint8_t>& db, const bench::BookRecords& book) {
    std::vector<std::uint8_t> plain(kRecordBufferSize + 16);
    std::vector<std::uint8_t> plugin(kRecordBufferSize);
    for (std::uint32_t i = 1; i <= book.textRecordCount; ++i) {
        const bench::RecordSpan r = book.records[i];
        const std::uint32_t a = PlainDecode(db.data() + r.offset, r.length, plain.data());
        const std::uint32_t b = PluginDecode(db.data() + r.offset, r.length, plugin.data());
        if (a != b || std::memcmp(plain.data(), plugin.data(), a) != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = kDefaultRounds;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: decode_bench [--rounds N] BOOK.pdb...\n");
        return 2;
    }
    for (int a = first; a < argc; ++a) {
        std::vector<std::uint8_t> db;
        bench::BookRecords book;
        if (!bench::LoadFile(argv[a], &db) || !bench::FindRecords(db, &book)) {
            std::fprintf(stderr, "%s: not a PalmDOC book\n", argv[a]);
            return 1;
        }
        if (book.compression != kCompressionPalmDoc) {
            std::fprintf(stderr, "%s: not compressed, nothing to decode\n", argv[a]);
            continue;
        }
        if (!SameOutputs(db, book)) {
            std::fprintf(stderr, "%s: the decoders disagree\n", argv[a]);
            return 1;
        }
        // The plain decoder may run past the record's 32 KB by a code's worth
        // on a record that breaks the format; these books do not.
        std::vector<std::uint8_t> out(kRecordBufferSize + 16);
        const Pass pass{&db, &book, out.data()};
        std::vector<double> plain;
        std::vector<double> plugin;
        std::uint64_t text = 0;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                plain.push_back(TimePass(pass, PlainDecode, &text));
                plugin.push_back(TimePass(pass, PluginDecode, &text));
            } else {
                plugin.push_back(TimePass(pass, PluginDecode, &text));
                plain.push_back(TimePass(pass, PlainDecode, &text));
            }
        }
        const double plainRate = text / 1e6 / MedianOf(plain);
        const double pluginRate = text / 1e6 / MedianOf(plugin);
        std::printf("%s %llu %.1f %.1f %.3f\n", bench::BaseName(argv[a]).c_str(),
                    static_cast<unsigned long long>(text), plainRate, pluginRate,
                    pluginRate / plainRate);
        std::fflush(stdout);
    }
    return 0;
}
