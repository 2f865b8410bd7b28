// bench/PrepareBench.cpp -- in-process preparation speed, Google Benchmark.
//
//   prepare_bench [benchmark flags] BOOK.pdb...
//
// One benchmark per book: each iteration writes a fresh copy of the book
// (not timed) and prepares it with PreparePalmDoc (timed). Throughput is
// reported against the book's uncompressed text, so books of different sizes
// and compressions compare in MB/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchBooks.h"

namespace {

struct Book {
    std::string path;
    std::string workPath;
    std::vector<std::uint8_t> bytes;
    std::uint32_t textLength;
};

void PrepareBook(benchmark::State& state, const Book* book) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!bench::StoreFile(book->workPath, book->bytes)) {
            state.SkipWithError("cannot write the working copy");
            break;
        }
        state.ResumeTiming();
        const HStatus status = bench::PrepareOnce(book->workPath);
        if (status != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "preparation failed: 0x%08X", unsigned(status));
            state.SkipWithError(text);
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * book->textLength);
    state.counters["text_bytes"] = book->textLength;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: prepare_bench [benchmark flags] BOOK.pdb...\n");
        return 2;
    }
    std::vector<Book> books(std::size_t(argc - 1));
    for (int i = 1; i < argc; ++i) {
        Book& book = books[std::size_t(i - 1)];
        book.path = argv[i];
        book.workPath = book.path + ".work";
        if (!bench::LoadFile(book.path, &book.bytes)) {
            std::perror(argv[i]);
            return 1;
        }
        book.textLength = bench::DeclaredTextLength(book.bytes);
        benchmark::RegisterBenchmark(("PreparePalmDoc/" + bench::BaseName(book.path)).c_str(),
                                     PrepareBook, &book)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Book& book : books) std::remove(book.workPath.c_str());
    return 0;
}
