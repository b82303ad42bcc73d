/*
 * Reads a whole file byte for byte through stream buffer iterators, which skip no white space.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

namespace testing_support {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
