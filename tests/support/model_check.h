#pragma once

#include "support/reference_model.h"
#include "support/run_harness.h"

namespace testing_support {

// The run ended as the model's run of the same file did: the same status, console and, when
// it completed, store, written positions included. Its assertions are fatal: call it inside
// ASSERT_NO_FATAL_FAILURE to stop at the first difference. The page is the caller's to
// compare, as not every model run prints it.
void expectSameAsModel(const RunResult& got, const reference::Outcome& want);

}  // namespace testing_support
