// Binds the script engines to the action framework: an IZBAction seen through the narrow
// interface the engines use (IZBScriptHostAction), and the start-up that joins the two layers.
#pragma once

#include "core/scripting/script_action.h"

namespace taskelo {

class IZBAction;

// The action as the engines see it; null for a null action.
IZBScriptHostActionPtr ScriptHostActionOf(const std::shared_ptr<IZBAction>& action);

// Load-time registration of the scripting service, joined to the action framework: script
// parameters that hold objects get their dispatch wrappers, and the registration of the core
// actions registers the script engines and the string-list wrapper first.
void RegisterCoreScriptingService();

}  // namespace taskelo
