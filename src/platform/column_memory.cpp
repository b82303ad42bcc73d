/*
 * Hands out blocks by moving used_ along one malloc'd region, and falls back to nothrow new[] when
 * the region is missing or too full. Releasing tells the two apart by address: heap blocks are
 * deleted, while region blocks are left alone, as used_ never goes back. The destructor frees the
 * region, so its blocks must not outlive the object.
 */
#include "platform/column_memory.h"

#include <cstdlib>
#include <functional>
#include <new>

#include <sys/mman.h>

namespace pixtone {
namespace {

constexpr std::size_t kRegionBytes = 640 * 480;  // the whole store, 75 pages

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseRegion = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUseRegion = false;
#else
constexpr bool kUseRegion = true;
#endif
#else
constexpr bool kUseRegion = true;
#endif

}  // namespace

ColumnMemory::~ColumnMemory() {
    std::free(region_);
}

bool ColumnMemory::inRegion(const std::uint8_t* block) const {
    // Compared as addresses: the block need not point into the region at all.
    const std::less<const std::uint8_t*> before;
    return region_ != nullptr && !before(block, region_) && before(block, region_ + kRegionBytes);
}

void ColumnMemory::takeRegion() {
    // From malloc, in one piece: from the heap where main has set the thresholds for it, which
    // spares a mapping of its own and its unmapping.
    tried_ = true;
    // tried_ is already set, so a refused malloc is not repeated and later blocks come from the
    // heap.
    region_ = static_cast<std::uint8_t*>(std::malloc(kRegionBytes));
}

bool ColumnMemory::reserve() {
    if (!kUseRegion) {
        void* mapped =
            mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return false;
        }
        munmap(mapped, kRegionBytes);
        return true;
    }
    if (!tried_) {
        takeRegion();
    }
    return region_ != nullptr;
}

std::uint8_t* ColumnMemory::allocate(std::size_t size) {
    if (kUseRegion && !tried_) {
        takeRegion();
    }
    // used_ never passes kRegionBytes, so the subtraction cannot wrap, where used_ + size could.
    if (region_ != nullptr && size <= kRegionBytes - used_) {
        std::uint8_t* block = region_ + used_;
        used_ += size;
        return block;
    }
    return new (std::nothrow) std::uint8_t[size];
}

std::size_t ColumnMemory::allocateEach(std::size_t size, std::uint8_t** blocks, std::size_t count) {
    if (kUseRegion && !tried_) {
        takeRegion();
    }
    // Dividing avoids overflow in count * size. With one 480-byte block already out, 306720 / 480
    // = 639, so a batch of 640 goes to the base class, whose calls to allocate still fill the
    // region first.
    if (region_ == nullptr || size == 0 || count > (kRegionBytes - used_) / size) {
        return BlockSource::allocateEach(size, blocks, count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = region_ + used_;
        used_ += size;
    }
    return count;
}

void ColumnMemory::releaseEach(std::uint8_t* const* blocks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (blocks[i] != nullptr && !inRegion(blocks[i])) {
            delete[] blocks[i];
        }
    }
}

void ColumnMemory::release(std::uint8_t* block) {
    if (!inRegion(block)) {
        delete[] block;
    }
}

}  // namespace pixtone
