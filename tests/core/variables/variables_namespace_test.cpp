/*
 * Tests namespaces of variables that are chained through parents, where lookup and macro refreshes
 * work along the chain. A name is sought from the inner namespace outward without regard to case.
 * Setting a value by name stores it, posts a message on the channel and then recomputes the
 * macros; a reset orders variables so that a referenced one comes before its user. The recording
 * channel makes that order visible, and a small substituting expander fills in the references. The
 * remaining tests cover proxies, copies, the project link, persistence, concurrent use and the
 * environment namespace.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support/project_stub.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/base/string_list.h"
#include "core/variables/variable.h"
#include "core/variables/variables_namespace.h"
#include "variables_test_support.h"

namespace taskelo {
namespace {

// A channel that records what is posted, synchronously.
class TRecordingChannel : public TInterfacedObject, public virtual IMessageChannel {
 public:
  bool GetEnabled() override { return enabled; }
  void SetEnabled(bool value) override { enabled = value; }
  String GetOwnerID() override { return u"owner-1"; }
  void SetOwnerID(const String&) override {}
  TOnErrorMethod GetOnError() override { return nullptr; }
  void SetOnError(TOnErrorMethod) override {}
  bool GetIncludeParentID() override { return false; }
  void SetIncludeParentID(bool) override {}
  TChannelHelper GetQueue() override {
    // The work is done inside the post itself, so when a setter or reset returns, messages already
    // holds its posts in order. Each message is copied, because its owner may release it
    // afterwards.
    return TChannelHelper([this](const IMessagePtr& m) {
      auto* msg = static_cast<TCoreVariableChangeMessage*>(m->MessagePtr());
      if (msg->MsgID == TCoreVariableChangeMessage::ID) messages.push_back(*msg);
    });
  }
  void Subscribe(const std::shared_ptr<IMessageDispatcher>&) override {}
  void UnSubscribe(const std::shared_ptr<IMessageDispatcher>&) override {}
  void HandleError(const String&) override {}

  std::vector<String> Names() const {
    std::vector<String> out;
    for (const auto& m : messages) out.push_back(m.Name);
    return out;
  }

  bool enabled = true;
  std::vector<TCoreVariableChangeMessage> messages;
};

class TFakeProject : public TSerializableObject, public TProjectStub {
  TASKELO_META_CLASS(TFakeProject, TSerializableObject)
  IVariableNameSpacePtr GetVariables() override { return variables; }
  // Tests that link a project and a namespace reset this pointer at the end, so the project does
  // not go on holding the namespace.
  IVariableNameSpacePtr variables;
};

}  // namespace

TASKELO_DEFINE_META(TFakeProject, TSerializableObject) { (void)meta; }

namespace {

std::shared_ptr<TVariableNamespace> NewNamespace(const String& name, TVariableScope scope,
                                                 const IVariableNameSpacePtr& parent = nullptr) {
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

// Shortens AddVariable to the fields the tests vary: group, format, object id and comment are left
// empty. A variable of the same name already in the namespace is replaced.
IVariablePtr Add(const IVariableNameSpacePtr& ns, const String& name, const String& def,
                 TVariableType type = btVariant, bool isMacro = false) {
  return ns->AddVariable(name, String(), type, String(), def, false, isMacro, false, String(), String());
}

// Replaces each "%name%" by the current text of the variable it names, resolved from the
// namespace the expander was made for, and reads no further.
// Held weakly: a variable of the namespace keeps its expander, which must not keep the namespace.
TVariableExpanderFunc SubstitutingExpander(const IVariableNameSpacePtr& nameSpace) {
  std::weak_ptr<IVariableNameSpace> weak = nameSpace;
  return [weak](bool, const IVariableNameSpacePtr&, const IVariableAntiRecursionPtr&, const String& value, bool) {
    auto ns = weak.lock();
    // A variable may outlive its namespace; its text is then returned unexpanded.
    if (!ns) return value;
    std::vector<String> refs;
    // The references are gathered from the original text once, so names that arrive inside an
    // inserted value are not looked up. With B = 1, "x%B%y" becomes "x1y"; a name that resolves to
    // nothing stays as written.
    TVariableNamespace::BuildVariableDependancyList(value, refs);
    String out = value;
    for (const String& r : refs)
      if (auto v = ns->ResolveVariable(r)) out = ReplaceAll(out, u"%" + r + u"%", v->GetAsString());
    return out;
  };
}

class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::EnsureCoreInitialized(); }
};

TEST_F(NamespaceTest, InnerVariablesHideOuterOnes) {
  auto project = NewNamespace(u"Project", vtProject);
  auto local = NewNamespace(u"Local", vtLocal, project);
  Add(project, u"A", u"outer");
  Add(project, u"B", u"b");
  // The inner name differs in case and still hides the outer A.
  Add(local, u"a", u"inner");
  EXPECT_EQ(local->ResolveVariable(u"A")->GetAsString(), u"inner");
  EXPECT_EQ(project->ResolveVariable(u"A")->GetAsString(), u"outer");
  // Naming the namespace or the scope steps over the inner variable of the same name.
  EXPECT_EQ(local->ResolveVariable(u"Project", u"A")->GetAsString(), u"outer");
  EXPECT_EQ(local->ResolveVariable(vtProject, u"a")->GetAsString(), u"outer");
  EXPECT_EQ(local->ResolveVariable(u"Nowhere", u"A"), nullptr);
  EXPECT_EQ(local->ResolveVariable(u"C"), nullptr);
  EXPECT_EQ(local->GetRootVariableNamespace(), project);
  EXPECT_EQ(local->ResolveNamespace(u"PROJECT"), project);

  // An empty scope set filters nothing. A is listed once, as the inner variable, because the outer
  // one is hidden.
  const auto all = local->AllVariables(TVariableScopes());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->GetAsString(), u"inner");
  EXPECT_EQ(all[1]->GetName(), u"B");
  // With only the project scope asked for, the local variable drops out and so no longer hides the
  // project's A.
  EXPECT_EQ(local->AllVariables(TVariableScopes{vtProject}).size(), 2u);  // the project's A and B

  // The first question is put to the inner namespace about its parents; the second to the outer
  // one, which must be told the inner namespace.
  EXPECT_TRUE(local->IsVariableOverriding(u"A"));
  EXPECT_FALSE(project->IsVariableOverriding(u"A"));
  EXPECT_TRUE(project->IsVariableOverridden(local, u"A"));
  EXPECT_FALSE(project->IsVariableOverridden(local, u"B"));
  EXPECT_THROW(project->IsVariableOverridden(nullptr, u"A"), EAssertionFailed);
  IVariablePtr hidden;
  EXPECT_TRUE(local->TryFindOverridden(local->GetVariable(u"a"), hidden));
  EXPECT_EQ(hidden->GetAsString(), u"outer");
}

TEST_F(NamespaceTest, NamesAreCaseInsensitiveAndAddingReplaces) {
  auto ns = NewNamespace(u"Project", vtProject);
  Add(ns, u"Name", u"1");
  Add(ns, u"NAME", u"2");
  EXPECT_EQ(ns->GetCount(), 1);
  EXPECT_EQ(ns->GetVariableValue(u"name").AsInteger(), 2);
  // A missing name raises nothing in these calls: it reads as empty text, type Variant, not
  // convertible.
  EXPECT_EQ(ns->GetVariableValue(u"missing").AsString(), u"");
  EXPECT_EQ(ns->GetVariableType(u"missing"), btVariant);
  EXPECT_FALSE(ns->CanConvertToString(u"missing"));
  auto v = ns->GetVariable(u"name");
  // The second Add replaced the whole variable, so the later spelling is the one kept.
  EXPECT_EQ(v->GetFullName(), u"Project.NAME");
  EXPECT_EQ(v->GetVariableScope(), vtProject);
  ns->RemoveVariable(u"nAmE");
  EXPECT_EQ(ns->GetCount(), 0);
  EXPECT_THROW(ns->AddVariable(IVariablePtr()), EAssertionFailed);
}

TEST_F(NamespaceTest, AddVariableSetsEveryField) {
  auto ns = NewNamespace(u"Project", vtProject);
  auto v = ns->AddVariable(u"N", u"Group", btInteger, u"%d!", u"12", false, false, true, u"{ID-1}", u"note");
  EXPECT_EQ(v->GetGroupName(), u"Group");
  EXPECT_EQ(v->GetFormatString(), u"%d!");
  EXPECT_TRUE(v->GetIsPersistent());
  EXPECT_EQ(v->GetComment(), u"note");
  EXPECT_EQ(std::dynamic_pointer_cast<ISerializable>(v)->GetObjectID(), u"{ID-1}");
  // No Reset was called: adding already gives the variable its default as value, here 12 formatted
  // by "%d!".
  EXPECT_EQ(v->GetAsString(), u"12!");
  Add(ns, u"Other", u"x")->SetGroupName(u"group");
  TStringList groups;
  ns->GetVariableGroupNames(groups);
  EXPECT_EQ(groups.Count(), 1);
}

TEST_F(NamespaceTest, ResetOrdersByReferenceAndAnnouncesEachValue) {
  auto ns = NewNamespace(u"Project", vtProject);
  auto channel = std::make_shared<TRecordingChannel>();
  ns->SetMessageChannel(channel);
  Add(ns, u"A", u"x%B%y");
  Add(ns, u"B", u"1");
  // Were A reset before B, it would take up this text and become "xstaley" instead of "x1y".
  ns->GetVariable(u"B")->SetAsString(u"stale");
  ns->ResetVariables(SubstitutingExpander(ns), TVariableAntiRecursion::Create(), true, TVariableScopes(), false);
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"B", u"A"}));
  EXPECT_EQ(ns->GetVariable(u"A")->GetAsString(), u"x1y");
  ASSERT_EQ(channel->messages.size(), 2u);
  EXPECT_TRUE(channel->messages[1].IsReset);
  EXPECT_EQ(channel->messages[1].ProjectID, u"owner-1");
  EXPECT_EQ(channel->messages[1].VariableScope, vtProject);

  // The legacy form orders too; a reference in another letter case does not.
  channel->messages.clear();
  ns->GetVariable(u"A")->SetDefaultValue(u"$(B)");
  ns->ResetVariables(SubstitutingExpander(ns), nullptr, true, TVariableScopes(), false);
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"B", u"A"}));
  channel->messages.clear();
  // The ordering compares names by case, so %b% is not seen as a reference to B and A is not held
  // back for it, although the resolver would find B under either spelling.
  ns->GetVariable(u"A")->SetDefaultValue(u"%b%");
  ns->ResetVariables(SubstitutingExpander(ns), nullptr, true, TVariableScopes(), false);
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"A", u"B"}));
}

TEST_F(NamespaceTest, ReferenceCycleRaisesButALargeNamespaceDoesNot) {
  auto ns = NewNamespace(u"Project", vtProject);
  Add(ns, u"A", u"%B%");
  Add(ns, u"B", u"%C%");
  Add(ns, u"C", u"%A%");
  try {
    ns->ResetVariables(SubstitutingExpander(ns), nullptr, true, TVariableScopes(), false);
    FAIL();
  } catch (const EZBVariableRecursionException& e) {
    EXPECT_EQ(e.Message(),
              u"Infinite loop in TZBVariablesNameSpace.ResetVariables - probably a recursive variable reference! "
              u"Variables in the cycle: A -> B -> C -> A");
  }

  // The cycle is named from where it was met, without the variables that only lead into it.
  auto lead = NewNamespace(u"Project", vtProject);
  // E leads into the loop but is no part of it; the message must begin at A, where the walk first
  // returns to a variable already being visited.
  Add(lead, u"E", u"%A%");
  Add(lead, u"A", u"%B%");
  Add(lead, u"B", u"%C%");
  Add(lead, u"C", u"%D%");
  Add(lead, u"D", u"x%A%");
  try {
    lead->ResetVariables(SubstitutingExpander(lead), nullptr, true, TVariableScopes(), false);
    FAIL();
  } catch (const EZBVariableRecursionException& e) {
    EXPECT_NE(e.Message().find(u"Variables in the cycle: A -> B -> C -> D -> A"), String::npos) << ToUTF8(e.Message());
  }

  auto big = NewNamespace(u"Big", vtProject);
  // More than a thousand variables without a cycle must not be taken for one. W refers to the last
  // and the first of them, giving "1000-0".
  for (int i = 0; i < 1001; ++i) Add(big, u"V" + IntToStr(i), IntToStr(i));
  Add(big, u"W", u"%V1000%-%V0%");
  EXPECT_NO_THROW(big->ResetVariables(SubstitutingExpander(big), nullptr, true, TVariableScopes(), false));
  EXPECT_EQ(big->GetVariable(u"W")->GetAsString(), u"1000-0");
}

TEST_F(NamespaceTest, DollarReferencesAndDependencyLists) {
  EXPECT_EQ(TVariableNamespace::ConvertDollarReferences(u"a$(B)c", true), u"a%B%c");
  EXPECT_EQ(TVariableNamespace::ConvertDollarReferences(u"$$(B)", true), u"$(B)");
  // Parentheses are counted, so the first ")" closes f( and only the second ends the reference.
  EXPECT_EQ(TVariableNamespace::ConvertDollarReferences(u"$(f(x))", true), u"%f(x)%");
  // With false, a missing ")" is tolerated: the opening is still turned into %, but no closing %
  // is added.
  EXPECT_EQ(TVariableNamespace::ConvertDollarReferences(u"$(B", false), u"%B");
  try {
    TVariableNamespace::ConvertDollarReferences(u"$(B and more text than twenty", true);
    FAIL();
  } catch (const EVariableException& e) {
    EXPECT_EQ(e.Message(), u"Missing end ) after : B and more text than");  // the next 20 characters
  }
  std::vector<String> refs;
  // %A% and %Ns.B% are complete references. A doubled % names nothing, and the last % opens a name
  // C that is not closed, so it is dropped.
  TVariableNamespace::BuildVariableDependancyList(u"x%A%y%%z%Ns.B%%%%C", refs);
  EXPECT_EQ(refs, (std::vector<String>{u"A", u"Ns.B"}));

  auto ns = NewNamespace(u"Project", vtProject);
  Add(ns, u"A", u"$(B");
  Add(ns, u"B", u"1");
  // A reset would bring back 1, so "kept" shows that the bad reference in A was found before B was
  // touched.
  ns->GetVariable(u"B")->SetAsString(u"kept");
  // An unterminated legacy reference raises even when the caller asked for no exceptions.
  EXPECT_THROW(ns->ResetVariables(SubstitutingExpander(ns), nullptr, false, TVariableScopes(), false),
               EVariableException);
  EXPECT_EQ(ns->GetVariable(u"B")->GetAsString(), u"kept");  // nothing was reset
}

TEST_F(NamespaceTest, ResetSkipsProxiesSystemAndFilteredScopes) {
  auto app = NewNamespace(u"Application", vtSystem);
  auto project = NewNamespace(u"Project", vtProject, app);
  auto local = NewNamespace(u"Local", vtLocal, project);
  app->AddSystemVariable(u"SYS", u"1", u"built in");
  Add(project, u"P", u"p");
  Add(local, u"L", u"l");
  auto outer = Add(project, u"Q", u"q");
  local->InsertProxyOf(outer, vtLocal);
  // "stale" marks each of the four variables; after a reset, whatever still reads "stale" was
  // skipped.
  for (const auto& v : {app->GetVariable(u"SYS"), project->GetVariable(u"P"), local->GetVariable(u"L"), outer})
    v->SetAsString(u"stale");

  // For a reset the set lists the scopes to leave out: Local's L, of scope vtLocal, is reset while
  // vtProject is given. In AllVariables the set lists the scopes to include.
  local->ResetNonProxyVariables(SubstitutingExpander(local), nullptr, true, TVariableScopes{vtProject}, false);
  EXPECT_EQ(app->GetVariable(u"SYS")->GetAsString(), u"stale");
  EXPECT_EQ(project->GetVariable(u"P")->GetAsString(), u"stale");  // its scope is filtered out
  EXPECT_EQ(local->GetVariable(u"L")->GetAsString(), u"l");
  EXPECT_EQ(outer->GetAsString(), u"stale");  // the proxy in Local was left alone

  // Here the proxy in Local is not skipped, so resetting Local reaches Q in Project, while P,
  // which has no proxy, keeps its old text.
  local->ResetVariables(SubstitutingExpander(local), nullptr, true, TVariableScopes(), true);
  EXPECT_EQ(outer->GetAsString(), u"q");  // through its proxy
  EXPECT_EQ(project->GetVariable(u"P")->GetAsString(), u"stale");  // this namespace only
}

TEST_F(NamespaceTest, ProxiesAndSystemVariables) {
  auto app = NewNamespace(u"Application", vtSystem);
  auto project = NewNamespace(u"Project", vtProject, app);
  auto local = NewNamespace(u"Local", vtLocal, project);
  // Called on Project, but the variable goes to the vtSystem namespace further up the chain;
  // without such a parent the call fails, as Alone shows.
  project->AddSystemVariable(u"S", u"Group", btString, u"v", u"c");
  EXPECT_EQ(app->GetVariable(u"S")->GetVariableScope(), vtSystem);
  EXPECT_THROW(NewNamespace(u"Alone", vtLocal)->AddSystemVariable(u"S", u"v", u"c"), Exception);

  auto outer = Add(project, u"X", u"1");
  Add(local, u"X", u"shadow");
  EXPECT_THROW(local->InsertProxyOf(outer, vtParameters), Exception);
  // The proxy takes the place of Local's own X, which is handed back so that the caller does not
  // lose it.
  auto removed = local->InsertProxyOf(outer, vtLocal);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->GetAsString(), u"shadow");
  auto proxy = local->GetVariable(u"x");
  ASSERT_TRUE(proxy->GetIsProxy());
  EXPECT_EQ(proxy->GetVariableScope(), vtLocal);
  EXPECT_EQ(outer->GetVariableScope(), vtProject);
  local->SetVariableValue(u"X", Variant(u"through proxy"));
  EXPECT_EQ(outer->GetAsString(), u"through proxy");
  // Only the proxy was left under X, so nothing remains; the displaced variable is not put back.
  local->RemoveProxies();
  EXPECT_EQ(local->GetCount(), 0);
}

// After a change only the macros of the chain are refreshed, inner namespace first, each by
// name, an outer macro hidden by an inner variable of its name left out; a variable made a macro
// after it was added, or removed, counts from then on.
TEST_F(NamespaceTest, MacroRefreshFollowsTheChainsMacrosOnly) {
  auto ns = NewNamespace(u"Project", vtProject);
  auto channel = std::make_shared<TRecordingChannel>();
  ns->SetMessageChannel(channel);
  auto local = NewNamespace(u"Local", vtLocal, ns);
  Add(ns, u"Text", u"");
  // Added out of alphabetical order, so that refreshing by name can be told from refreshing in
  // order of adding.
  for (const char16_t* name : {u"B", u"A", u"Z"})
    Add(ns, name, u"[%Text%]", btVariant, true)->SetExpander(SubstitutingExpander(ns));
  auto late = Add(ns, u"Late", u"(%Text%)");
  late->SetExpander(SubstitutingExpander(ns));
  Add(local, u"Z", u"hides the outer macro");
  Add(local, u"C", u"{%Text%}", btVariant, true)->SetExpander(SubstitutingExpander(ns));
  late->SetIsMacro(true);

  // Text is found in Project although it is set through Local. The refresh then covers the chain
  // as seen from Local: C first, then Project's macros A, B and Late by name; Project's Z is
  // hidden by Local's plain Z.
  local->SetVariableValue(u"Text", Variant(u"x"));
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"Text", u"C", u"A", u"B", u"Late"}));
  EXPECT_EQ(channel->messages.back().Value.AsString(), u"(x)");

  channel->messages.clear();
  ns->RemoveVariable(u"A");
  late->SetIsMacro(false);
  // Set from Project, the chain no longer includes Local, so C is not refreshed. A has been
  // removed and Late is no macro now.
  ns->SetVariableValue(u"Text", Variant(u"y"));
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"Text", u"B", u"Z"}));  // Z is not hidden from the project
}

// The list of macros a change refreshes is kept between changes: a macro made a system one, and
// a namespace given another parent, count from then on.
TEST_F(NamespaceTest, MacroRefreshFollowsScopeAndParentChanges) {
  auto channel = std::make_shared<TRecordingChannel>();
  auto ns = NewNamespace(u"Project", vtProject);
  ns->SetMessageChannel(channel);
  auto local = NewNamespace(u"Local", vtLocal, ns);
  Add(ns, u"Text", u"");
  auto m = Add(ns, u"M", u"[%Text%]", btVariant, true);
  m->SetExpander(SubstitutingExpander(ns));
  // This first change fills the kept list, so the steps below would fail if it were reused
  // unaltered.
  local->SetVariableValue(u"Text", Variant(u"x"));
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"Text", u"M"}));

  channel->messages.clear();
  // A macro of system scope is left out of the refresh, so M is not announced any more.
  m->SetVariableScope(vtSystem);
  local->SetVariableValue(u"Text", Variant(u"y"));
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"Text"}));

  channel->messages.clear();
  auto other = NewNamespace(u"Other", vtProject);
  other->SetMessageChannel(channel);
  Add(other, u"Text", u"");
  Add(other, u"N", u"<%Text%>", btVariant, true)->SetExpander(SubstitutingExpander(other));
  // From here on Local finds Other's Text and refreshes Other's N; Project's macros are out of its
  // chain.
  local->SetParentNamespace(other);
  local->SetVariableValue(u"Text", Variant(u"z"));
  EXPECT_EQ(channel->Names(), (std::vector<String>{u"Text", u"N"}));
  EXPECT_EQ(channel->messages.back().Value.AsString(), u"<z>");
}

TEST_F(NamespaceTest, ValueChangesAreAnnouncedWithPasswordsMasked) {
  auto ns = NewNamespace(u"Project", vtProject);
  auto channel = std::make_shared<TRecordingChannel>();
  ns->SetMessageChannel(channel);
  auto local = NewNamespace(u"Local", vtLocal, ns);
  EXPECT_EQ(local->GetMessageChannel(), channel);  // taken from the parent

  Add(ns, u"Pw", u"secret", btPassword);
  Add(ns, u"Text", u"");
  auto macro = Add(ns, u"M", u"[%Text%]", btVariant, true);
  macro->SetExpander(SubstitutingExpander(ns));

  // The macro refers to Text, not to Pw, and is refreshed all the same, so two messages are
  // expected.
  local->SetVariableValue(u"Pw", Variant(u"new secret"));
  ASSERT_GE(channel->messages.size(), 2u);
  EXPECT_EQ(channel->messages[0].Value.AsString(), u"****");
  EXPECT_FALSE(channel->messages[0].IsReset);
  EXPECT_EQ(channel->messages[1].Name, u"M");  // the dependent macro, recomputed
  EXPECT_EQ(channel->messages[1].Value.AsString(), u"[]");

  channel->messages.clear();
  // The first append posts Text and then M, which are messages 0 and 1 below.
  ns->AppendToVariable(u"Text", u";", Variant(u"a"));
  ns->AppendToVariable(u"Text", u";", Variant(u"b"));
  EXPECT_EQ(ns->GetVariable(u"Text")->GetAsString(), u"a;b");  // no separator before the first
  EXPECT_EQ(channel->messages[0].Value.AsString(), u"a");
  EXPECT_EQ(channel->messages[1].Value.AsString(), u"[a]");
  ns->AppendToVariable(u"Pw", u"", Variant(u"!"));
  EXPECT_EQ(channel->messages.back().Name, u"M");
  EXPECT_EQ(channel->messages[channel->messages.size() - 2].Value.AsString(), u"****");

  channel->messages.clear();
  // A reset takes a different path from setting a value, so the masking is checked there too.
  ns->ResetVariables(SubstitutingExpander(ns), nullptr, true, TVariableScopes(), false);
  bool sawPassword = false;
  for (const auto& m : channel->messages)
    if (m.Name == u"Pw") {
      sawPassword = true;
      EXPECT_EQ(m.Value.AsString(), u"****");
    }
  EXPECT_TRUE(sawPassword);

  channel->messages.clear();
  // Neither change may leave a message: the first names no variable, the second meets a disabled
  // channel but is stored.
  ns->SetVariableValue(u"Unknown", Variant(1));
  channel->enabled = false;
  ns->SetVariableValue(u"Text", Variant(u"quiet"));
  EXPECT_TRUE(channel->messages.empty());
  EXPECT_EQ(ns->GetVariable(u"Text")->GetAsString(), u"quiet");
}

TEST_F(NamespaceTest, AppendAddsNumbers) {
  auto ns = NewNamespace(u"Project", vtProject);
  Add(ns, u"N", u"5");
  // The default "5" was typed as an Integer, so a number is added: 5 + 3 = 8. "abc" cannot be
  // added to, and the failed append leaves it unchanged.
  ns->AppendToVariable(u"N", u"", Variant(3));
  EXPECT_EQ(ns->GetVariableValue(u"N").AsInteger(), 8);
  Add(ns, u"T", u"abc");
  EXPECT_THROW(ns->AppendToVariable(u"T", u"", Variant(3)), EVariantError);
  EXPECT_EQ(ns->GetVariableValue(u"T").AsString(), u"abc");
}

TEST_F(NamespaceTest, CopiesRehomeOrCloneTheVariables) {
  auto parent = NewNamespace(u"Project", vtProject);
  auto ns = NewNamespace(u"Local", vtLocal, parent);
  auto v = Add(ns, u"A", u"1");

  // ThreadSafeClone copies the variables, so changing the clone's A leaves v at 1 and v's
  // namespace link untouched.
  auto clone = ns->ThreadSafeClone();
  EXPECT_NE(clone->GetID(), ns->GetID());
  EXPECT_EQ(clone->GetName(), u"Local");
  EXPECT_EQ(clone->GetParentNamespace(), parent);
  clone->GetVariable(u"A")->SetAsString(u"changed");
  EXPECT_EQ(v->GetAsString(), u"1");
  EXPECT_EQ(std::dynamic_pointer_cast<TVariable>(v)->GetVariableNamespace(), ns);

  // Copy instead shares the variable objects and moves their namespace link to the copy, even
  // though ns still lists them.
  auto copy = ns->Copy();
  EXPECT_EQ(copy->GetVariable(u"A"), v);
  EXPECT_EQ(std::dynamic_pointer_cast<TVariable>(v)->GetVariableNamespace(), copy);

  auto target = NewNamespace(u"Other", vtProject);
  Add(target, u"Gone", u"x");
  // Assign takes over name, scope and variables, and drops what the target held before.
  target->Assign(ns);
  EXPECT_EQ(target->GetName(), u"Local");
  EXPECT_EQ(target->GetNameSpaceScope(), vtLocal);
  EXPECT_EQ(target->GetVariable(u"Gone"), nullptr);
  EXPECT_EQ(target->GetVariable(u"A"), v);
  // Assigning to itself must not clear the list before reading it.
  target->Assign(target);
  EXPECT_EQ(target->GetCount(), 1);
}

TEST_F(NamespaceTest, ParentChainsCannotLoop) {
  auto a = NewNamespace(u"A", vtProject);
  auto b = NewNamespace(u"B", vtLocal, a);
  EXPECT_THROW(a->SetParentNamespace(a), EAssertionFailed);
  EXPECT_THROW(a->SetParentNamespace(b), EAssertionFailed);  // b's chain holds a already
  EXPECT_EQ(a->GetParentNamespace(), nullptr);
  b->SetParentNamespace(nullptr);
  EXPECT_EQ(b->GetParentNamespace(), nullptr);
}

TEST_F(NamespaceTest, ExpanderUsesThisNamespaceAndItsProject) {
  auto project = std::make_shared<TFakeProject>();
  auto ns = NewNamespace(u"Project", vtProject);
  project->variables = ns;
  ns->SetProject(project);
  EXPECT_THROW(ns->SetProject(std::make_shared<TVariableNamespace>()), Exception);
  auto local = NewNamespace(u"Local", vtLocal, ns);
  EXPECT_EQ(local->GetProject(), project);

  IVariableNameSpacePtr seenNs;
  IInterfacePtr seenProject;
  // The expander is static and shared by the namespaces, and this one refers to local variables,
  // so it must be removed before the test ends.
  TVariableNamespace::SetExpressionExpander([&](bool useDefaults, const IVariableNameSpacePtr& n, const IInterfacePtr& p,
                                                const IVariableAntiRecursionPtr&, const String& value, bool) {
    seenNs = n;
    seenProject = p;
    return (useDefaults ? u"D:" : u"V:") + value;
  });
  auto v = Add(local, u"E", u"text");
  v->Reset();
  EXPECT_EQ(v->GetAsString(), u"V:text");
  // The namespace passed is the variable's own, Local, not the project's.
  EXPECT_EQ(seenNs, local);
  EXPECT_EQ(seenProject, project);
  // The prefix shows the first argument, so "D:" proves that useDefaults reached the expander.
  EXPECT_EQ(local->ExpandExpressionFunc()(true, nullptr, nullptr, u"x", true), u"D:x");
  TVariableNamespace::SetExpressionExpander(nullptr);
  v->Reset();
  EXPECT_EQ(v->GetAsString(), u"text");
  project->variables.reset();
}

TEST_F(NamespaceTest, PasswordsDecipherWithTheProjectAlgorithm) {
  auto project = std::make_shared<TFakeProject>();
  auto ns = NewNamespace(u"Project", vtProject);
  project->variables = ns;
  ns->SetProject(project);
  auto v = std::make_shared<TVariable>();
  // The owner alone is enough: the variable finds its namespace through the project's
  // GetVariables.
  v->CreateEx(project, String());  // as a reader does for a variable inside a project
  EXPECT_EQ(v->GetVariableNamespace(), ns);
  EXPECT_EQ(v->GetRootObject(), project);
  v->SetVariableType(btPassword);
  v->SetDefaultValue(u"pw");
  const String cipher = v->GetEncryptedValue();
  EXPECT_EQ(TCryptoUtils::DecryptString(TCryptoAlgorithm::AES256, cipher), u"pw");
  project->variables.reset();
}

TEST_F(NamespaceTest, SerializationChildrenAndRegistration) {
  EXPECT_EQ(TSerializationRegistry::FindClass(u"variables"), &TVariableNamespace::MetaClass());
  EXPECT_EQ(TSerializationRegistry::FindClassByClassName(u"TZBVariablesCollection"), &TVariableNamespace::MetaClass());
  auto ns = std::dynamic_pointer_cast<TVariableNamespace>(TCoreIoC::Resolve<IVariableNameSpace>());
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->GetName(), u"No name");
  EXPECT_EQ(ns->GetNameSpaceScope(), vtLocal);
  auto b = std::make_shared<TVariable>();
  b->SetName(u"b");
  auto a = std::make_shared<TVariable>();
  a->SetName(u"A");
  ns->AddChildObject(b);
  ns->AddChildObject(a);
  std::vector<String> names;
  ns->GetChildren([&](const ISerializablePtr& c) { names.push_back(std::dynamic_pointer_cast<IVariable>(c)->GetName()); });
  // Children come in name order, not in the order they were added.
  EXPECT_EQ(names, (std::vector<String>{u"A", u"b"}));
  // A new variable starts as vtProject; joining the namespace gives it the namespace's scope.
  EXPECT_EQ(a->GetVariableScope(), vtLocal);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// Several threads reading, writing and appending through one namespace chain while another
// resets it and takes copies: every update lands (run under the thread sanitizer to check the
// locking).
TEST_F(NamespaceTest, ConcurrentUseOfOneChain) {
  auto project = NewNamespace(u"Project", vtProject);
  auto local = NewNamespace(u"Local", vtLocal, project);
  auto channel = std::make_shared<TRecordingChannel>();
  channel->enabled = false;  // the recording channel itself is not thread-safe
  project->SetMessageChannel(channel);
  constexpr int kThreads = 4, kRounds = 200;
  for (int t = 0; t < kThreads; ++t) Add(project, u"T" + IntToStr(t), u"");
  Add(project, u"Shared", u"0");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to a variable of its own, so the final length counts its updates: 200
      // rounds of one "x" must give 200 characters. Shared is written by all of them and its final
      // value is not checked.
      const String name = u"T" + IntToStr(t);
      for (int i = 0; i < kRounds; ++i) {
        local->AppendToVariable(name, u"", Variant(u"x"));
        local->SetVariableValue(u"Shared", Variant(i));
        (void)local->GetVariableValue(u"Shared");
        (void)local->AllVariables(TVariableScopes());
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      (void)local->ThreadSafeClone();
      project->GetVariable(u"Shared")->Reset();
    }
  });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(project->GetVariable(u"T" + IntToStr(t))->GetAsString().size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// A String keeps its text before and after a reset, in every namespace and however it is added;
// only typed variables convert.
TEST_F(NamespaceTest, StringVariablesKeepTheirTextTypedOnesConvert) {
  auto project = NewNamespace(u"Project", vtProject);
  auto env = NewNamespace(u"Environment", vtEnvironment);
  auto app = NewNamespace(u"Application", vtSystem);
  // Texts that a conversion would alter, such as "007" to 7 or "1.50" to 1.5, so a lost text
  // shows.
  const String texts[] = {u"007", u"1.50", u"TRUE", u" 12 ", u"false"};
  int n = 0;
  for (const String& text : texts) {
    const String name = u"TASKELO_VT_KEEP" + IntToStr(n++);
    for (const auto& ns : {project, env}) {
      auto v = ns->AddVariable(name, String(), btString, String(), text, false, false, false, String(), String());
      EXPECT_EQ(v->GetAsString(), text) << ToUTF8(text);
      EXPECT_EQ(v->GetAsVariant().AsString(), text) << ToUTF8(text);
      // The reset goes through the default again, so it is checked apart from adding.
      v->Reset();
      EXPECT_EQ(v->GetAsString(), text) << ToUTF8(text);
      EXPECT_EQ(v->GetAsVariant().AsString(), text) << ToUTF8(text);
    }
    app->AddSystemVariable(name, String(), btString, text, String());
    EXPECT_EQ(app->GetVariable(name)->GetAsString(), text) << ToUTF8(text);
    ::unsetenv(ToUTF8(name).c_str());
  }
  EXPECT_EQ(Add(project, u"Typed", u"007")->GetAsVariant().VarType(), varInteger);  // a Variant converts
  EXPECT_EQ(Add(project, u"Int", u"007", btInteger)->GetAsString(), u"7");
  EXPECT_TRUE(Add(project, u"Bool", u"TRUE", btBoolean)->GetAsVariant().AsBoolean());
}

TEST_F(NamespaceTest, EnvironmentNamespaceWritesTheProcessEnvironment) {
  auto env = NewNamespace(u"Environment", vtEnvironment);
  auto v = env->AddVariable(u"TASKELO_VT_ENVNS", u"Environment", btString, u"", u"0042", false, false, false, u"", u"");
  ASSERT_NE(std::getenv("TASKELO_VT_ENVNS"), nullptr);
  EXPECT_STREQ(std::getenv("TASKELO_VT_ENVNS"), "0042");  // the text itself, not a typed number
  ::setenv("TASKELO_VT_ENVNS", "changed", 1);
  // The value given when adding was "0042", so "changed" can only come from the process
  // environment.
  EXPECT_EQ(env->GetVariableValue(u"TASKELO_VT_ENVNS").AsString(), u"changed");
  // Resetting also writes the default back over the outside change.
  v->Reset();  // no expansion; a String keeps its text, so "0042" returns as "0042"
  EXPECT_STREQ(std::getenv("TASKELO_VT_ENVNS"), "0042");
  ::unsetenv("TASKELO_VT_ENVNS");
}

}  // namespace
}  // namespace taskelo
