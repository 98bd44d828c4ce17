// The resolver: what a name denotes, in which order the lookups run, and the saved contexts.
#include <gtest/gtest.h>

#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expressions/variable_sense_resolver.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_namespace.h"
#include "../variables_test_support.h"

namespace taskelo {
namespace {

using NT = TVariableSenseASTNodeType;

// gtest builds a new fixture for each test, so variables and lookup context left by one test don't
// reach the next. Obj is the only object under the root, and Title, its one registered member, can
// be reached only through it.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureCoreInitialized();
    app = NewNamespace(u"Application", vtSystem, nullptr);
    project = NewNamespace(u"Project", vtProject, app);
    Add(project, u"Name", u"Build");
    Add(app, u"Shared", u"from app");
    root = std::make_shared<TRootDescriptor>();
    auto obj = std::make_shared<TDynamicDescriptor>();
    obj->RegisterMember(u"Title", TTextDescriptor::Create(u"Hello World"));
    root->RegisterMember(u"Obj", obj);
    // The last argument turns password masking on. It is off here; the masking test builds its own
    // resolver.
    resolver = std::make_shared<TVariableSenseResolver>(project, root, false);
  }
  static std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                          const IVariableNameSpacePtr& parent) {
    auto ns = std::make_shared<TVariableNamespace>();
    ns->SetName(name);
    ns->SetNameSpaceScope(scope);
    // A null parent ends the chain, so a search from project goes to app and stops there.
    if (parent) ns->SetParentNamespace(parent);
    return ns;
  }
  static IVariablePtr Add(const IVariableNameSpacePtr& ns, const String& name, const String& def) {
    // def goes in as the default value only. Reset then makes it the current value, which the
    // tests read through ToString.
    IVariablePtr v = ns->AddVariable(name, String(), btString, String(), def, false, false, false, String(), String());
    v->Reset();
    return v;
  }
  // type works both ways: the caller's guess goes in and the kind found comes out. A successful
  // call also becomes the context of the next one, so the order of calls within a test matters.
  bool Resolve(const String& name, NT& type, IDescriptorPtr& desc) {
    return resolver->Resolve(name, String(), stack, type, desc);
  }

  std::shared_ptr<TVariableNamespace> app, project;
  std::shared_ptr<TRootDescriptor> root;
  std::shared_ptr<TVariableSenseResolver> resolver;
  IVariableAntiRecursionPtr stack = TVariableAntiRecursion::Create();
};

TEST_F(ResolverTest, AVariableResolvesWithTheVariableGuessAndWithoutAGuess) {
  for (NT guess : {NT::VariableName, NT::Unknown}) {
    // Without this the second pass would start with the variable found by the first as its
    // context, not as a fresh expression.
    resolver->Reset();
    NT type = guess;
    IDescriptorPtr desc;
    ASSERT_TRUE(Resolve(u"name", type, desc));
    EXPECT_EQ(type, NT::VariableName);
    auto vd = Supports<IVariableDescriptor>(desc);
    ASSERT_TRUE(vd);
    // The lookup used "name" but the variable keeps its own spelling, so letter case is ignored in
    // the search only.
    EXPECT_EQ(vd->Variable()->GetName(), u"Name");
    EXPECT_EQ(desc->ToString(), u"Build");
    EXPECT_EQ(resolver->PrevDescriptor(), desc);
  }
}

TEST_F(ResolverTest, ObjectsMembersAndFunctions) {
  NT type = NT::Unknown;
  IDescriptorPtr obj;
  ASSERT_TRUE(Resolve(u"OBJ", type, obj));
  EXPECT_EQ(type, NT::ObjectName);
  IDescriptorPtr title;
  type = NT::ObjectProperty;
  // No owner is passed: the resolver looks for title in the object it found just before.
  ASSERT_TRUE(Resolve(u"title", type, title));
  EXPECT_EQ(type, NT::ObjectProperty);
  EXPECT_EQ(title->ToString(), u"Hello World");
  IDescriptorPtr fn;
  type = NT::ObjectProperty;
  // The context is now the text "Hello World", so the name is found among the text functions, and
  // the guess ObjectProperty is corrected to FunctionExpression.
  ASSERT_TRUE(Resolve(u"ToUpper", type, fn));
  EXPECT_EQ(type, NT::FunctionExpression);
  EXPECT_TRUE(Supports<IFunctionDescriptor>(fn));
  // Nothing of that name anywhere: false, an empty descriptor, the guess unchanged.
  IDescriptorPtr none = title;
  type = NT::ObjectProperty;
  EXPECT_FALSE(Resolve(u"NoSuchThing", type, none));
  // none held title before the call, so this proves that a failed lookup clears the caller's
  // pointer.
  EXPECT_FALSE(none);
  EXPECT_EQ(type, NT::ObjectProperty);
}

