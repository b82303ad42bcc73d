#include "platform/column_memory.h"

#include <new>

namespace pixtone {

std::uint8_t* allocateColumnBlock(std::size_t size) {
    return new (std::nothrow) std::uint8_t[size];
}

void releaseColumnBlock(std::uint8_t* block) {
    delete[] block;
}

}  // namespace pixtone
