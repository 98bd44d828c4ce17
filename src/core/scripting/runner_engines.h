// The engine's view of the script engine pool: engines borrowed for a language and bound to
// the action whose script a run executes. Installed with the scripting service.
#pragma once

namespace taskelo {

void InstallRunnerScriptEngines();

}  // namespace taskelo
