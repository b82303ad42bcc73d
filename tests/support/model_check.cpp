/*
 * Compares a run's results with the reference model's and turns the first difference into a
 * message that says where it is. Stores are compared position by position and located by column
 * and row. Pages are compared byte by byte, and the offset is then taken apart into set-up, raster
 * line, transfer command and dot.
 */
#include "support/model_check.h"

#include <bit>
#include <cstdio>
#include <string>

#include "support/expected_layout.h"

namespace testing_support {
namespace {

constexpr std::size_t kStoreRows = 480;
// Each of the 640 store columns is printed as five raster lines, 3200 in all.
constexpr std::size_t kRasterLines = 640 * 5;

std::string hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

}  // namespace

void expectSameAsModel(const RunResult& got, const reference::Outcome& want) {
    // Status and console come first, as they explain a failed run better than its store would; the
    // stores are compared only after a run that succeeded.
    ASSERT_EQ(got.status, want.status);
    ASSERT_EQ(got.out, want.out);
    ASSERT_EQ(got.err, want.err);
    if (got.status == 0) {
        ASSERT_TRUE(sameStore(got.store, want.store)) << "(colour indices)";
        ASSERT_TRUE(sameStore(got.written, want.written)) << "(written: 1, not written: 0)";
    }
}

::testing::AssertionResult sameStore(const std::vector<std::uint8_t>& got,
                                     const std::vector<std::uint8_t>& want) {
    const std::size_t common = got.size() < want.size() ? got.size() : want.size();
    // The common part is searched before the sizes are compared, so that a short store with wrong
    // contents is still reported by position. The braces make the bytes print as numbers, not
    // characters.
    for (std::size_t i = 0; i < common; ++i) {
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure()
                   << "stores differ first at column " << i / kStoreRows << ", row "
                   << i % kStoreRows << ": got " << int{got[i]} << ", want " << int{want[i]};
        }
    }
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << "stores of " << got.size() << " and " << want.size() << " positions";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult samePageBytes(const std::uint8_t* got, std::size_t gotSize,
                                         const std::uint8_t* want, std::size_t wantSize) {
    const std::size_t common = gotSize < wantSize ? gotSize : wantSize;
    std::size_t at = 0;
    while (at < common && got[at] == want[at]) {
        ++at;
    }
    if (at == common) {
        if (gotSize == wantSize) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "pages of " << gotSize << " and " << wantSize
                                             << " bytes, the same as far as the shorter goes";
    }
    auto failure = ::testing::AssertionFailure();
    failure << "pages differ first at byte " << at << " (got " << hex(got[at]) << ", want "
            << hex(want[at]) << "): ";
    if (at < kSetupBytes) {
        return failure << "in the set-up";
    }
    const std::size_t line = (at - kSetupBytes) / kTransferBytes;
    const std::size_t inLine = (at - kSetupBytes) % kTransferBytes;
    if (line >= kRasterLines) {
        return failure << "in the end";
    }
    failure << "raster line " << line << " (column " << line / 5 << ", cell row " << line % 5
            << ")";
    if (inLine < kTransferHeaderBytes) {
        return failure << ", in its transfer command";
    }
    const std::size_t byte = inLine - kTransferHeaderBytes;
    // The bytes differ here, so the XOR has a bit set and its leading zeros give the leftmost
    // differing dot. For 0x50 against 0x40 the XOR is 0x10, with three leading zeros: dot 3 of the
    // byte, read back with a shift of 4.
    const auto bits = static_cast<std::uint8_t>(got[at] ^ want[at]);
    const std::size_t dot = 8 * byte + static_cast<std::size_t>(std::countl_zero(bits));
    return failure << ", dot " << dot << ": got " << (got[at] >> (7 - dot % 8) & 1) << ", want "
                   << (want[at] >> (7 - dot % 8) & 1);
}

}  // namespace testing_support
