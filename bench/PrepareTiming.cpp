// bench/PrepareTiming.cpp -- in-process preparation speed, a plain timing loop.
//
//   prepare_timing [--runs N] BOOK.pdb...
//
// The win32 build has no Google Benchmark, so this program measures the same
// thing by hand: for each book, N preparations of a fresh copy (the copy is
// not timed), and one line with the median. Built on both builds, so the two
// figures come from the same loop.
//
// Output, one line per book:  NAME TEXT_BYTES MEDIAN_MS MB_PER_S
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchBooks.h"

namespace {

constexpr int kDefaultRuns = 7;

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: prepare_timing [--runs N] BOOK.pdb...\n");
        return 2;
    }
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string work = path + ".work";
        std::vector<std::uint8_t> bytes;
        if (!bench::LoadFile(path, &bytes)) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 1;
        }
        const std::uint32_t textLength = bench::DeclaredTextLength(bytes);
        std::vector<double> millis;
        for (int run = 0; run < runs; ++run) {
            if (!bench::StoreFile(work, bytes)) {
                std::fprintf(stderr, "%s: cannot write the working copy\n", work.c_str());
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            const HStatus status = bench::PrepareOnce(work);
            const auto stop = std::chrono::steady_clock::now();
            if (status != 0) {
                std::fprintf(stderr, "%s: preparation failed: 0x%08X\n", argv[i], unsigned(status));
                ++failures;
                break;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        }
        std::remove(work.c_str());
        if (millis.empty()) continue;
        const double median = MedianOf(millis);
        std::printf("%s %u %.3f %.1f\n", bench::BaseName(path).c_str(), unsigned(textLength),
                    median, median > 0 ? textLength / 1e6 / (median / 1e3) : 0.0);
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
