// Run Action List calls another action list of the same project, by its ID, with parameter
// values, and waits for it. The called list runs on the calling thread through a dependency
// runner (its dependencies first, parameters in, out-parameters back into the caller's
// variables); the calling run's stepper drives it, so stepping and stop reach into it.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "core/actions/action.h"
#include "core/base/string_list.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

class ITargetDependencyRunner;
class ITargetParamValueList;

class TRunActionListAction : public TZBAction,
                             public virtual IZBRunActionListAction,
                             public virtual IActionListReference {
  TASKELO_META_CLASS(TRunActionListAction, TZBAction)
 public:
  TRunActionListAction();
  TZBActionType GetActionType() const override { return atRunActionListAction; }
  bool GetCanIgnoreFailure() const override { return false; }
  bool CanRunUnderAsync() const override { return true; }
  String GetFormattedDescription() const override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"RunActionList.html"; }
  int GetHelpTopicID() const override { return 1650; }

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;

  String GetActionListID() const override;
  // The project's ID repair reads and rewrites the list this action calls.
  String GetActionListID() override { return std::as_const(*this).GetActionListID(); }
  void SetActionListID(const String& value) override;
  bool RefersToActionList() override { return !GetActionListID().empty(); }
  // Chooses the list by name (for scripts); raises "Unable to find Action List: " + name.
  void SetActionListByName(const String& name);
  // Legacy "name=value" lines; setting them replaces the parameter values.
  TStringList GetParams() const;
  void SetParams(const TStringList& lines);
  std::shared_ptr<ITargetParamValueList> GetTargetParamValueList() const { return FParamValues; }
  void SetErrorsInfo(const String& errors, const String& errorActionDescription) override;
  String GetErrors() const override;
  String GetErrorActionDescription() override;
  std::unique_ptr<TStringList> GetDefinedVariables() override;
  // renames: "old=new" lines; out variables named old get the new name.
  void RenameVariableReference(const TStringList& renames);

  bool GetCanTerminate() const override;
  void StopSignalled() override;

  bool FFailIfActionListEmpty = false;
  bool FResetDependencyChain = false;

 protected:
  bool Execute() override;

 private:
  mutable std::mutex FLock;
  String FActionListID;                                   // guarded by FLock
  TStringList FLegacyParams;                              // read from old files, converted on load
  std::shared_ptr<ITargetParamValueList> FParamValues;    // constant after construction
  std::shared_ptr<ITargetDependencyRunner> FRunner;       // guarded by FLock
  String FErrors;                                         // guarded by FLock
  String FErrorActionDescription;                         // guarded by FLock
  std::atomic<bool> FStopRequested{false};
};

}  // namespace taskelo
