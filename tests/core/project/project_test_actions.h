// Small actions for the project model's tests, standing where the action framework's classes
// will: a root action ("trootaction"), a plain action with children ("action.test", also read
// under the old class name "TZBAction") and an action that runs another list by target ID
// ("action.runlist"). They are registered when the test binary loads, ahead of the framework's
// classes of the same names; InstallTestActions, called after InitCore, takes back the old class
// names and installs the project's action hooks with them.
#pragma once

#include <vector>

#include "core/project/project_interfaces.h"

namespace taskelo {

class TTestAction : public TSerializableObject, public virtual IActionNode {
  TASKELO_META_CLASS(TTestAction, TSerializableObject)

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

  void SetParent(const IActionNodePtr& parent) override;
  int GetChildActionCount() override { return static_cast<int>(FChildren.size()); }
  IActionNodePtr GetChildAction(int index) override;
  void AddChildAction(const IActionNodePtr& action) override;
  void RemoveChildAction(const IActionNodePtr& action) override;
  IActionNodePtr GetFirstExcutableChildAction() override;
  IActionNodePtr CloneNode(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) override;
  void ResetBuildStatus() override { ++FResets; }
  void ResetLocalVariblesForDesignTime() override {}
  void SetRunCount(int value) override { FRunCount = value; }
  void SetEnabled(bool value) override { FEnabled = value; }
  String GetOriginalActionID() override { return FOriginalID; }
  String GetDescription() override { return FDescription; }
  int GetImageIndex() override { return 7; }
  String InternalGetActionName() override { return FDescription; }
  bool InternalValidate(const IInterfacePtr&, const std::shared_ptr<IZBActionValidateErrorList>&, bool) override {
    return true;
  }
  bool GetDefinitionMissing() override { return FDefinitionMissing; }
  void ReloadFromPackageDef() override {}
  void LoadDynamicProperties() override {}
  bool GetNodeCollapsed() override { return FCollapsed; }
  void SetNodeCollapsed(bool value) override { FCollapsed = value; }
  IInterfacePtr GetBreakPoint() override { return FBreakPoint; }
  void AssignBreakPoint(const IInterfacePtr& breakPoint) override { FBreakPoint = breakPoint; }

  String FDescription;
  String FOriginalID;
  bool FEnabled = true;
  bool FDefinitionMissing = false;
  bool FCollapsed = false;
  int FRunCount = 0;
  int FResets = 0;
  IInterfacePtr FBreakPoint;
  std::vector<IActionNodePtr> FChildren;
  std::weak_ptr<IActionNode> FParent;
};

class TTestRootAction : public TTestAction, public virtual IRootActionNode {
  TASKELO_META_CLASS(TTestRootAction, TTestAction)
  void SetVariableNameSpace(const IVariableNameSpacePtr& nameSpace) override { FNameSpace = nameSpace; }
  IVariableNameSpacePtr FNameSpace;
};

class TTestRunAction : public TTestAction, public virtual IActionListReference {
  TASKELO_META_CLASS(TTestRunAction, TTestAction)
  bool RefersToActionList() override { return true; }
  String GetActionListID() override { return FActionListID; }
  void SetActionListID(const String& value) override { FActionListID = value; }
  String FActionListID;
};

void InstallTestActions();

}  // namespace taskelo
