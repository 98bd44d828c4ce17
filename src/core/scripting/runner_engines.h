// The engine's view of the script engine pool (engines borrowed for a language and bound to the
// action whose script a run executes), and the registrar through which the project model's
// objects reach scripts. Both are installed with the scripting service.
#pragma once

namespace taskelo {

void InstallRunnerScriptEngines();

}  // namespace taskelo
