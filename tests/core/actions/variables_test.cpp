// Variables, expansion, dynamic properties and protected strings of actions; the root action's
// namespace.
#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "core/init/core_init.h"
#include "core/base/secrets/crypto.h"

namespace taskelo {
namespace {

using namespace test_support;

// An action list inside a project: root (list namespace) -> group -> action.
struct TProjectTree {
  // Members are initialized in the order of declaration, so standing first makes InitCore run
  // before any of the objects below are made. The comma expression only serves to give the call a
  // value.
  bool initialized = (InitCore(), true);
  std::shared_ptr<TTestProject> project = std::make_shared<TTestProject>();
  // The project's variables are the parent of the list namespace, so a name not found in the list
  // is looked up there. The project must therefore be declared above this line.
  std::shared_ptr<TVariableNamespace> listNs = NewNamespace(u"List", vtParameters, project->GetVariables());
  std::shared_ptr<TRootAction> root = NewAction<TRootAction>(u"R");
  std::shared_ptr<TTestSucceedAction> group;
  std::shared_ptr<TTestSucceedAction> action;
  std::shared_ptr<TTestActionContext> ctx = std::make_shared<TTestActionContext>();
  TProjectTree() {
    // The project and the list namespace are given to the root alone here; the action two levels
    // down has to reach both through the tree.
    root->SetRootObject(project);
    group = AddChild(root, NewAction<TTestSucceedAction>(u"G"));
    action = AddChild(group, NewAction<TTestSucceedAction>(u"A"));
    root->SetVariableNameSpace(listNs);
    AddVariable(project->GetVariables(), u"PROJ", u"p");
    AddVariable(listNs, u"PARAM", u"q");
  }
};

TEST(ActionVariables, AnActionInAGroupSeesTheListAndTheProject) {
  TProjectTree t;
  EXPECT_EQ(t.action->GetProject(), t.project);
  EXPECT_EQ(t.action->GetVariableNameSpace(), t.listNs);
  // Names match without regard to case: param finds PARAM in the list, and PROJ below comes from
  // the project behind it.
  EXPECT_EQ(t.action->GetVariableAsString(u"param"), u"q");
  EXPECT_EQ(t.action->GetVariableAsString(u"PROJ"), u"p");
  EXPECT_TRUE(t.action->IsVariableDefined(u"proj"));
  EXPECT_FALSE(t.action->IsVariableDefined(u""));
  EXPECT_EQ(t.action->GetVariableValue(u"missing").AsString(), u"");
  // The assignment reaches the variable where it is defined, so the project's own value changes.
  t.action->SetVariable(u"PROJ", Variant(u"changed"));
  EXPECT_EQ(t.project->GetVariables()->GetVariableValue(u"PROJ").AsString(), u"changed");
  String value;
  EXPECT_TRUE(t.action->ResolveVariable(u"PARAM", false, value));
  EXPECT_EQ(value, u"q");
  EXPECT_FALSE(t.action->ResolveVariable(u"nothing", false, value));
  EXPECT_EQ(t.action->ExpandExpression(u"%PARAM%-%PROJ%", true), u"q-changed");
}

TEST(ActionVariables, WithoutANamespaceNothingIsDefined) {
  auto a = NewAction<TTestSucceedAction>();
  EXPECT_EQ(a->GetVariableNameSpace(), nullptr);
  EXPECT_FALSE(a->IsVariableDefined(u"X"));
  EXPECT_EQ(a->GetVariableType(u"X"), btVariant);
  // With no namespace to hold it, the value is dropped without an error.
  a->SetVariable(u"X", Variant(u"dropped"));
  TStringList list;
  a->GetVariablesList(list, false, {}, false, {});
  EXPECT_EQ(list.Count(), 0);
}

TEST(ActionVariables, ExpansionErrorsNameTheProperty) {
  TProjectTree t;
  // The context has to be set first, because the expansion errors are logged there.
  t.action->StartAction(t.ctx);
  String out;
  EXPECT_TRUE(t.action->TryExpandExpression(u"Source", u"%PARAM%", out, true));
  EXPECT_EQ(out, u"q");
  // The last argument makes an empty value an error. Both this call and the next one fail, which
  // gives the two lines checked below.
  EXPECT_FALSE(t.action->TryExpandExpression(u"Source", u"", out, true));
  EXPECT_FALSE(t.action->TryExpandExpression(u"Target", u"%NOPE%", out, false));
  auto lines = t.ctx->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"Error: Source is empty");
  EXPECT_EQ(lines[1].rfind(u"Error: Error expanding Target : ", 0), 0u) << ToUTF8(lines[1]);
  EXPECT_NE(lines[1].find(u"NOPE"), String::npos) << ToUTF8(lines[1]);
  // A second argument of false suppresses the exception for an unknown variable; with the argument
  // left out, the last call throws.
  EXPECT_NO_THROW(t.action->ExpandExpressionFromScript({Variant(u"%NOPE%x"), Variant(false)}));
  EXPECT_EQ(t.action->ExpandExpressionFromScript({Variant(u"<%PARAM%>")}).AsString(), u"<q>");
  EXPECT_THROW(t.action->ExpandExpressionFromScript({Variant(u"%NOPE%")}), Exception);
}

TEST(ActionVariables, LogToVariableCapturesTheMessages) {
  TProjectTree t;
  AddVariable(t.listNs, u"OUT", u"");
  auto a = AddChild(t.root, NewAction<TTestFailAction>(u"F"));
  a->SetLogToVariable(u"OUT");
  // Ignoring the failure changes the status to bsErrorIgnored, but DoExecute still returns false.
  a->SetIgnoreFailure(true);
  a->StartAction(t.ctx);
  EXPECT_FALSE(a->DoExecute());
  EXPECT_EQ(a->GetActionStatus(), bsErrorIgnored);
  EXPECT_EQ(t.listNs->GetVariableValue(u"OUT").AsString(), u"Test action failed\r\n");
}

TEST(ActionVariables, LogToVariableThatCannotBeSetFailsTheAction) {
  TProjectTree t;
  // The variable is an integer, so the text echoed below cannot be stored in it. That alone fails
  // an action that would otherwise succeed.
  AddVariable(t.listNs, u"NUM", u"0", btInteger);
  auto a = AddChild(t.root, NewAction<TTestSucceedAction>(u"S"));
  a->SetLogToVariable(u"NUM");
  a->StartAction(t.ctx);
  a->OnExecute = [](TTestActionBase& self) { self.Echo(u"not a number"); };
  EXPECT_FALSE(a->DoExecute());
  auto lines = t.ctx->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(u"Error: Log to Variable failed : ", 0), 0u) << ToUTF8(lines.back());
}

