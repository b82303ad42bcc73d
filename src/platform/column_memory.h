#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtone {

// Where the image store's column blocks come from: one request of 480 bytes per column, each
// block kept until the store gives it back.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    // A block of size bytes, or null when the request is refused.
    virtual std::uint8_t* allocate(std::size_t size) = 0;
    virtual void release(std::uint8_t* block) = 0;
    // count blocks into blocks, as count requests in turn: how many were given before the
    // first refused. The null ones are given back with release like any other (a no-op).
    virtual std::size_t allocateEach(std::size_t size, std::uint8_t** blocks, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            blocks[i] = allocate(size);
            if (blocks[i] == nullptr) {
                return i;
            }
        }
        return count;
    }
    // Every block of blocks that is not null, given back.
    virtual void releaseEach(std::uint8_t* const* blocks, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (blocks[i] != nullptr) {
                release(blocks[i]);
            }
        }
    }
};

// The platform's blocks. The store's 640 blocks are carved in turn from one region, taken in
// one piece when the first is asked for: a block of its own for each would put a header beside
// every block, touching every page of the store whether an image ever reaches it or not. The
// region's pages are given as they are first written. A request beyond the region, or any when
// it cannot be had, comes from the heap block by block; so does every one under the address
// sanitizer, which then sees each block on its own. The region goes when this does.
class ColumnMemory final : public BlockSource {
public:
    ColumnMemory() = default;
    ~ColumnMemory() override;
    ColumnMemory(const ColumnMemory&) = delete;
    ColumnMemory& operator=(const ColumnMemory&) = delete;

    // Takes the region now, ahead of the first block: false when it cannot be had. Under the
    // address sanitizer, which gets no region, as much is mapped and given back at once.
    bool reserve();

    std::uint8_t* allocate(std::size_t size) override;
    void release(std::uint8_t* block) override;
    // The store's 640 blocks in one go where the region holds them: no call a block.
    std::size_t allocateEach(std::size_t size, std::uint8_t** blocks, std::size_t count) override;
    void releaseEach(std::uint8_t* const* blocks, std::size_t count) override;

private:
    void takeRegion();
    bool inRegion(const std::uint8_t* block) const;

    std::uint8_t* region_ = nullptr;
    std::size_t used_ = 0;
    bool tried_ = false;  // the region has been asked for, mapped or not
};

}  // namespace pixtone
