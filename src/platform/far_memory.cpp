/*
 * Allocates blocks with nothrow new[], so releaseFarBlock must free them with delete[].
 */
#include "platform/far_memory.h"

#include <new>

namespace pixtone {

std::uint8_t* allocateFarBlock(std::size_t size) {
    return new (std::nothrow) std::uint8_t[size];
}

void releaseFarBlock(std::uint8_t* block) {
    delete[] block;
}

}  // namespace pixtone
