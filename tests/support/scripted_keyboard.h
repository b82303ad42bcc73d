#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/keyboard.h"

namespace testing_support {

// Keys that become visible from a given keyboard look on (0: from the start). With no keys it
// is the keyboard of a run that nobody watches, as in the benchmarks.
class ScriptedKeyboard final : public pixtone::Keyboard {
public:
    explicit ScriptedKeyboard(std::string keys = {}, int fromLook = 0)
        : keys_(std::move(keys)), fromLook_(fromLook) {}
    bool charWaiting() override;
    int readChar() override;
    int looks() const { return looks_; }
    std::size_t taken() const { return next_; }

private:
    std::string keys_;
    int fromLook_;
    int looks_ = 0;
    std::size_t next_ = 0;
};

}  // namespace testing_support
