#include "support/model_check.h"

#include <gtest/gtest.h>

namespace testing_support {

void expectSameAsModel(const RunResult& got, const reference::Outcome& want) {
    ASSERT_EQ(got.status, want.status);
    ASSERT_EQ(got.out, want.out);
    ASSERT_EQ(got.err, want.err);
    if (got.status == 0) {
        ASSERT_TRUE(got.store == want.store);
        ASSERT_TRUE(got.written == want.written);
    }
}

}  // namespace testing_support
