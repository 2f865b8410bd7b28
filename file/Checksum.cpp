// file/Checksum.cpp -- the joinable checksum (see the header for its form).
#include "file/Checksum.h"

namespace {

// An odd multiplier with its bits spread over the whole word.
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMultiplier2 = kMultiplier * kMultiplier;
constexpr std::uint64_t kMultiplier3 = kMultiplier2 * kMultiplier;
constexpr std::uint64_t kMultiplier4 = kMultiplier2 * kMultiplier2;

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
    // Four bytes a step: one multiplication on the chain instead of four.
    for (; count - i >= 4; i += 4) {
        value = value * kMultiplier4 + (std::uint64_t(p[i]) + 1) * kMultiplier3 +
                (std::uint64_t(p[i + 1]) + 1) * kMultiplier2 +
                (std::uint64_t(p[i + 2]) + 1) * kMultiplier + (std::uint64_t(p[i + 3]) + 1);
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
