#include "print/store_page.h"

#include <algorithm>
#include <cstring>

namespace pixtone {

StorePage::StorePage(const ImageStore& store, const ShadeTable& shades, const PageFormat& format)
    : store_(store), shades_(shades), format_(format), rows_(format.cellsAcross()) {
    allWritten_ = ImageStore::kColumns;
    for (int y = 0; y < rows_; ++y) {
        allWritten_ = std::min(allWritten_, store.writtenWidth(y));
        anyWritten_ = std::max(anyWritten_, store.writtenWidth(y));
    }
}

void StorePage::lookUpShades(int column, ColumnShades& shades) const {
    // A position that no image wrote is paper, whatever index it holds. In locals, so that the
    // byte stores below need not make the compiler fetch them again.
    std::uint8_t* out = shades.data();
    const auto paper = static_cast<std::uint8_t>(format_.cells.paperShade());
    const int rows = rows_;
    if (column >= anyWritten_) {
        std::memset(out, paper, static_cast<std::size_t>(rows));
        return;
    }
    const ImageStore& store = store_;
    const std::uint8_t* pixels = store.columnOf(column);
    const std::uint8_t* table = shades_.data();
    if (column < allWritten_) {
        // Eight at a time, from one word of indices.
        for (int y = 0; y < rows; y += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, pixels + y, sizeof eight);
            for (int i = 0; i < 8; ++i) {
                out[y + i] = table[(eight >> (8 * i)) & 0xFF];
            }
        }
        return;
    }
    // Eight at a time, gathered into one word and stored at once.
    for (int y = 0; y < rows; y += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, pixels + y, sizeof eight);
        std::uint64_t looked = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t shade =
                store.written(column, y + i) ? table[(eight >> (8 * i)) & 0xFF] : paper;
            looked |= std::uint64_t{shade} << (8 * i);
        }
        std::memcpy(out + y, &looked, sizeof looked);
    }
}

}  // namespace pixtone