TEST(ActionVariables, VariablesListForEditors) {
  TProjectTree t;
  t.project->GetVariables()->AddVariable(u"MAC", String(), btString, String(), u"m", false, true, false, String(),
                                         String());
  AddVariable(t.listNs, u"WHEN", u"2020-01-02", btDateTime);
  TStringList list;
  t.action->GetVariablesList(list, false, {}, false, {});
  // PROJ, PARAM, MAC and WHEN: the list spans the list namespace and the project.
  EXPECT_EQ(list.Count(), 4);
  // With this flag set, MAC is left out.
  t.action->GetVariablesList(list, true, {}, false, {});
  EXPECT_EQ(list.IndexOf(u"MAC"), -1);
  TVariableTypes dates;
  dates.Include(btDateTime);
  // Here the list is limited to the given types, so only WHEN stays. Earlier entries are gone, as
  // each call fills the list anew.
  t.action->GetVariablesList(list, false, {}, true, dates);
  ASSERT_EQ(list.Count(), 1);
  // Each entry carries its variable's type as the attached object.
  EXPECT_EQ(*list.GetObjectAs<TVariableType>(0), btDateTime);
  TStringList pairs;
  pairs.Add(u"old");
  // The old entry is cleared before the pairs are added, and each pair has the form NAME=value.
  t.action->GetVariablesNameDefaultValuePairs(pairs);
  EXPECT_EQ(pairs.IndexOf(u"old"), -1);
  EXPECT_GE(pairs.IndexOf(u"PARAM=q"), 0);
}

TEST(ActionVariables, DynamicPropertiesLiveInTheSideFile) {
  TProjectTree t;
  t.action->FText = u"initial";
  try {
    t.action->RegisterDynamicProperty(u"Nope");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Cannot register dynamic property Nope. Property does not exist.");
  }
  t.action->RegisterDynamicProperty(u"Text");
  // Registering the same property again in another case is accepted.
  t.action->RegisterDynamicProperty(u"text");
  t.action->LoadDynamicProperties();
  EXPECT_EQ(t.action->FText, u"initial");  // nothing stored: the value stays
  t.action->FText = u"saved";
  EXPECT_TRUE(t.action->SaveDynamicProperties());
  EXPECT_EQ(t.project->Store[u"A/Text"], u"saved");
  // Description was not registered here, yet it is saved as well. Keys are made of the action's
  // ID, a slash and the property name.
  EXPECT_EQ(t.project->Store[u"A/Description"], u"Test Succeed");
  t.action->FText = u"other";
  t.action->LoadDynamicProperties();
  EXPECT_EQ(t.action->FText, u"saved");
}

