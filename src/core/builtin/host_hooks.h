// Callbacks an interactive host installs so that actions and script functions can reach its
// display: the run's status text and its estimated progress total. The console host installs
// none; each caller checks that a hook is set. Setting and reading are locked.
#pragma once

#include <cstdint>
#include <functional>

#include "core/foundation/strings.h"

namespace taskelo {

using TSetEstimatedProgressTotalMethod = std::function<void(int total)>;
using TSetBuildStatusMethodEx =
    std::function<void(const String& message, bool setColour, std::uint32_t colour, bool setBold, bool isBold)>;

void SetEstimatedProgressTotalHook(TSetEstimatedProgressTotalMethod method);
TSetEstimatedProgressTotalMethod EstimatedProgressTotalHook();
void SetBuildStatusHookEx(TSetBuildStatusMethodEx method);
TSetBuildStatusMethodEx BuildStatusHookEx();

}  // namespace taskelo
