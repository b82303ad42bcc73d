#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace pixtone {

// Standard output and standard error of a run. Every message is handed to the system as soon as
// it is written, except progress lines, which may wait a few milliseconds so that images of many
// tiny rows do not cost a system call per row; they are always out before anything that can
// block, before standard error is written and before the run ends, and the run calls keepUp
// often enough that none waits past 20 ms. Tests capture both streams
// instead; a fuzzer may discard them.
class Console {
public:
    enum class Mode { Descriptors, Capture, Discard };

    Console(int outFd, int errFd) : mode_(Mode::Descriptors), outFd_(outFd), errFd_(errFd) {}
    explicit Console(Mode mode) : mode_(mode) {}
    ~Console() { flush(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // printf-style message on standard output, shown at once.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same for what tells how the run goes (banner, file, settings, timings): left out in a
    // quiet run.
    void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The progress line "\r<label><n> ", e.g. label "input row " (at most kLongestLabel
    // characters of it); left out in a quiet run.
    static constexpr std::size_t kLongestLabel = 39;
    void progress(std::string_view label, int n);
    // Text on standard output as it is, shown at once.
    void write(std::string_view text);
    // Text on standard error, after everything written to standard output so far.
    void error(std::string_view text);
    void flush();
    // Where the run may go on a while without a message: a progress line that has waited its
    // few milliseconds is written now.
    void keepUp();
    // Quiet: only warnings and the messages that end a run are written.
    void setQuiet(bool quiet) { quiet_ = quiet; }

    const std::string& capturedOut() const { return out_; }
    const std::string& capturedErr() const { return err_; }

private:
    void append(const char* text, std::size_t length);
    void printList(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    Mode mode_;
    bool quiet_ = false;
    int outFd_ = -1;
    int errFd_ = -1;
    std::size_t used_ = 0;
    std::int64_t lastFlushNs_ = 0;
    int linesUnlooked_ = 0;  // progress lines since the clock was last looked at
    // Not cleared: only the used part is ever read.
    std::array<char, 8192> buffer_;
    std::string out_;
    std::string err_;
};

}  // namespace pixtone
