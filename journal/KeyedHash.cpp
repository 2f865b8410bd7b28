// file/KeyedHash.cpp -- SipHash-2-4 (see the header for why it is here).
//
// The state is four 64-bit words set from the key; each 8-byte word of the
// input, read little-endian, is mixed in with two rounds, and the last word
// carries the remaining bytes and the input's length in its top byte. Four
// rounds finish the tag.
#include "journal/KeyedHash.h"

#include <cstring>

namespace {

// The initial state: the key xored with "somepseudorandomlygeneratedbytes".
constexpr std::uint64_t kInit0 = 0x736f6d6570736575ull;
constexpr std::uint64_t kInit1 = 0x646f72616e646f6dull;
constexpr std::uint64_t kInit2 = 0x6c7967656e657261ull;
constexpr std::uint64_t kInit3 = 0x7465646279746573ull;
constexpr std::uint64_t kFinalMark = 0xff;
constexpr int kCompressionRounds = 2;
constexpr int kFinalRounds = 4;

std::uint64_t RotateLeft(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// The algorithm reads its words little-endian. On a little-endian machine
// (every one both builds run on) that is one load, which the compilers make
// of a copy but not of the loop; elsewhere the bytes are assembled.
std::uint64_t ReadLE64(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
#else
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
#endif
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = RotateLeft(v1, 13);
        v1 ^= v0;
        v0 = RotateLeft(v0, 32);
        v2 += v3;
        v3 = RotateLeft(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = RotateLeft(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = RotateLeft(v1, 17);
        v1 ^= v2;
        v2 = RotateLeft(v2, 32);
    }

    void Mix(std::uint64_t word) {
        v3 ^= word;
        for (int i = 0; i < kCompressionRounds; ++i) Round();
        v0 ^= word;
    }
};

}  // namespace

KeyedHash::KeyedHash(const HashKey& key) {
    const std::uint64_t k0 = ReadLE64(key.bytes);
    const std::uint64_t k1 = ReadLE64(key.bytes + 8);
    v0_ = kInit0 ^ k0;
    v1_ = kInit1 ^ k1;
    v2_ = kInit2 ^ k0;
    v3_ = kInit3 ^ k1;
}

void KeyedHash::Compress(std::uint64_t word) {
    State s{v0_, v1_, v2_, v3_};
    s.Mix(word);
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void KeyedHash::Add(const void* bytes, std::size_t count) {
    // Nothing to add: an empty piece may come with no bytes behind it, and
    // memcpy takes no null pointer even for no bytes.
    if (count == 0) return;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
    length_ += count;
    // Complete a word begun by an earlier piece.
    if (tailLength_ != 0) {
        const std::size_t room = sizeof tail_ - tailLength_;
        const std::size_t take = count < room ? count : room;
        std::memcpy(tail_ + tailLength_, p, take);
        tailLength_ += std::uint32_t(take);
        p += take;
        count -= take;
        if (tailLength_ < sizeof tail_) return;
        Compress(ReadLE64(tail_));
        tailLength_ = 0;
    }
    // Whole words, with the state kept in registers.
    State s{v0_, v1_, v2_, v3_};
    for (; count >= 8; count -= 8, p += 8) s.Mix(ReadLE64(p));
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
    std::memcpy(tail_, p, count);
    tailLength_ = std::uint32_t(count);
}

std::uint64_t KeyedHash::Tag() const {
    std::uint64_t last = (length_ & 0xff) << 56;
    for (std::uint32_t i = 0; i < tailLength_; ++i) last |= std::uint64_t(tail_[i]) << (8 * i);
    State s{v0_, v1_, v2_, v3_};
    s.Mix(last);
    s.v2 ^= kFinalMark;
    for (int i = 0; i < kFinalRounds; ++i) s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t KeyedHashOf(const HashKey& key, const void* bytes, std::size_t count) {
    KeyedHash hash(key);
    hash.Add(bytes, count);
    return hash.Tag();
}
