#include "platform/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/tick_counter.h"

namespace pixtone {
namespace {

// What the console writes for format and args, next to what printf writes for them.
template <typename... Args>
void expectAsPrintf(const char* format, Args... args) {
    Console console{Console::Mode::Capture};
    console.report(format, args...);
    std::string expected(std::snprintf(nullptr, 0, format, args...), '\0');
    std::snprintf(expected.data(), expected.size() + 1, format, args...);
    EXPECT_EQ(console.capturedOut(), expected) << "format \"" << format << "\"";
}

TEST(Console, MessagesReadAsPrintfWritesThem) {
    // The run's own formats, with names and numbers of every length and sign.
    for (const char* name : {"", "a.gif", "fifteen-chars.g", "a name longer than fifteen.gif"}) {
        for (const int n : {0, 1, -1, 42, 320, 65535, -65535, 123456, INT_MAX, INT_MIN}) {
            expectAsPrintf("\nfile %15s: %5d x %5d x %3d\n", name, n, -n / 7, n % 1000);
            expectAsPrintf("\nusing %s matrix with %d shades ...", name, n);
        }
    }
    expectAsPrintf("100%% of %s", "it");
    // Conversions printf alone writes: flags, lengths, other kinds, a null string, a text
    // longer than the console formats in place.
    expectAsPrintf("%-5d|%05d|%+d|%x|%ld|%c|%5.3f|%.2f", 7, 7, 7, 255, 5L, 'c', 0.5, 0.125);
    expectAsPrintf("%05d|%3d", 7, 7);
    expectAsPrintf("%s.", static_cast<const char*>(nullptr));
    const std::string longName(3000, 'n');
    expectAsPrintf("\npixtone decode phase of %s took %.3f seconds ...\n", longName.c_str(), 1.0);
}

TEST(Console, ThousandthsRoundAsPrintfRoundsThem) {
    // Exact ties go to even; the rest by the exact binary value, so 0.0005 (a little more in
    // binary) rounds up. Negative values keep their sign down to -0.000.
    for (const double value : {0.0,
                               -0.0,
                               0.0625,
                               0.1875,
                               2.0625,
                               0.0005,
                               0.0015,
                               0.0025,
                               1.0005,
                               123.4565,
                               0.9995,
                               9.9996,
                               -0.0001,
                               -0.0625,
                               -1.5,
                               1e-320,
                               -1e-320,
                               1e-5,
                               4503599627370495.5,
                               1e15,
                               std::nextafter(0.0625, 1.0),
                               std::nextafter(0.0625, 0.0),
                               1e300,
                               -1e300,
                               HUGE_VAL,
                               -HUGE_VAL,
                               std::nan("")}) {
        expectAsPrintf("%.3f|", value);
    }
    // Every phase time the counter gives, as the run computes it, across its wrap.
    for (long ticks = -70000; ticks <= 70000; ticks += 7) {
        expectAsPrintf("took %.3f seconds", static_cast<double>(ticks) * kSecondsPerTick);
    }
    for (const int ticks : {INT_MIN, INT_MIN + 1, INT_MAX}) {
        expectAsPrintf("took %.3f seconds", static_cast<double>(ticks) * kSecondsPerTick);
    }
}

TEST(Console, AProgressLineThatWaitedIsOutAtTheNextLook) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    {
        Console console(ends[1], ends[1]);
        console.progress("input row ", 1);
        console.progress("input row ", 2);
        // Held at most 10 ms, until the next look at the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        console.keepUp();
        std::string out(64, '\0');
        const ssize_t got = read(ends[0], out.data(), out.size());
        ASSERT_GT(got, 0);
        out.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(out, "\rinput row 1 \rinput row 2 ");
    }
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
TEST(Console, ProgressLinesSpellTheLabelAndTheNumber) {
    // Labels about the sizes the copy works in, the longest kept and a longer one cut; numbers
    // about each count of digits and both signs' ends.
    for (const std::size_t labelLength : {0, 1, 7, 8, 9, 15, 16, 17, 39, 40, 60}) {
        const std::string label(labelLength, 'l');
        for (const int n : {0, 9, 10, 99, 100, 639, 999, 1000, 65535, 99999, 100000, 1234567,
                            INT_MAX, -1, -10, INT_MIN}) {
            Console console{Console::Mode::Capture};
            console.progress(label, n);
            std::string expected = "\r";
            expected += label.substr(0, Console::kLongestLabel);
            expected += std::to_string(n);
            expected += ' ';
            EXPECT_EQ(console.capturedOut(), expected);
        }
    }
}

}  // namespace pixtone
