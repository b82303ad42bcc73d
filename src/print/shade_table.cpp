#include "print/shade_table.h"

namespace pixtone {

void buildShadeTable(const Palette& palette, const CellGeometry& cells, ShadeTable& table) {
    const int shades = cells.shades;  // read once: the table's bytes could alias it
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PaletteEntry& c = palette[i];
        table[i] = static_cast<std::uint8_t>(shadeOf(c.red, c.green, c.blue, shades));
    }
}

}  // namespace pixtone
