/*
 * Builds the project, root list and context that built-in action tests run against, and takes an
 * action through one start, execute and end cycle. The root's own parameter namespace is hung
 * under the project's, and test variables live in the project's. InitCore comes before the project
 * and root are created.
 */
#include "builtin_fixture.h"

#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"

namespace taskelo::test_support {

TBuiltinTestProject::TBuiltinTestProject() : FVariables(std::make_shared<TVariableNamespace>()) {
  FVariables->SetName(u"Project");
  FVariables->SetNameSpaceScope(vtProject);
}

TASKELO_DEFINE_META(TBuiltinTestProject, TSerializableObject) { (void)meta; }

TBuiltinTree::TBuiltinTree() {
  InitCore();
  project = std::make_shared<TBuiltinTestProject>();
  root = std::make_shared<TRootAction>();
  root->SetRootObject(project);
  auto listNs = std::make_shared<TVariableNamespace>();
  listNs->SetName(u"List");
  listNs->SetNameSpaceScope(vtParameters);
  listNs->SetParentNamespace(project->GetVariables());
  root->SetVariableNameSpace(listNs);
}

void TBuiltinTree::Add(const IZBActionPtr& action) { action->SetParent(root); }

// Only an action without a parent is put under the root, so a test can run the same object again
// without adding it twice. EndAction needs the result of DoExecute, which fixes the order.
bool TBuiltinTree::Run(const std::shared_ptr<TZBAction>& action) {
  if (!action->GetParent()) Add(action);
  action->StartAction(ctx);
  const bool result = action->DoExecute();
  action->EndAction(result);
  return result;
}

IVariablePtr TBuiltinTree::AddVariable(const String& name, const String& value, TVariableType type) {
  auto v = project->GetVariables()->AddVariable(name, String(), type, String(), value, false, false, false, String(),
                                                String());
  v->SetAsString(value);
  return v;
}

Variant TBuiltinTree::Value(const String& name) { return project->GetVariables()->GetVariableValue(name); }

}  // namespace taskelo::test_support
