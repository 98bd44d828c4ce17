// Plugs the run log into the application instance: opening a project's log (or a temporary
// one), moving it when the project is saved under another name, closing it and reporting the
// latest run. Each instance keeps its TZBApplicationRunLog in its log file slot.
#pragma once

namespace taskelo {

void InstallApplicationRunLogHooks();

}  // namespace taskelo
