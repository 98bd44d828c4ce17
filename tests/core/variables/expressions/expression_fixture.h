// The namespaces, variables and root object the engine and expander tests expand against:
// Application <- Project <- Local, each with its own X, and a root object Obj whose Func joins
// its arguments with "|".
#pragma once

#include <gtest/gtest.h>

#include "core/base/date_time.h"
#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/expression_expander.h"
#include "core/variables/variables_namespace.h"
#include "../variables_test_support.h"

namespace taskelo::test_support {

// Gives each test a fresh chain of namespaces and sends its text through the static expander.
// SetUp initializes the core, installs the expander hook and a root builder, then creates the
// namespaces parents first, because each one takes its parent when it is made. Expand starts from
// the innermost namespace, local. The root builder is static and so reaches beyond one test, which
// is why TearDown clears it again.
class ExpressionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureCoreInitialized();
    RegisterExpressionExpander();  // another test may have replaced the hook
    // The lambda captures this fixture, so the builder must not stay installed after the fixture
    // is gone.
    TExpressionExpander::SetRootDescriptorBuilder([this](const IInterfacePtr&) { return NewRoot(); });
    app = NewNamespace(u"Application", vtSystem, nullptr);
    project = NewNamespace(u"Project", vtProject, app);
    local = NewNamespace(u"Local", vtLocal, project);
    Set(app, u"X", u"app");
    Set(project, u"X", u"proj");
    Set(local, u"X", u"loc");
    Set(local, u"K", u"inner only");
    Set(project, u"A", u"alpha");
    Set(project, u"Name", u"Hello World");
    // The leading zeros last only while the value stays text; read as a number it is 7.
    Set(project, u"Zero", u"007");
    Add(project, u"N", btInteger, u"42");
    // The three halves lie exactly between two integers, so they show the rounding rule: to even,
    // 2.5, -2.5 and -1.5 give 2, -2 and -2; away from zero they give 3, -3 and -2.
    Add(project, u"Half", btDouble, u"2.5");
    Add(project, u"MinusHalf", btDouble, u"-2.5");
    Add(project, u"MinusOneHalf", btDouble, u"-1.5");
    Add(project, u"When", btDateTime, u"2024-03-05 06:07:08");
    Add(project, u"Flag", btBoolean, u"True");
    Add(project, u"Secret", btPassword, u"p%X%w");
  }
  void TearDown() override { TExpressionExpander::SetRootDescriptorBuilder(nullptr); }

  // Builds new descriptors on each call, so no two calls share a root.
  IRootDescriptorPtr NewRoot() {
    auto root = std::make_shared<TRootDescriptor>();
    auto obj = std::make_shared<TDynamicDescriptor>();
    obj->RegisterMember(u"Func", TFunctionDescriptor::Create(nullptr, u"string",
                                                             [](const IDescriptorPtr&, const std::vector<String>& p) {
                                                               String joined;
                                                               // The bar follows every argument, the last one too:
                                                               // a and b give "a|b|", and no arguments give an
                                                               // empty string.
                                                               for (const String& s : p) joined += s + u"|";
                                                               return TDescriptorValue(joined);
                                                             }));
    root->RegisterMember(u"Obj", obj);
    return root;
  }
  static std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                          const IVariableNameSpacePtr& parent) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(name);
    ns->SetNameSpaceScope(scope);
    if (parent) ns->SetParentNamespace(parent);
    return ns;
  }
  // A typed variable reset from its default.
  static IVariablePtr Add(const IVariableNameSpacePtr& ns, const String& name, TVariableType type, const String& def) {
    IVariablePtr v = ns->AddVariable(name, String(), type, String(), def, false, false, false, String(), String());
    v->Reset();
    return v;
  }
  // A string variable whose value is the text as given (not expanded).
  static IVariablePtr Set(const IVariableNameSpacePtr& ns, const String& name, const String& value) {
    IVariablePtr v = ns->AddVariable(name, String(), btString, String(), value, false, false, false, String(), String());
    // Overwrites the value after creation, where Add instead resets the variable from its default.
    v->SetAsString(value);
    return v;
  }
  String Expand(const String& text, bool raise = false) {
    return TExpressionExpander::ExpandExpression(nullptr, local, text, raise);
  }

  std::shared_ptr<TVariableNamespace> app, project, local;
};

}  // namespace taskelo::test_support
