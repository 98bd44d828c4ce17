// What the project model needs of an action, and how the layers above hand it their actions.
//
// The project model sits below the action framework, yet a target owns a tree of actions. The
// model therefore sees an action only through IActionNode (and a list's root through
// IRootActionNode); the action framework's base action implements both, and the start-up
// installs the factories of TActionHooks. Until it does, a new target has no root action (one
// read from a file is kept).
#pragma once

#include <functional>
#include <memory>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/project/validation_error_list.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {
TASKELO_API_BEGIN

class IVariableNameSpace;
using IVariableNameSpacePtr = std::shared_ptr<IVariableNameSpace>;

class IActionNode;
using IActionNodePtr = std::shared_ptr<IActionNode>;

class IActionNode : public virtual IZBValidatableAction {
 public:
  TASKELO_INTERFACE(IActionNode)
  TASKELO_INTERFACE_GUID("{0E0F7B52-8E3B-4C6B-A1D1-93C9F54F2A61}")
  // Detaches from the current parent and appends itself to the new one (null only detaches).
  virtual void SetParent(const IActionNodePtr& parent) = 0;
  virtual int GetChildActionCount() = 0;
  // Null outside 0 .. count - 1.
  virtual IActionNodePtr GetChildAction(int index) = 0;
  virtual void AddChildAction(const IActionNodePtr& action) = 0;
  virtual void RemoveChildAction(const IActionNodePtr& action) = 0;
  virtual IActionNodePtr GetFirstExcutableChildAction() = 0;
  // Named apart from the action's own CloneAction, whose result type differs.
  virtual IActionNodePtr CloneNode(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) = 0;
  virtual void ResetBuildStatus() = 0;
  virtual void ResetLocalVariblesForDesignTime() = 0;
  virtual void SetRunCount(int value) = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual String GetOriginalActionID() = 0;
  virtual String InternalGetActionName() = 0;
  virtual bool InternalValidate(const IInterfacePtr& appInstance,
                                const std::shared_ptr<IZBActionValidateErrorList>& errorList, bool includeChildren) = 0;
  // True for a package-defined action whose package definition was not found at load.
  virtual bool GetDefinitionMissing() = 0;
  virtual void ReloadFromPackageDef() = 0;
  virtual void LoadDynamicProperties() = 0;
  virtual bool GetNodeCollapsed() = 0;
  virtual void SetNodeCollapsed(bool value) = 0;
  // The breakpoint is opaque to the project model; null when none.
  virtual IInterfacePtr GetBreakPoint() = 0;
  virtual void AssignBreakPoint(const IInterfacePtr& breakPoint) = 0;
};

class IRootActionNode : public virtual IActionNode {
 public:
  TASKELO_INTERFACE(IRootActionNode)
  TASKELO_INTERFACE_GUID("{4B8C1D0A-6A57-4B8E-9B8B-3E5F0A1C7D22}")
  virtual void SetVariableNameSpace(const IVariableNameSpacePtr& nameSpace) = 0;
};
using IRootActionNodePtr = std::shared_ptr<IRootActionNode>;

// Visits the action and every action under it, depth first, parents before their children.
inline void WalkActions(const IActionNodePtr& action, const std::function<void(const IActionNodePtr&)>& visit) {
  if (!action) return;
  visit(action);
  const int count = action->GetChildActionCount();
  for (int i = 0; i < count; ++i) WalkActions(action->GetChildAction(i), visit);
}

// An action that names a target by its target ID (Run Action List; Export Log when it exports
// one action list). The project's ID repair rewrites these.
class IActionListReference : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IActionListReference)
  TASKELO_INTERFACE_GUID("{7D2E4A13-0B9F-4E61-8C2A-55B1E0F3A9C4}")
  // False when the action does not refer to an action list at present.
  virtual bool RefersToActionList() = 0;
  virtual String GetActionListID() = 0;
  virtual void SetActionListID(const String& value) = 0;
};

// The action layer installs these at start-up. Each may be empty until then.
struct TActionHooks {
  std::function<IRootActionNodePtr()> NewRootAction;
  // The built-in actions the legacy upgrade assembles: Try, Catch, End, Stop Run (as failed)
  // and Run Action List (given the target ID it runs).
  std::function<IActionNodePtr()> NewTryAction;
  std::function<IActionNodePtr()> NewCatchAction;
  std::function<IActionNodePtr()> NewEndBlockAction;
  std::function<IActionNodePtr()> NewStopBuildAction;
  std::function<IActionNodePtr(const String& actionListID)> NewRunActionListAction;
};
void SetActionHooks(TActionHooks hooks);
const TActionHooks& ActionHooks();

TASKELO_API_END
}  // namespace taskelo