TEST_F(ResolverTest, ANamespaceFoundByNameIsWhereTheNextVariableIsLookedUp) {
  // Both namespaces now have a Name, so the value read tells which was searched: "app name" for
  // app, "Build" for project.
  Add(app, u"Name", u"app name");
  NT type = NT::Unknown;
  IDescriptorPtr ns;
  ASSERT_TRUE(Resolve(u"application", type, ns));
  EXPECT_EQ(type, NT::VariableNamespace);
  EXPECT_TRUE(Supports<IVariableNameSpaceDescriptor>(ns));
  EXPECT_EQ(resolver->ResolvedNamespace(), app);
  type = NT::VariableName;
  IDescriptorPtr v;
  ASSERT_TRUE(Resolve(u"Name", type, v));
  EXPECT_EQ(v->ToString(), u"app name");
  // A failed namespace lookup clears the namespace: the whole chain is searched again.
  type = NT::VariableNamespace;
  IDescriptorPtr dummy;
  // The return value is left unchecked; only the namespace that remains afterwards matters here.
  resolver->Resolve(u"Missing", String(), stack, type, dummy);
  EXPECT_EQ(resolver->ResolvedNamespace(), nullptr);
  type = NT::VariableName;
  ASSERT_TRUE(Resolve(u"Name", type, v));
  // The search starts at project again, whose own Name hides the one in its parent app.
  EXPECT_EQ(v->ToString(), u"Build");
}

TEST_F(ResolverTest, PushStateEmptiesTheContextAndPopStateRestoresIt) {
  NT type = NT::ObjectName;
  IDescriptorPtr desc;
  ASSERT_TRUE(Resolve(u"Obj", type, desc));
  resolver->PushState();
  EXPECT_EQ(resolver->PrevDescriptor(), nullptr);
  type = NT::ObjectProperty;
  // With the context empty there is no object to own Title, and the root itself holds only Obj.
  EXPECT_FALSE(Resolve(u"Title", type, desc));
  resolver->PopState();
  type = NT::ObjectProperty;
  // Obj is the context again, and the failed lookup made in between has not disturbed it.
  EXPECT_TRUE(Resolve(u"Title", type, desc));
  // An empty stack: nothing changes.
  const IDescriptorPtr before = resolver->PrevDescriptor();
  // One pop more than there were pushes must be harmless.
  resolver->PopState();
  EXPECT_EQ(resolver->PrevDescriptor(), before);
  EXPECT_EQ(resolver->StackDepth(), 0u);
}

TEST_F(ResolverTest, WithoutNamespaceOrRootNothingResolves) {
  TVariableSenseResolver bare(nullptr, nullptr, false);
  for (NT guess : {NT::Unknown, NT::VariableName, NT::ObjectName, NT::VariableNamespace, NT::ObjectProperty}) {
    NT type = guess;
    IDescriptorPtr desc;
    EXPECT_FALSE(bare.Resolve(u"Name", String(), stack, type, desc));
    EXPECT_FALSE(desc);
  }
}

TEST_F(ResolverTest, MaskedPasswordsReadMasked) {
  // Add creates btString variables, so the password variable is made directly.
  IVariablePtr v =
      project->AddVariable(u"Secret", String(), btPassword, String(), u"s3cret", false, false, false, String(), String());
  v->Reset();
  TVariableSenseResolver masking(project, root, true);
  NT type = NT::VariableName;
  IDescriptorPtr desc;
  ASSERT_TRUE(masking.Resolve(u"Secret", String(), stack, type, desc));
  // The mask doesn't follow the length of the value: "s3cret" has six characters and reads as four
  // asterisks.
  EXPECT_EQ(desc->ToString(), u"****");
}

}  // namespace
}  // namespace taskelo
