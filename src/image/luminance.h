#pragma once

#include <cstdint>

namespace pixtone {

// The grey of a colour of 6-bit components, as every page weighs it: 30r + 59g + 11b, 0 (black)
// to 6300 (white). A shade is N * Y div kLuminanceSteps for N shades.
constexpr std::uint16_t luminance(int red, int green, int blue) {
    return static_cast<std::uint16_t>(30 * red + 59 * green + 11 * blue);
}

inline constexpr std::uint16_t kWhiteLuminance = luminance(63, 63, 63);
// 100 for each of the 64 steps of a component: N * Y div this is below N for any colour.
inline constexpr int kLuminanceSteps = 6400;

static_assert(kWhiteLuminance == 6300);

}  // namespace pixtone
