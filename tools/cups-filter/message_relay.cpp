/*
 * Reassembles lines from bytes that come in arbitrary pieces and writes them on, one line late,
 * under the spooler's prefixes. take() collects in partial_, takeLine() moves a full line to
 * held_, and release() prints it. finish() has to come last, since only then is the final line let
 * go.
 */
#include "message_relay.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace giftopixtone {

namespace {

struct Kind {
    std::string_view prefix;  // pixtone's
    std::string_view level;   // the spooler's
};
constexpr std::array<Kind, 3> kKinds{
    {{"pixtone warning: ", "WARNING: "}, {"pixtone abort: ", "INFO: "}, {"pixtone: ", "INFO: "}}};

}  // namespace

void writeMessage(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Given "pix" and then "tone: a\nb", the first call leaves "pix" in partial_; the second passes on
// "pixtone: a" and keeps "b".
void MessageRelay::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            return;
        }
        partial_.append(bytes.substr(0, end));
        takeLine(partial_);
        partial_.clear();
        bytes.remove_prefix(end + 1);
    }
}

bool MessageRelay::finish(bool failed) {
    if (!partial_.empty()) {
        takeLine(partial_);
        partial_.clear();
    }
    // Asked before release(), which empties held_.
    const bool told = failed && !held_.empty();
    release(failed);
    return told;
}

void MessageRelay::takeLine(std::string_view line) {
    // A progress line ends with a carriage return; pixtone -q writes none, but a stray one must
    // not reach the job's message.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    // A newer line proves that the held one did not end the run. Blank lines return above and
    // leave it held.
    release(false);
    held_ = line;
}

void MessageRelay::release(bool ending) {
    if (held_.empty()) {
        return;
    }
    std::string_view text = held_;
    std::string_view level = "INFO: ";
    for (const Kind& kind : kKinds) {
        if (text.starts_with(kind.prefix)) {
            text.remove_prefix(kind.prefix.size());
            level = kind.level;
            break;
        }
    }
    writeMessage(ending ? "ERROR: " : level, text);
    // text is a view into held_, so this waits until the write is done.
    held_.clear();
}

}  // namespace giftopixtone
