// file/KeyedHash.h -- SipHash-2-4, the keyed hash that seals a journal.
//
// The journal's checksum (file/Checksum.h) finds damage, but anyone can
// compute it, so it cannot tell the user's own journal from one that
// somebody else wrote beside a book. A journal is therefore sealed with a
// tag that only a holder of the user's secret key (file/UserKey.h) can
// make: SipHash-2-4 with a 128-bit key, a 64-bit tag. It is a keyed hash
// made for short and long inputs alike, and fast enough to run over a
// whole journal in a send (bench/ measures it; a portable HMAC-SHA-256 would
// cost several times the rest of a send).
//
// KeyedHash takes the bytes in any number of pieces; the tag is the same as
// that of the whole run taken at once.
#ifndef MORVATCH_JOURNAL_KEYEDHASH_H
#define MORVATCH_JOURNAL_KEYEDHASH_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t kKeyedHashKeySize = 16;

// The 128-bit key, as the 16 bytes the algorithm reads little-endian.
struct HashKey {
    std::uint8_t bytes[kKeyedHashKeySize] = {};
};

class KeyedHash {
public:
    explicit KeyedHash(const HashKey& key);

    void Add(const void* bytes, std::size_t count);
    // The tag of everything added so far; more may be added afterwards.
    std::uint64_t Tag() const;

private:
    void Compress(std::uint64_t word);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint8_t tail_[8] = {};  // bytes of an unfinished word
    std::uint32_t tailLength_ = 0;
    std::uint64_t length_ = 0;  // bytes added, of which the low byte ends the run
};

// The tag of `count` bytes at once.
std::uint64_t KeyedHashOf(const HashKey& key, const void* bytes, std::size_t count);

#endif  // MORVATCH_JOURNAL_KEYEDHASH_H