TEST(ActionVariables, PropertySetsWithoutAServiceAreUnknown) {
  TProjectTree t;
  EXPECT_EQ(t.action->GetPropSetID(u"Version"), -1);
  Variant value(u"kept");
  // For an unknown ID the caller's variant is left as it was, so a value set beforehand serves as
  // the default.
  t.action->GetPropSetValue(u"Version", 0, value);
  EXPECT_EQ(value.AsString(), u"kept");
}

// A cipher and the key an action is expected to use with it when the caller gives none.
struct TCipherCase {
  TCryptoAlgorithm algorithm;
  const char16_t* defaultKey;
};

class ActionProtectedStrings : public ::testing::TestWithParam<TCipherCase> {};

TEST_P(ActionProtectedStrings, DefaultKeyOfTheProjectsAlgorithm) {
  TProjectTree t;
  // The action takes its cipher from the project, so this has to be set before anything is
  // encrypted.
  t.project->Algorithm = GetParam().algorithm;
  String secret = u"p@ss w\u00f6rd";
  String cipher = t.action->EncryptString(secret);
  EXPECT_NE(cipher, secret);
  EXPECT_EQ(t.action->DecryptString(cipher), secret);
  // Decrypting with the key passed in, through the action and then directly, proves which key and
  // cipher the call without a key used.
  EXPECT_EQ(t.action->DecryptStringWithKey(cipher, GetParam().defaultKey), secret);
  EXPECT_EQ(TCryptoUtils::DecryptStringWithKey(GetParam().algorithm, cipher, GetParam().defaultKey), secret);
  String own = t.action->EncryptStringWithKey(secret, u"mine");
  EXPECT_EQ(t.action->DecryptStringWithKey(own, u"mine"), secret);
  EXPECT_EQ(t.action->EncryptString(u""), u"");
}

// These keys are part of the stored format: if one changed, strings already encrypted with it
// could no longer be read.
INSTANTIATE_TEST_SUITE_P(Ciphers, ActionProtectedStrings,
                         ::testing::Values(TCipherCase{TCryptoAlgorithm::Blowfish, u"K@%wnqbzzRu7p"},
                                           TCipherCase{TCryptoAlgorithm::AES256,
                                                       u"p#huLfMXVWT?G+YHP&4Mr8@qJbyvx3TN"}));

TEST(ActionProtectedStrings, OutsideAProjectThereIsNoCipher) {
  auto a = NewAction<TTestSucceedAction>();
  // The cipher comes from the project, so without one the call throws instead of handing back the
  // plain text.
  EXPECT_THROW(a->EncryptString(u"x"), Exception);
}

// Actions that own a local namespace re-attach it when the list's namespace changes.
class TOwnsNamespaceAction : public TTestSucceedAction, public virtual IOwnsVariableNamespace {
 public:
  // Counts the notifications, so the test sees both that one arrived and that none came twice.
  int Updates = 0;
  void UpdateNamespaceParent() override { ++Updates; }
};

TEST(RootAction, NamespaceIsHeldWeaklyAndLocalNamespacesFollow) {
  auto project = std::make_shared<TTestProject>();
  auto root = NewAction<TRootAction>();
  EXPECT_EQ(root->GetVariableNameSpace(), nullptr);
  root->SetRootObject(project);
  // With no namespace of its own, the root answers with the project's.
  EXPECT_EQ(root->GetVariableNameSpace(), project->GetVariables());
  auto outer = std::make_shared<TOwnsNamespaceAction>();
  outer->SetParent(root);
  auto inner = std::make_shared<TOwnsNamespaceAction>();
  inner->SetParent(outer);
  {
    auto ns = NewNamespace(u"L", vtParameters);
    root->SetVariableNameSpace(ns);
    EXPECT_EQ(root->GetVariableNameSpace(), ns);
    EXPECT_EQ(outer->Updates, 1);
    // The notice goes down the whole tree: inner sits below outer and is told as well, once.
    EXPECT_EQ(inner->Updates, 1);
    root->SetVariableNameSpace(nullptr);
    // Setting null sends no notice, so the count stays at 1.
    EXPECT_EQ(inner->Updates, 1);
    // The root does not keep the namespace alive. The local pointer is the last owner, so the
    // namespace is destroyed at the end of this block.
    root->SetVariableNameSpace(ns);
  }
  // The namespace died elsewhere: the project's namespace answers again.
  EXPECT_EQ(root->GetVariableNameSpace(), project->GetVariables());
}

}  // namespace
}  // namespace taskelo
