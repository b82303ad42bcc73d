#pragma once

#include <string>
#include <string_view>

namespace pixtone {

// A file or printer name as every message of pixtone and pixtone-preview shows it. The name is
// read as UTF-8: a code point below U+0020 or from U+007F to U+009F (the C0 and C1 controls,
// raw or encoded) and every byte that is not part of a well-formed sequence show as \xNN, two
// lowercase hex digits for each of their bytes; everything else shows as it is, so é stays é
// and no name can send the terminal a control sequence.
std::string shownName(std::string_view name);

}  // namespace pixtone
