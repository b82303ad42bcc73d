#include "image/image_store.h"

#include <cstring>

#include "run/run_driver.h"

namespace pixtone {

ImageStore::~ImageStore() {
    if (release_ == nullptr) {
        return;
    }
    for (std::uint8_t* block : columns_) {
        if (block != nullptr) {
            release_(block);
        }
    }
}

void ImageStore::allocateImageStore(Console& console, BlockAllocator allocate,
                                    BlockRelease release) {
    release_ = release;
    for (std::uint8_t*& block : columns_) {
        block = allocate(kRows);
        if (block == nullptr) {
            fatalError(console, "image allocation failed");
        }
        std::memset(block, 255, kRows);
    }
}

void ImageStore::storeVisibleRun(int x, int y, const std::uint8_t* colorIndices, int count) {
    if (!expand2x_) {
        for (int i = 0; i < count; ++i) {
            columns_[static_cast<std::size_t>(x + i)][y] = colorIndices[i];
        }
        return;
    }
    const int row = 2 * y;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t c = colorIndices[i];
        std::uint8_t* left = columns_[static_cast<std::size_t>(2 * (x + i))];
        std::uint8_t* right = columns_[static_cast<std::size_t>(2 * (x + i) + 1)];
        left[row] = c;
        left[row + 1] = c;
        right[row] = c;
        right[row + 1] = c;
    }
}

}  // namespace pixtone
