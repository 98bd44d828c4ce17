// Every action property passes through the expander: expanding any text over a small namespace
// chain must give a result or an error, never a crash, a hang or a leak. The variables include a
// self reference, a chain, a macro, typed values and a password; the root holds an object with a
// function, so every reference form and evaluation path is reached.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/init/core_init.h"
#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expression_expander.h"
#include "core/variables/variables_namespace.h"

namespace {

using namespace taskelo;

// A null parent leaves the namespace as the top of its chain, which is how Application is made
// below.
std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                 const IVariableNameSpacePtr& parent) {
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

// String variables are added with an empty value and receive their text through SetAsString
// afterwards, while other types pass it to AddVariable directly. Both kinds also get the text as
// their default value.
void Add(const IVariableNameSpacePtr& ns, const String& name, TVariableType type, const String& value,
         bool macro = false) {
  auto v = ns->AddVariable(name, String(), type, String(), type == btString ? String() : value, false, macro, false,
                           String(), String());
  v->SetDefaultValue(value);
  if (type == btString) v->SetAsString(value);
}

// Builds the chain Local, Project, Application from the top down, since each namespace needs its
// parent to exist when it is made.
struct Setup {
  std::shared_ptr<TVariableNamespace> app, project, local;
  Setup() {
    InitCore();
    // The lambda captures nothing and makes a new root with its own Obj on each call, so no
    // descriptor is shared between calls.
    TExpressionExpander::SetRootDescriptorBuilder([](const IInterfacePtr&) {
      auto root = std::make_shared<TRootDescriptor>();
      auto obj = std::make_shared<TDynamicDescriptor>();
      obj->RegisterMember(u"Title", TTextDescriptor::Create(u"Hello"));
      obj->RegisterMember(u"Func", TFunctionDescriptor::Create(nullptr, u"string",
                                                               [](const IDescriptorPtr&, const std::vector<String>& p) {
                                                                 String s;
                                                                 for (const String& x : p) s += x;
                                                                 return TDescriptorValue(s);
                                                               }));
      root->RegisterMember(u"Obj", obj);
      return IRootDescriptorPtr(root);
    });
    app = NewNamespace(u"Application", vtSystem, nullptr);
    project = NewNamespace(u"Project", vtProject, app);
    local = NewNamespace(u"Local", vtLocal, project);
    // X exists in all three scopes with different texts, so the result shows which scope answered.
    // Local's X names Project.X, whose text refers to Y: followed to the end, that is "y", then
    // "y-proj", then "y-proj!".
    Add(app, u"X", btString, u"app");
    Add(project, u"X", btString, u"%Y%-proj");
    Add(project, u"Y", btString, u"y");
    // Self names itself, and Ping and Pong name each other, so expansion ends only if the expander
    // detects the cycle.
    Add(project, u"Self", btString, u"%Self%");
    Add(project, u"Ping", btString, u"%Pong%");
    Add(project, u"Pong", btString, u"%Ping%");
    // The dot in this name gives it the same shape as a qualified reference such as Project.X.
    Add(project, u"a.b", btString, u"dotted");
    Add(project, u"Macro", btString, u"m%X%", true);
    Add(project, u"N", btInteger, u"42");
    Add(project, u"D", btDouble, u"-2.5");
    Add(project, u"When", btDateTime, u"2024-03-05 06:07:08");
    Add(project, u"Flag", btBoolean, u"True");
    Add(project, u"Secret", btPassword, u"p%X%");
    Add(local, u"X", btString, u"%Project.X%!");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the process, so all later inputs expand over the same
  // variables.
  static Setup setup;
  if (size > 8192) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)TExpressionExpander::ExpandExpression(nullptr, setup.local, text, false);
  (void)TExpressionExpander::SafeExpandExpression(nullptr, setup.local, text, false);
  (void)TExpressionExpander::ExpandExpressionDefault(nullptr, setup.local, text, false);
  // Only this call, with the last argument true, may throw, and only EInvalidExpressionException.
  // Any exception from the three calls above leaves the function and stops the fuzzer.
  try {
    (void)TExpressionExpander::ExpandExpression(nullptr, setup.local, text, true);
  } catch (const EInvalidExpressionException&) {
  }
  return 0;
}
