// A project that answers only what the format and variable tests ask of one: its variables and
// the cipher of its secrets. Every other operation does nothing. Header-only, so that fuzz
// targets can use it too.
#pragma once

#include "core/foundation/services/project_interface.h"
#include "core/base/string_list.h"
#include "core/serialization/cipher_source.h"

namespace taskelo {

// Answers come from two public fields, StubVariables and StubCrypto, which a test sets directly;
// the other getters return an empty, null, zero or false value, and the setters store nothing. A
// pure virtual method added to either interface makes this class abstract until it is overridden
// here. Virtual inheritance leaves one copy of each interface when a derived class also reaches it
// through another virtual path.
class TProjectStub : public virtual IZBProject, public virtual ISerializationCipherSource {
 public:
  String GetName() override { return {}; }
  void SetName(const String&) override {}
  String GetFileName() override { return {}; }
  void SetFileName(const String&) override {}
  // The flag is dropped: after SetModified(true), GetModified still gives false.
  void SetModified(bool) override {}
  bool GetModified() override { return false; }
  void SetIsIncluded(bool) override {}
  bool GetIsIncluded() override { return false; }
  void SetEditPassword(const String&) override {}
  String GetEditPassword() override { return {}; }
  std::shared_ptr<IZBProjectGlobalScript> GetProjectGlobalScript(const String&) override { return {}; }
  // Null for any index, in keeping with the count of 0 below, which makes no index valid.
  std::shared_ptr<IZBProjectGlobalScript> GetProjectGlobalScript(int) override { return {}; }
  int GetProjectGlobalScriptCount() override { return 0; }
  std::vector<String> ValidateProjectIDs() override { return {}; }
  std::shared_ptr<ITargetCollection> GetActionLists() override { return {}; }
  // Hands out the same object on each call, sharing ownership with the field, so a variable
  // changed through the result is seen by the next caller. The result is null until StubVariables
  // is assigned.
  std::shared_ptr<IVariableNameSpace> GetVariables() override { return StubVariables; }
  std::shared_ptr<IProjectObjectService> GetProjectObjectService() override { return {}; }
  std::shared_ptr<IProjectObjectList> GetProjectObjectList() override { return {}; }
  std::shared_ptr<IPropertySetService> GetPropertySetService() override { return {}; }
  std::shared_ptr<IFileSetService> GetFileSetService() override { return {}; }
  std::shared_ptr<IZBFileSetService> GetFileSetAPI() override { return {}; }
  // Null even when StubVariables is set; variables passed to AddRuntimeDefinedVariable turn up
  // neither here nor in GetVariables.
  std::shared_ptr<IVariableNameSpace> GetRuntimeDefinedVariables() override { return {}; }
  String GetProjectAuthor() override { return {}; }
  String GetProjectNotes() override { return {}; }
  void SetProjectAuthor(const String&) override {}
  void SetProjectNotes(const String&) override {}
  String GetProjectID() override { return {}; }
  void SetProjectID(const String&) override {}
  TCryptoAlgorithm GetCryptoAlgorithm() override { return StubCrypto; }
  // Ignores its argument, so GetCryptoAlgorithm keeps returning StubCrypto; to test another
  // algorithm, assign that field instead.
  void SetCryptoAlgorithm(TCryptoAlgorithm) override {}
  void ReloadAllCustomActionsFromPackageDefs() override {}
  bool GetProjectHasActions() override { return false; }
  void ResetBuildStatus() override {}
  int GetMyRefCount() override { return 0; }
  // Gives a null list, not an empty one, so a caller has to check the pointer before it counts
  // errors.
  std::shared_ptr<IZBActionValidateErrorList> ValidateProject(const std::shared_ptr<IZBApplicationInstance>&) override { return {}; }
  std::shared_ptr<IZBActionValidateErrorList> ValidateSelectedActions(const std::shared_ptr<IZBApplicationInstance>&, const std::vector<std::shared_ptr<IActionNode>>&, bool) override { return {}; }
  void ResetProjectObjects() override {}
  void ResetLocalVariables() override {}
  std::shared_ptr<IProjectDebuggingInfo> ProjectDebuggingInfo() override { return {}; }
  std::shared_ptr<IActionNode> FindActionByOriginalID(const String&) override { return {}; }
  void AddRuntimeDefinedVariable(const String&, TVariableType, const String&, const String&, bool, bool, bool) override {}
  void AddRuntimeDefinedVariable(const std::shared_ptr<IVariable>&) override {}
  // Leaves the caller's list as it was passed in: entries already there stay, none are added.
  void ProjectInfoGetWatchesList(TStringList&) override {}
  void ProjectInfoSetWatchesList(const TStringList&) override {}
  void ProjectInfoUpdatePersistentVariables(const std::shared_ptr<IVariableNameSpace>&) override {}
  void ProjectInfoSavePersistentVariables(const std::shared_ptr<IVariableNameSpace>&) override {}
  // Loads nothing into the name space passed in, and the empty result names no variables.
  std::vector<String> ProjectInfoLoadPersistentVariables(const std::shared_ptr<IVariableNameSpace>&) override {
    return {};
  }
  void ProjectInfoSetCollapsedNodeStates(const TStringList&) override {}
  void ProjectInfoGetCollapsedNodeStates(TStringList&) override {}
  void ProjectInfoActionPersistValue(const String&, const String&, const String&) override {}
  // Returns empty text even for a value just passed to ProjectInfoActionPersistValue, so a persist
  // and retrieve round trip can't be tested with this stub.
  String ProjectInfoActionRetrieveValue(const String&, const String&) override { return {}; }
  void ProjectInfoActionClearPersistValues(const String&) override {}
  void ProjectInfoPropertySetPersistValue(const String&, const String&, const String&) override {}
  String ProjectInfoPropertySetRetrieveValue(const String&, const String&) override { return {}; }
  void ProjectInfoPropertySetClearValues(const String&) override {}
  bool ProjectInfoPropertySetSectionExists(const String&) override { return false; }
  void ProjectInfoPropertySetGetNames(const String&, TStringList&) override {}
  void ProjectInfoApplyProjectProperties(TDateTime, TDateTime, bool, const String&) override {}
  void SaveProjectInfo() override {}
  void LoadProjectInfo(bool) override {}
  String GetProjectInfoFilename() override { return {}; }

  // Starts null; assign it before running code that uses the result of GetVariables without a null
  // check.
  std::shared_ptr<IVariableNameSpace> StubVariables;
  // Used as it stands unless a test overwrites it; change it before the code under test asks for
  // the algorithm, since GetCryptoAlgorithm reads it afresh on each call.
  TCryptoAlgorithm StubCrypto = TCryptoAlgorithm::AES256;
};

}  // namespace taskelo
