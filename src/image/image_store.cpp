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

}  // namespace pixtone
