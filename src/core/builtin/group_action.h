// Action Group: a node that runs its children through the ordinary walk and gives them a private
// scope of local variables. The local namespace always hangs below the namespace of the group's
// current parent, so what the children see follows the tree; the group's variables are saved
// with the group, ahead of its child actions.
#pragma once

#include "core/actions/action.h"

namespace taskelo {

class TGroupAction : public TZBAction, public virtual IOwnsVariableNamespace {
  TASKELO_META_CLASS(TGroupAction, TZBAction)
 public:
  TGroupAction();
  ~TGroupAction() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void SetParent(const IZBActionPtr& value) override;
  void HandleParentChanged() override;
  void UpdateNamespaceParent() override;

  IVariableNameSpacePtr GetVariableNameSpace() const override { return FLocalVariables; }
  bool ActionHasVariables() const override;
  std::unique_ptr<TStringList> GetDefinedVariables() override;
  void ResetLocalVariables() override { ResetLocalVariablesEx(true); }
  void ResetLocalVariablesEx(bool raiseExceptions) override;
  String GetQuickHelpFilename() const override { return u"ActionGroup.html"; }
  int GetHelpTopicID() const override { return 508; }

  // Search and replace over the local variables (names and default values).
  void DoInternalSearch(const std::function<bool(const String&)>& test,
                        const std::function<void(const String&, const String&)>& registerHit);
  void DoInternalReplace(const String& path, const String& searchText, const String& replacement, bool ignoreCase);

 protected:
  bool Execute() override { return true; }
  // The local namespace (constant after construction; its contents are the namespace's own).
  IVariableNameSpacePtr FLocalVariables;
};

}  // namespace taskelo
