/*
 * Builds the namespaces, variables and project that the action tests work with, and turns an
 * action's children into text that a test can compare.
 */
#include "actions_fixture.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo::test_support {

TTestProject::TTestProject() : FVariables(NewNamespace(u"Project", vtProject)) {}

TASKELO_DEFINE_META(TTestProject, TSerializableObject) { (void)meta; }

std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                 const IVariableNameSpacePtr& parent) {
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  // Without a parent the call is skipped and the namespace stands alone.
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

IVariablePtr AddVariable(const IVariableNameSpacePtr& ns, const String& name, const String& value, TVariableType type) {
  auto v = ns->AddVariable(name, String(), type, String(), value, false, false, false, String(), String());
  v->SetAsString(value);
  return v;
}

String ChildIDs(const IZBActionPtr& parent) {
  String out;
  for (int i = 0; i < parent->GetChildActionCount(); ++i) {
    // The comma goes before each item but the first: A and C give "A,C", no children give an empty
    // string.
    if (i) out += u",";
    out += parent->GetChildAction(i)->GetObjectID();
  }
  return out;
}

}  // namespace taskelo::test_support
