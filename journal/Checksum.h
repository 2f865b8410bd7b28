// file/Checksum.h -- a checksum of byte runs that can be joined and split.
//
// The journal must know the checksum of a whole file whose parts pass by at
// different times and in a different order (record 0 from memory, the rest
// while it is copied, the new header last). A polynomial checksum allows
// that without reading anything twice: the value of a run is
//     sum over its bytes b[i] of (b[i] + 1) * P^(n - 1 - i), modulo 2^64,
// so the value of two runs joined is front * P^length(back) + back, and
// the back of a run is the whole minus front * P^length(back). Every byte
// counts one more than its value, so that runs of zeros of different
// lengths differ. It finds damage and stray writes; it is no defence
// against anyone who chooses the bytes (the journal's ownership rule is).
#ifndef MORVATCH_JOURNAL_CHECKSUM_H
#define MORVATCH_JOURNAL_CHECKSUM_H

#include <cstdint>

struct Checksum {
    std::uint64_t value = 0;
    std::uint64_t length = 0;  // bytes covered
};

// The checksum of `count` bytes.
Checksum ChecksumOf(const void* bytes, std::uint32_t count);

// Adds `count` bytes behind what `sum` covers.
void ChecksumAdd(Checksum* sum, const void* bytes, std::uint32_t count);

// The checksum of `front` followed by `back`.
Checksum ChecksumJoin(const Checksum& front, const Checksum& back);

// The checksum of what `whole` covers behind its first `front.length` bytes,
// whose checksum is `front`.
Checksum ChecksumBehind(const Checksum& whole, const Checksum& front);

#endif  // MORVATCH_JOURNAL_CHECKSUM_H
