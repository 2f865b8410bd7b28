// Tests of the keyed hash that seals journals: the published SipHash-2-4
// vectors (key 00..0f, messages 00..n-1), the same tag for any split of
// the input into pieces, and a tag that depends on the key and on every
// byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "journal/KeyedHash.h"

namespace {

// Checks the keyed hash against fixed tags and against itself, with keys and messages built from
// bytes that count up from zero. The one-shot KeyedHashOf is first held to known tags, then
// supplies the reference for the incremental KeyedHash and for inputs with one bit flipped. Each
// test rebuilds its inputs, so no state passes between them.
HashKey CountingKey() {
    HashKey key;
    for (std::size_t i = 0; i < kKeyedHashKeySize; ++i) key.bytes[i] = std::uint8_t(i);
    return key;
}

std::vector<std::uint8_t> CountingMessage(std::size_t length) {
    std::vector<std::uint8_t> message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = std::uint8_t(i);
    return message;
}

TEST(KeyedHash, GivesThePublishedVectors) {
    struct Case {
        std::size_t length;
        std::uint64_t tag;
    };
    // SipHash takes its input in 8-byte words, so the lengths sit around word edges: 7 and 15 end
    // one byte short of a word, 8 fills one exactly.
    const Case cases[] = {
        {0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
        {8, 0x93f5f5799a932462ull}, {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> message = CountingMessage(c.length);
        EXPECT_EQ(KeyedHashOf(CountingKey(), message.data(), message.size()), c.tag)
            << "length " << c.length;
    }
}

TEST(KeyedHash, AnySplitGivesTheSameTag) {
    const std::vector<std::uint8_t> message = CountingMessage(100);
    const std::uint64_t whole = KeyedHashOf(CountingKey(), message.data(), message.size());
    for (std::size_t first = 0; first <= message.size(); ++first) {
        // Middle pieces of 0, 1, 7 and 9 bytes, begun at every offset, leave a partial word
        // pending, complete it or run past it.
        for (std::size_t second :
             {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(9)}) {
            // Keeps the unsigned length of the third piece from wrapping: 95 + 9 exceeds 100 and
            // is skipped, while 91 + 9 leaves an empty last piece.
            if (first + second > message.size()) continue;
            KeyedHash hash(CountingKey());
            hash.Add(message.data(), first);
            hash.Add(message.data() + first, second);
            hash.Add(message.data() + first + second, message.size() - first - second);
            EXPECT_EQ(hash.Tag(), whole) << "pieces " << first << " and " << second;
        }
    }
}

TEST(KeyedHash, EveryKeyBitAndMessageByteCounts) {
    const std::vector<std::uint8_t> message = CountingMessage(40);
    const std::uint64_t base = KeyedHashOf(CountingKey(), message.data(), message.size());
    for (std::size_t bit = 0; bit < 8 * kKeyedHashKeySize; ++bit) {
        HashKey key = CountingKey();
        // Bit 13, for example, flips mask 0x20 in byte 1, turning 01 into 21.
        key.bytes[bit / 8] ^= std::uint8_t(1u << (bit % 8));
        EXPECT_NE(KeyedHashOf(key, message.data(), message.size()), base) << "key bit " << bit;
    }
    for (std::size_t i = 0; i < message.size(); ++i) {
        std::vector<std::uint8_t> changed = message;
        changed[i] ^= 1;
        EXPECT_NE(KeyedHashOf(CountingKey(), changed.data(), changed.size()), base) << "byte " << i;
    }
}

}  // namespace
