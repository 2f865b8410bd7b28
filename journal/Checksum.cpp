// file/Checksum.cpp -- the joinable checksum (see the header for its form).
#include "journal/Checksum.h"

namespace {

// An odd multiplier with its bits spread over the whole word.
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMultiplier2 = kMultiplier * kMultiplier;
constexpr std::uint64_t kMultiplier3 = kMultiplier2 * kMultiplier;
constexpr std::uint64_t kMultiplier4 = kMultiplier2 * kMultiplier2;
constexpr std::uint64_t kMultiplier5 = kMultiplier4 * kMultiplier;
constexpr std::uint64_t kMultiplier6 = kMultiplier4 * kMultiplier2;
constexpr std::uint64_t kMultiplier7 = kMultiplier4 * kMultiplier3;
constexpr std::uint64_t kMultiplier8 = kMultiplier4 * kMultiplier4;
// What the "+ 1" of eight bytes in a row adds up to.
constexpr std::uint64_t kEightOnes = kMultiplier7 + kMultiplier6 + kMultiplier5 + kMultiplier4 +
                                     kMultiplier3 + kMultiplier2 + kMultiplier + 1;

std::uint64_t MultiplierPower(std::uint64_t exponent) {
    std::uint64_t result = 1;
    std::uint64_t base = kMultiplier;
    while (exponent != 0) {
        if (exponent & 1) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

}  // namespace

void ChecksumAdd(Checksum* sum, const void* bytes, std::uint32_t count) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t value = sum->value;
    std::uint32_t i = 0;
    // Eight bytes a step: one multiplication on the chain instead of eight,
    // and the eight "+ 1"s folded into one constant.
    for (; count - i >= 8; i += 8) {
        value = value * kMultiplier8 + p[i] * kMultiplier7 + p[i + 1] * kMultiplier6 +
                p[i + 2] * kMultiplier5 + p[i + 3] * kMultiplier4 + p[i + 4] * kMultiplier3 +
                p[i + 5] * kMultiplier2 + p[i + 6] * kMultiplier + p[i + 7] + kEightOnes;
    }
    for (; i < count; ++i) {
        value = value * kMultiplier + (std::uint64_t(p[i]) + 1);
    }
    sum->value = value;
    sum->length += count;
}

Checksum ChecksumOf(const void* bytes, std::uint32_t count) {
    Checksum sum;
    ChecksumAdd(&sum, bytes, count);
    return sum;
}

Checksum ChecksumJoin(const Checksum& front, const Checksum& back) {
    Checksum joined;
    joined.value = front.value * MultiplierPower(back.length) + back.value;
    joined.length = front.length + back.length;
    return joined;
}

Checksum ChecksumBehind(const Checksum& whole, const Checksum& front) {
    Checksum back;
    back.length = whole.length - front.length;
    back.value = whole.value - front.value * MultiplierPower(back.length);
    return back;
}
