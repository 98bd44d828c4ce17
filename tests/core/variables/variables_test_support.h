// Shared set-up of the variable tests.
#pragma once

#include "core/init/core_init.h"

namespace taskelo::test_support {

// Runs the start-up registrations once per test process.
inline void EnsureCoreInitialized() { InitCore(); }

}  // namespace taskelo::test_support
