// The picture's integer square root against the processor's: the same double, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "image/square_root.h"

namespace {

// Every quotient the composed picture takes the root of: its exact room over a picture of up
// to a million pixels.
TEST(SquareRoot, EveryRoomQuotientAsTheProcessorRoundsIt) {
    int differ = 0;
    for (std::uint64_t pixels = 1; pixels <= (std::uint64_t{1} << 20); ++pixels) {
        const double q = static_cast<double>(std::uint64_t{2} << 20) / static_cast<double>(pixels);
        differ += pixtone::squareRoot(q) != std::sqrt(q) ? 1 : 0;
    }
    EXPECT_EQ(0, differ);
}

// Squares, the halfway cases' neighbours, the ends of the range and random normal doubles.
TEST(SquareRoot, NormalDoublesAsTheProcessorRoundsThem) {
    for (const double x :
         {1.0, 4.0, 2.0, 0.25, 3.0, 9.0, 0x1.fffffffffffffp+0, 0x1.0000000000001p+0, 0x1p-1022,
          0x1.fffffffffffffp+1023, 1e-300, 1e300}) {
        EXPECT_EQ(std::sqrt(x), pixtone::squareRoot(x)) << x;
    }
    std::mt19937_64 random(25);
    int differ = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        // A random exponent of a normal number and a random fraction.
        const std::uint64_t bits = (random() % 2046 + 1) << 52 | (random() >> 12);
        const auto x = std::bit_cast<double>(bits);
        differ += pixtone::squareRoot(x) != std::sqrt(x) ? 1 : 0;
    }
    EXPECT_EQ(0, differ);
}

}  // namespace
