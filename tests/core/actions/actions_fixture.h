// Shared set-up of the action framework tests: a project that owns a namespace and a side-file
// store, and a few helpers for trees of test actions.
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "core/actions/action.h"
#include "core/actions/action_hooks.h"
#include "core/actions/root_action.h"
#include "core/project/project_action_services.h"
#include "core/variables/variables_interfaces.h"
#include "core/variables/variables_namespace.h"
#include "support/actions/test_actions.h"

namespace taskelo::test_support {

// A project that lives in memory only. Actions store their values in it and read their settings
// from it, while a test looks at the public fields to see what they did.
class TTestProject : public TSerializableObject, public virtual IVariablesProject, public virtual IProjectActionServices {
  TASKELO_META_CLASS(TTestProject, TSerializableObject)
  TTestProject();
  IVariableNameSpacePtr GetVariables() override { return FVariables; }
  TCryptoAlgorithm GetCryptoAlgorithm() override { return Algorithm; }
  String GetFileName() override { return u"/tmp/p.qxp5"; }
  void ProjectInfoActionPersistValue(const String& actionID, const String& valueName, const String& value) override {
    Store[actionID + u"/" + valueName] = value;
  }
  String ProjectInfoActionRetrieveValue(const String& actionID, const String& valueName) override {
    // A value that was never stored reads as an empty string, so the caller cannot tell it from a
    // stored empty one.
    auto it = Store.find(actionID + u"/" + valueName);
    return it == Store.end() ? String() : it->second;
  }
  // Only notes whose values were to be cleared; Store keeps its entries.
  void ProjectInfoActionClearPersistValues(const String& actionID) override { Cleared.push_back(actionID); }
  // This and the next two services are absent, so code run against this project must not depend on
  // them.
  std::shared_ptr<IProjectObjectService> GetProjectObjectService() override { return nullptr; }
  std::shared_ptr<IPropertySetService> GetPropertySetService() override { return nullptr; }
  std::shared_ptr<IFileSetService> GetFileSetService() override { return nullptr; }

  TCryptoAlgorithm Algorithm = TCryptoAlgorithm::Blowfish;
  std::map<String, String> Store;
  std::vector<String> Cleared;
  std::shared_ptr<TVariableNamespace> FVariables;
};

std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                 const IVariableNameSpacePtr& parent = nullptr);
IVariablePtr AddVariable(const IVariableNameSpacePtr& ns, const String& name, const String& value,
                         TVariableType type = btString);

// A given id becomes both the object ID and the original ID, which lets tests expect fixed IDs.
// With an empty one the action keeps the IDs it was created with.
template <typename T>
std::shared_ptr<T> NewAction(const String& id = {}) {
  auto a = std::make_shared<T>();
  if (!id.empty()) {
    a->SetObjectID(id);
    a->SetOriginalActionID(id);
  }
  return a;
}

// Adds child under parent and returns it.
template <typename T>
std::shared_ptr<T> AddChild(const IZBActionPtr& parent, const std::shared_ptr<T>& child) {
  // Setting the parent is enough to attach the child; it must not be added to the parent a second
  // time.
  child->SetParent(parent);
  return child;
}

// The object IDs of the children, joined by ",".
String ChildIDs(const IZBActionPtr& parent);

}  // namespace taskelo::test_support
