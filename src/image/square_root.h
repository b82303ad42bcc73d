#pragma once

#include <bit>
#include <cstdint>

namespace pixtone {

// The square root of a positive, normal x, rounded to the nearest double exactly as the
// processor's square root instruction rounds it, but in integer steps: std::sqrt would make the
// program load the maths library at every start for one call on a rare path.
inline double squareRoot(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    constexpr int kFractionBits = 52;
    constexpr std::uint64_t kHidden = std::uint64_t{1} << kFractionBits;
    // x = mantissa * 2^exponent, the exponent even and the mantissa in [2^52, 2^54).
    std::uint64_t mantissa = (bits & (kHidden - 1)) | kHidden;
    int exponent = static_cast<int>(bits >> kFractionBits) - 1023 - kFractionBits;
    if ((exponent & 1) != 0) {
        mantissa <<= 1;
        --exponent;
    }
    // root = floor(sqrt(mantissa * 2^52)), 53 bits, taken bit by bit from the 53 pairs of bits
    // of mantissa * 2^52 (the last 26 pairs are 0); rest = mantissa * 2^52 - root^2 <= 2 root.
    std::uint64_t root = 0;
    std::uint64_t rest = 0;
    for (int pair = 52; pair >= 0; --pair) {
        const int shift = 2 * (pair - kFractionBits / 2);
        rest = (rest << 2) | (shift >= 0 ? (mantissa >> shift) & 3 : 0);
        const std::uint64_t trial = (root << 2) | 1;
        root <<= 1;
        if (rest >= trial) {
            rest -= trial;
            root |= 1;
        }
    }
    // Nearest: up when mantissa * 2^52 > (root + 1/2)^2 = root^2 + root + 1/4; never a tie.
    if (rest > root) {
        ++root;
    }
    // sqrt(x) = root * 2^((exponent - 52) / 2); root is at most 2^53, a double exactly.
    const auto scale = std::bit_cast<double>(
        static_cast<std::uint64_t>(1023 + (exponent - kFractionBits) / 2) << kFractionBits);
    return static_cast<double>(root) * scale;
}

}  // namespace pixtone
