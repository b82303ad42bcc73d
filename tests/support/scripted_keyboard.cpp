/*
 * Hands out scripted keys in order; only charWaiting heeds fromLook_, readChar does not.
 */
#include "support/scripted_keyboard.h"

namespace testing_support {

bool ScriptedKeyboard::charWaiting() {
    return looks_++ >= fromLook_ && next_ < keys_.size();
}

int ScriptedKeyboard::readChar() {
    if (next_ >= keys_.size()) {
        return -1;
    }
    // Unsigned, so a 0xFF byte is not mistaken for the -1 of no key.
    return static_cast<unsigned char>(keys_[next_++]);
}

}  // namespace testing_support
