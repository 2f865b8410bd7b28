// bench/HashBench.cpp -- how fast the journal's checksum and its keyed seal
// run over a journal-sized run of bytes, Google Benchmark.
//
//   hash_bench [benchmark flags]
//
// A send seals its whole journal (for a PalmDOC book, every byte of it) with
// the keyed hash, so the keyed hash must keep well above 1 GB/s to stay a
// small part of a send; the checksum beside it is the yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "journal/Checksum.h"
#include "journal/KeyedHash.h"

namespace {

constexpr std::size_t kJournalBytes = 4u << 20;  // the 4 MB book's journal

std::vector<std::uint8_t> SampleBytes() {
    std::vector<std::uint8_t> bytes(kJournalBytes);
    std::uint32_t x = 2463534242u;
    for (std::uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    return bytes;
}

void KeyedHashOfJournal(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = SampleBytes();
    HashKey key;
    for (std::size_t i = 0; i < kKeyedHashKeySize; ++i) key.bytes[i] = std::uint8_t(i * 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(KeyedHashOf(key, bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void ChecksumOfJournal(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = SampleBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChecksumOf(bytes.data(), std::uint32_t(bytes.size())).value);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(KeyedHashOfJournal)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChecksumOfJournal)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
