// Start-up and shut-down of the core, called by the hosts from their main thread.
//
// Loading the library makes the load-time registrations (RegisterLoadTimeServices). InitCore
// then registers the core services in a fixed order of steps, once per process. A step that
// raises leaves InitCore unfinished; the next call resumes at the step that failed, since the
// steps before it are remembered as done.
#pragma once

#include <vector>

#include "core/base/strings.h"

namespace taskelo {

void InitCore();
void ShutDownCore();
bool IsCoreInitialized() noexcept;

// The registrations that the units make when the library is loaded. Runs once at load; may be
// called again after TCoreIoC::ReleaseSingletons (tests do) and then registers them anew.
void RegisterLoadTimeServices();

// The names of InitCore's steps, in order, and which of them have no owner built yet.
std::vector<String> InitCoreStepNames();
std::vector<String> InitCorePendingSteps();

}  // namespace taskelo
