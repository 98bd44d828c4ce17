#include "actions_fixture.h"

#include "core/foundation/class_info.h"
#include "core/variables/variables_exceptions.h"

namespace taskelo::test_support {

TTestProject::TTestProject() : FVariables(NewNamespace(u"Project", vtProject)) {}

TASKELO_DEFINE_META(TTestProject, TSerializableObject) { (void)meta; }

std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                 const IVariableNameSpacePtr& parent) {
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

IVariablePtr AddVariable(const IVariableNameSpacePtr& ns, const String& name, const String& value, TVariableType type) {
  auto v = ns->AddVariable(name, String(), type, String(), value, false, false, false, String(), String());
  v->SetAsString(value);
  return v;
}

namespace {
String Substitute(const IVariableNameSpacePtr& ns, const String& text, bool raise) {
  String out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find(u'%', i);
    if (open == String::npos) {
      out += text.substr(i);
      break;
    }
    std::size_t close = text.find(u'%', open + 1);
    if (close == String::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    String name = text.substr(open + 1, close - open - 1);
    IVariablePtr v = ns ? ns->ResolveVariable(name) : nullptr;
    if (v)
      out += v->GetAsString();
    else if (raise)
      throw EVariableException(u"Variable " + name + u" is not defined");
    i = close + 1;
  }
  return out;
}
}  // namespace

void InstallSubstitutingExpander() {
  TActionExpressionExpander e;
  e.ExpandExpression = [](const IInterfacePtr&, const IVariableNameSpacePtr& ns, const IVariableAntiRecursionPtr&,
                          const String& text, bool raise) { return Substitute(ns, text, raise); };
  e.ExpandExpressionDefault = e.ExpandExpression;
  e.SafeExpandExpression = e.ExpandExpression;
  SetActionExpressionExpander(e);
}

String ChildIDs(const IZBActionPtr& parent) {
  String out;
  for (int i = 0; i < parent->GetChildActionCount(); ++i) {
    if (i) out += u",";
    out += parent->GetChildAction(i)->GetObjectID();
  }
  return out;
}

}  // namespace taskelo::test_support
