#pragma once

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/reference_model.h"
#include "support/run_harness.h"

namespace testing_support {

// The run ended as the model's run of the same file did: the same status, console and, when
// it completed, store, written positions included. Its assertions are fatal: call it inside
// ASSERT_NO_FATAL_FAILURE to stop at the first difference. The page is the caller's to
// compare, as not every model run prints it.
void expectSameAsModel(const RunResult& got, const reference::Outcome& want);

// Two stores as RunResult keeps them (640 columns of 480, column by column): a failure names
// the first differing column and row with both values, or the sizes.
::testing::AssertionResult sameStore(const std::vector<std::uint8_t>& got,
                                     const std::vector<std::uint8_t>& want);

// Two pages: a failure names the first differing raster line (its store column and cell row)
// and dot with both bytes, or the place in the set-up, a transfer command or the end, or the
// sizes.
::testing::AssertionResult samePageBytes(const std::uint8_t* got, std::size_t gotSize,
                                         const std::uint8_t* want, std::size_t wantSize);
template <typename Got, typename Want>
::testing::AssertionResult samePage(const Got& got, const Want& want) {
    return samePageBytes(reinterpret_cast<const std::uint8_t*>(got.data()), got.size(),
                         reinterpret_cast<const std::uint8_t*>(want.data()), want.size());
}

}  // namespace testing_support
