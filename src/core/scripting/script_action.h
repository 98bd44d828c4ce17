// What the script engines need of the action they are bound to and of its script events. The
// action framework's IZBAction and IZBActionScript offer all of it; an adapter over them
// implements these narrow interfaces, so the engines do not depend on the whole action
// interface (and tests bind engines to small fakes). A package action's script events reach the
// engines as the package's own script definitions (IZBUserScriptDef), run on a copy each time.
#pragma once

#include <memory>

#include "core/base/types.h"
#include "core/base/variant.h"
#include "core/foundation/services/custom_action_defs.h"  // a package action's script definitions
#include "platform/com/dispatch.h"

namespace taskelo {

class IVariableNameSpace;

// One parameter of a script event: passed by value (ptConst) or in and read back (ptVar).
class IZBScriptParam : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptParam)
  virtual String GetName() = 0;
  virtual TScriptParamType GetParamType() = 0;
  virtual Variant GetValue() = 0;
  virtual void SetValue(const Variant& value) = 0;
};
using IZBScriptParamPtr = std::shared_ptr<IZBScriptParam>;

// One script event of an action ("Condition", "BeforeAction" ...).
class IZBScriptEvent : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptEvent)
  virtual String GetName() = 0;
  virtual String GetScript() = 0;
  virtual String GetScriptLanguage() = 0;
  virtual int GetBreakPointCount() = 0;
  virtual int GetBreakPoint(int index) = 0;
  virtual int GetParamCount() = 0;
  virtual IZBScriptParamPtr GetParam(int index) = 0;
};
using IZBScriptEventPtr = std::shared_ptr<IZBScriptEvent>;

// The action a script engine is bound to.
class IZBScriptHostAction : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptHostAction)
  // Case-insensitive; null when the action has no script of that name.
  virtual IZBScriptEventPtr GetScriptByName(const String& name) = 0;
  virtual String InternalGetActionName() = 0;
  virtual std::shared_ptr<IVariableNameSpace> GetVariableNameSpace() = 0;
  virtual String ExpandExpression(const String& value, bool raiseExceptions) = 0;
  virtual void SendMessage(const String& text, TStatusTag tag) = 0;
  // Property and file sets the action can see by bare name: index, or -1 when none.
  virtual int GetPropSetID(const String& name) = 0;
  virtual void GetPropSetValue(const String& name, int id, Variant& value) = 0;
  virtual int GetFileSetID(const String& name) = 0;
  virtual void GetFileSetValue(const String& name, int id, Variant& value) = 0;
  // The action as scripts see it ("WScript"); null when it has no script object.
  virtual IDispatchPtr GetScriptObject() = 0;
};
using IZBScriptHostActionPtr = std::shared_ptr<IZBScriptHostAction>;

}  // namespace taskelo
