// Process-wide product facts the hosts set at start-up: whether the library runs inside the
// interactive editor. The action service and the option list consult it.
#pragma once

#include "core/base/export.h"

namespace taskelo {

// Marks the process as the interactive editor. There is no way back: the editor sets it once,
// before loading anything, and it stays for the life of the process.
TASKELO_API void SetIsIDE() noexcept;
// True once SetIsIDE has been called; false at load.
TASKELO_API bool _ISIDE() noexcept;

}  // namespace taskelo
