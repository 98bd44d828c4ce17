// Narrow hooks the project model calls and higher layers install:
// - the project-object design source (the open project's object list, seen by editors), which
//   the project object list installs;
// - the script registrar (global objects, constants and methods shown to scripts), which the
//   scripting service installs.
// Without an installed hook the callers see an empty design project and register nothing.
#pragma once

#include <memory>
#include <vector>

#include "core/foundation/interface.h"
#include "core/foundation/strings.h"

namespace taskelo {

class IZBProjectObjectDesignSource : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProjectObjectDesignSource)
  // The design project's objects of one category ("FileSetObject", "XMLObject"...), in order.
  virtual std::vector<IInterfacePtr> GetObjectList(const String& category) = 0;
};
using IZBProjectObjectDesignSourcePtr = std::shared_ptr<IZBProjectObjectDesignSource>;

void SetProjectObjectDesignSource(IZBProjectObjectDesignSourcePtr source);
IZBProjectObjectDesignSourcePtr ProjectObjectDesignSource();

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
