#pragma once

#include <string>

namespace testing_support {

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace testing_support
