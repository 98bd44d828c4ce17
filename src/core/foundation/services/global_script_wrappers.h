// Global script wrappers: classes whose script-visible methods (declared in their class
// metadata) become global functions of every script engine. Lower layers cannot reach the
// scripting service, so they register their wrapper classes here; the scripting layer installs
// its registrar at start-up and receives every class registered before and after that.
#pragma once

#include <functional>
#include <vector>

namespace taskelo {

class TMetaClass;

// Hands the class to the installed registrar, or keeps it until one is installed. A class
// registered twice is handed over once.
void RegisterGlobalScriptWrapper(const TMetaClass& wrapperClass);
// Installs the scripting layer's registrar (empty: none) and hands it every class registered
// so far, in registration order.
void SetGlobalScriptWrapperRegistrar(std::function<void(const TMetaClass&)> registrar);
// The classes registered so far, in registration order.
std::vector<const TMetaClass*> RegisteredGlobalScriptWrappers();

}  // namespace taskelo
