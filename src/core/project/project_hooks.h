// The script registrar: how the project model and the CI layer show global objects, constants
// and methods to scripts. The scripting service installs it; without it nothing is registered.
#pragma once

#include <memory>
#include <vector>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class IZBScriptRegistrar : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptRegistrar)
  // A global object; the first object registered under a name is kept.
  virtual void RegisterGlobalObject(const String& name, const IInterfacePtr& object) = 0;
  virtual void RegisterIntegerConstant(const String& name, int value) = 0;
  // Shows the method methodName of the class className to scripts as scriptName.
  virtual void ExposeMethod(const String& className, const String& methodName, const String& scriptName) = 0;
};
using IZBScriptRegistrarPtr = std::shared_ptr<IZBScriptRegistrar>;

void SetScriptRegistrar(IZBScriptRegistrarPtr registrar);
IZBScriptRegistrarPtr ScriptRegistrar();

}  // namespace taskelo
