/*
 * Makes a name printable in one pass from front to back: sequenceAt measures and decodes what
 * stands at the front, isControl judges the code point, and shownName copies or escapes those
 * bytes and then drops them. Each turn drops at least one byte, so the loop ends.
 */
#include "platform/shown_name.h"

#include <cstddef>
#include <cstdint>

namespace pixtone {
namespace {

// The length of the well-formed UTF-8 sequence at the start of text (1 to 4), with its code
// point; 0 when the first byte starts none.
std::size_t sequenceAt(std::string_view text, char32_t& codePoint) {
    // The text must not be empty, since byte 0 is read unchecked. The cast keeps bytes from 0x80
    // up positive where char is signed.
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byteAt(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    // The range of the second byte narrows where a shorter form or a surrogate would come out.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // After F4, a second byte above 0x8F would pass U+10FFFF, the last code point.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byteAt(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        // Each further byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, é.
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    return length;
}

bool isControl(char32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

std::string shownName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    const auto escape = [&](std::string_view bytes) {
        for (const char c : bytes) {
            const auto byte = static_cast<std::uint8_t>(c);
            const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
            shown.append(escaped, sizeof escaped);
        }
    };
    while (!name.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = sequenceAt(name, codePoint);
        if (length == 0) {
            // Only one byte goes, so that whatever follows a broken lead is read afresh: E2 41
            // shows as \xe2A.
            escape(name.substr(0, 1));
            name.remove_prefix(1);
            continue;
        }
        if (isControl(codePoint)) {
            // An encoded control has all its bytes escaped: U+0085, stored as C2 85, shows as
            // \xc2\x85.
            escape(name.substr(0, length));
        } else {
            shown.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return shown;
}

}  // namespace pixtone
