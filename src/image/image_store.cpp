#include "image/image_store.h"

#include <cstring>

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

bool ImageStore::allocateImageStore(BlockAllocator allocate, BlockRelease release) {
    release_ = release;
    for (std::uint8_t*& block : columns_) {
        block = allocate(kRows);
        if (block == nullptr) {
            return false;
        }
        std::memset(block, 255, kRows);
    }
    return true;
}

}  // namespace pixtone
