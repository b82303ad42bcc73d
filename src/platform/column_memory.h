#pragma once

#include <cstddef>
#include <cstdint>

namespace pixtone {

// Memory for the image store's column blocks, one request of 480 bytes per column, from the
// ordinary heap; a null result means the request was refused.
using BlockAllocator = std::uint8_t* (*)(std::size_t size);
using BlockRelease = void (*)(std::uint8_t* block);

std::uint8_t* allocateColumnBlock(std::size_t size);
void releaseColumnBlock(std::uint8_t* block);

}  // namespace pixtone
