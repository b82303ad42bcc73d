#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtone {

// Memory for the image store's column blocks. There is no separate far heap here, so blocks come
// from the ordinary heap; a null result means the request was refused.
using BlockAllocator = std::uint8_t* (*)(std::size_t size);
using BlockRelease = void (*)(std::uint8_t* block);

std::uint8_t* allocateFarBlock(std::size_t size);
void releaseFarBlock(std::uint8_t* block);

}  // namespace pixtone
