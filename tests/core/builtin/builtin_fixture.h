// Shared set-up of the built-in action tests: a project that owns a namespace, an action list
// root under it, and a recording run context.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/actions/action.h"
#include "core/actions/root_action.h"
#include "core/project/project_action_services.h"
#include "core/project/project_object_list.h"
#include "core/project/project_object_service.h"
#include "core/variables/variables_interfaces.h"
#include "core/variables/variables_namespace.h"
#include "support/actions/test_actions.h"
#include "support/project_stub.h"

namespace taskelo::test_support {

class TBuiltinTestProject : public TSerializableObject, public TProjectStub, public virtual IProjectActionServices {
  TASKELO_META_CLASS(TBuiltinTestProject, TSerializableObject)
  TBuiltinTestProject();
  IVariableNameSpacePtr GetVariables() override { return FVariables; }
  TCryptoAlgorithm GetCryptoAlgorithm() override { return TCryptoAlgorithm::Blowfish; }
  String GetFileName() override { return u"/tmp/p.qxp5"; }
  void ProjectInfoActionPersistValue(const String&, const String&, const String&) override {}
  String ProjectInfoActionRetrieveValue(const String&, const String&) override { return {}; }
  void ProjectInfoActionClearPersistValues(const String&) override {}
  std::shared_ptr<IProjectObjectService> GetProjectObjectService() override { return FObjectService; }
  std::shared_ptr<IPropertySetService> GetPropertySetService() override { return nullptr; }
  std::shared_ptr<IFileSetService> GetFileSetService() override { return nullptr; }
  std::shared_ptr<TVariableNamespace> FVariables;
  std::shared_ptr<TZBProjectObjectList> FObjects = std::make_shared<TZBProjectObjectList>();
  std::shared_ptr<IProjectObjectService> FObjectService =
      std::make_shared<TZBProjectObjectServiceImpl>(FObjects, nullptr);
};

// A project, a root action list (its namespace's parent is the project's) and a context.
struct TBuiltinTree {
  TBuiltinTree();
  // Adds the action under the root.
  void Add(const IZBActionPtr& action);
  // Runs the action through its run cycle; its result.
  bool Run(const std::shared_ptr<TZBAction>& action);
  IVariablePtr AddVariable(const String& name, const String& value, TVariableType type = btString);
  Variant Value(const String& name);

  std::shared_ptr<TBuiltinTestProject> project;
  std::shared_ptr<TRootAction> root;
  std::shared_ptr<TTestActionContext> ctx = std::make_shared<TTestActionContext>();
};

// True when the recorded lines hold this one.
inline bool Contains(const std::vector<String>& lines, const String& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace taskelo::test_support
