// What actions tell the editor, validation, cloning with breakpoints.
#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "core/foundation/metadata/class_info.h"

namespace taskelo {
namespace {

using namespace test_support;

// An action whose verdict the test chooses. The expectations inside Validate run during each
// validation and show that the validating state and the application instance are in place before
// the action is asked.
class TValidatedAction : public TTestSucceedAction {
 public:
  int Outcome = 0;  // 0 valid, 1 invalid, 2 raises
  bool Validate(const IZBActionValidationErrorPtr& error) override {
    EXPECT_TRUE(IsValidating());
    EXPECT_TRUE(GetAppInstance());
    if (Outcome == 1) error->AddError(u"Text", u"is required", nullptr);
    if (Outcome == 2) throw Exception(u"validation broke");
    return Outcome == 0;
  }
};

// Its action type is one for which failures cannot be ignored; everything else stays as in the
// ordinary test action.
class TNoIgnoreAction : public TTestSucceedAction {
 public:
  TZBActionType GetActionType() const override { return atRunActionListAction; }
};

TEST(ActionEditor, HiddenPropertiesDependOnCapabilities) {
  auto a = NewAction<TTestSucceedAction>();
  TStringList hidden;
  a->GetHiddenProperties(hidden);
  EXPECT_EQ(hidden.IndexOf(u"IgnoreFailure"), -1);
  EXPECT_GE(hidden.IndexOf(u"ImpersonatePassword"), 0);
  EXPECT_EQ(hidden[0], u"ActionTypeID");
  EXPECT_EQ(hidden[hidden.Count() - 1], u"Password");
  auto b = std::make_shared<TNoIgnoreAction>();
  // The setter accepts the call, but the property still reads false for this type, and the editor
  // hides it as well.
  b->SetIgnoreFailure(true);
  EXPECT_FALSE(b->GetIgnoreFailure());
  TStringList hidden2;
  b->GetHiddenProperties(hidden2);
  EXPECT_GE(hidden2.IndexOf(u"IgnoreFailure"), 0);
}

TEST(ActionEditor, LayoutHelpAndLists) {
  auto a = NewAction<TTestSucceedAction>();
  TStringList alias;
  // Shows that the list is emptied before it is filled, so that a caller may reuse one.
  alias.Add(u"stale");
  a->GetPropertyAlias(alias);
  EXPECT_EQ(alias[0], u"[Behaviour]");
  EXPECT_EQ(alias[alias.Count() - 1], u"[Test Succeed]");
  EXPECT_EQ(alias.IndexOf(u"stale"), -1);
  EXPECT_GE(alias.IndexOf(u"SuppressStatusMessages=Suppress Log Messages"), 0);
  TStringList help;
  a->GetPropertyHelp(help);
  // An exact count: a new help entry for the base action changes it, and the position checked
  // below depends on the order.
  EXPECT_EQ(help.Count(), 15);
  EXPECT_EQ(help[2], u"Enabled=Enables/Disables the Action");
  TStringList ro, ns;
  a->GetReadOnlyProperties(ro);
  a->GetNonSearchProperties(ns);
  // Text ends each line with a line break, the last one included.
  EXPECT_EQ(ro.Text(), u"ActionPackage\r\n");
  EXPECT_EQ(ns.Count(), 4);
  EXPECT_EQ(a->GetDefaultPropertyName(), u"Description");
  EXPECT_EQ(a->GetHelpTopicID(), -1);
}

TEST(ActionEditor, CodeCompletionHidesScriptsAndEditorState) {
  auto a = NewAction<TTestSucceedAction>();
  const TMetaClass& cls = a->GetMetaClass();
  // FindProperty's result is dereferenced at once, so each name used here must be a property that
  // exists.
  EXPECT_FALSE(a->ShowInCodeComplete(*cls.FindProperty(u"Condition")));
  EXPECT_FALSE(a->ShowInCodeComplete(*cls.FindProperty(u"Enabled")));
  EXPECT_FALSE(a->ShowInCodeComplete(*cls.FindProperty(u"NodeCollapsed")));
  EXPECT_TRUE(a->ShowInCodeComplete(*cls.FindProperty(u"Description")));
}

TEST(ActionEditor, ValidationKeepsOnlyFailingEntries) {
  auto parent = std::make_shared<TValidatedAction>();
  auto good = std::make_shared<TValidatedAction>();
  auto bad = std::make_shared<TValidatedAction>();
  auto broken = std::make_shared<TValidatedAction>();
  auto disabled = std::make_shared<TValidatedAction>();
  // The order of attachment decides the order of the entries: bad comes before broken.
  for (auto& c : {good, bad, broken, disabled}) c->SetParent(parent);
  bad->Outcome = 1;
  broken->Outcome = 2;
  disabled->Outcome = 1;
  disabled->SetEnabled(false);
  auto list = std::make_shared<TZBActionValidateErrorList>();
  auto instance = std::make_shared<TTestActionContext>();
  // The last argument extends the validation to the children. The parent itself passes, yet the
  // call returns false because two children fail. The disabled child would fail as well but is
  // left out.
  EXPECT_FALSE(parent->InternalValidate(instance, list, true));
  ASSERT_EQ(list->GetErrorCount(), 2);
  EXPECT_EQ(list->GetValidationErrors(0)->GetErrors().Text(), u"Text=is required\r\n");
  // An exception does not stop the validation; it becomes an entry whose property name is empty,
  // hence the leading "=".
  EXPECT_EQ(list->GetValidationErrors(1)->GetErrors().Text(), u"=validation broke\r\n");
  // The state that Validate relies on is taken away again afterwards, even though a child raised.
  EXPECT_FALSE(parent->IsValidating());
  EXPECT_EQ(parent->GetAppInstance(), nullptr);
  auto alone = std::make_shared<TZBActionValidateErrorList>();
  EXPECT_TRUE(good->InternalValidate(instance, alone, false));
  EXPECT_EQ(alone->GetErrorCount(), 0);
}

// Counts how often its description is asked for, and can hand its validation entry to the test,
// which then holds it beyond the call.
class TDescribedAction : public TValidatedAction {
 public:
  // Mutable because the counting happens in a const method.
  mutable int Described = 0;
  IZBActionValidationErrorPtr* Keep = nullptr;  // where Validate keeps its entry, if anywhere
  String GetFormattedDescription() const override {
    ++Described;
    return u"Described";
  }
  bool Validate(const IZBActionValidationErrorPtr& error) override {
    if (Keep) *Keep = error;
    return TValidatedAction::Validate(error);
  }
};

TEST(ActionEditor, ValidationAsksOnlyActionsWithAProblemForTheirDescription) {
  auto parent = std::make_shared<TDescribedAction>();
  auto good = std::make_shared<TDescribedAction>();
  auto bad = std::make_shared<TDescribedAction>();
  good->SetParent(parent);
  bad->SetParent(parent);
  bad->Outcome = 1;
  IZBActionValidationErrorPtr kept;
  parent->Keep = &kept;  // passes, but holds on to its entry
  // Attaching the children may already have asked for descriptions, so counting starts here.
  for (auto& a : {parent, good, bad}) a->Described = 0;
  auto list = std::make_shared<TZBActionValidateErrorList>();
  list->SetActionList(u"{L}", u"Main");
  EXPECT_FALSE(parent->InternalValidate(std::make_shared<TTestActionContext>(), list, true));
  // A failing child gives the parent no entry of its own, so its description is not needed either.
  EXPECT_EQ(parent->Described, 0);
  EXPECT_EQ(good->Described, 0);
  ASSERT_EQ(list->GetErrorCount(), 1);
  const auto entry = list->GetValidationErrors(0);
  EXPECT_EQ(entry->GetActionDesc(), u"Described");
  // The entry carries the action's ID and description as well as the name and ID of the list set
  // before the validation.
  EXPECT_EQ(entry->GetActionID(), bad->GetObjectID());
  EXPECT_EQ(entry->GetActionListName(), u"Main");
  EXPECT_EQ(entry->GetActionListID(), u"{L}");
  // An entry held elsewhere is never handed to the next action.
  ASSERT_TRUE(kept);
  EXPECT_NE(kept, entry);
  // The kept entry must stay empty: had bad been given the same object, its "is required" line
  // would show up here.
  EXPECT_EQ(kept->GetErrors().Count(), 0);
}

// A list of another kind: it hands out the entries of a list of the usual kind that it wraps.
class TForwardingErrorList : public TInterfacedObject, public virtual IZBActionValidateErrorList {
 public:
  // The wrapper is not derived from this class, so a cast to it fails and validation can work only
  // through the interface.
  std::shared_ptr<TZBActionValidateErrorList> Inner = std::make_shared<TZBActionValidateErrorList>();
  int GetErrorCount() override { return Inner->GetErrorCount(); }
  void Clear() override { Inner->Clear(); }
  void SetActionList(const String& id, const String& name) override { Inner->SetActionList(id, name); }
  IZBActionValidationErrorPtr AddActionValidationError(const IZBValidatableActionPtr& action) override {
    return Inner->AddActionValidationError(action);
  }
  void Remove(const IZBActionValidationErrorPtr& error) override { Inner->Remove(error); }
  IZBActionValidationErrorPtr GetValidationErrors(int index) override { return Inner->GetValidationErrors(index); }
};

// Adds a line first and then lets the base class decide. With Outcome 0 the line must vanish along
// with its entry; with Outcome 2 it stays, and the exception's text follows it.
class TWarningAction : public TValidatedAction {
 public:
  bool Validate(const IZBActionValidationErrorPtr& error) override {
    error->AddError(u"Note", u"passes anyway", nullptr);  // a line, yet no problem
    return TValidatedAction::Validate(error);
  }
};

// What a validation reports: one line per entry, in order.
std::vector<String> Report(IZBActionValidateErrorList& list) {
  std::vector<String> out;
  for (int i = 0; i < list.GetErrorCount(); ++i) {
    auto e = list.GetValidationErrors(i);
    out.push_back(e->GetActionListName() + u"|" + e->GetActionID() + u"|" + e->GetErrors().Text());
  }
  return out;
}

TEST(ActionEditor, ValidationReportsTheSameForEveryKindOfList) {
  auto root = std::make_shared<TValidatedAction>();
  std::vector<std::shared_ptr<TValidatedAction>> kids{
      std::make_shared<TValidatedAction>(), std::make_shared<TWarningAction>(), std::make_shared<TValidatedAction>(),
      std::make_shared<TWarningAction>(),   std::make_shared<TValidatedAction>(), std::make_shared<TValidatedAction>()};
  for (auto& k : kids) k->SetParent(root);
  kids[2]->Outcome = 1;  // after a passing action that wrote a line
  kids[3]->Outcome = 2;  // raises after writing a line
  kids[5]->Outcome = 1;
  auto id = [&](int i) { return kids[static_cast<std::size_t>(i)]->GetObjectID(); };
  // Each run yields three entries, for children 2, 3 and 5. Child 1 writes its note but passes, so
  // nothing of it may appear, either as an entry or as a stray line in that of child 2.
  const std::vector<String> expected{
      u"First|" + id(2) + u"|Text=is required\r\n", u"First|" + id(3) + u"|Note=passes anyway\r\n=validation broke\r\n",
      u"First|" + id(5) + u"|Text=is required\r\n", u"Second|" + id(2) + u"|Text=is required\r\n",
      u"Second|" + id(3) + u"|Note=passes anyway\r\n=validation broke\r\n", u"Second|" + id(5) + u"|Text=is required\r\n"};
  auto own = std::make_shared<TZBActionValidateErrorList>();
  auto other = std::make_shared<TForwardingErrorList>();
  // The same tree is validated four times, twice per list, so a validation must leave nothing
  // behind in the actions that changes the next result.
  for (const std::shared_ptr<IZBActionValidateErrorList>& list :
       {std::static_pointer_cast<IZBActionValidateErrorList>(own),
        std::static_pointer_cast<IZBActionValidateErrorList>(other)}) {
    auto instance = std::make_shared<TTestActionContext>();
    list->SetActionList(u"{1}", u"First");
    EXPECT_FALSE(root->InternalValidate(instance, list, true));
    list->SetActionList(u"{2}", u"Second");  // the next list's entries carry its name
    // Nothing is cleared in between: the new entries are added after the first three, which keep
    // the name "First".
    EXPECT_FALSE(root->InternalValidate(instance, list, true));
    EXPECT_EQ(Report(*list), expected);
  }
}

// The least a breakpoint needs for cloning tests: it stores the action ID, condition and pass
// count, while the other setters do nothing.
class TTestBreakPoint : public TInterfacedObject, public virtual IActionBreakPoint {
 public:
  String ActionID, Condition = u"breakpoint";
  int PassCount = 0;
  String GetActionID() const override { return ActionID; }
  void SetActionID(const String& v) override { ActionID = v; }
  bool GetEnabled() const override { return true; }
  void SetEnabled(bool) override {}
  String GetCondition() const override { return Condition; }
  void SetCondition(const String& v) override { Condition = v; }
  String GetConditionLang() const override { return u"JavaScript"; }
  void SetConditionLang(const String&) override {}
  int GetPassCount() const override { return PassCount; }
  void SetPassCount(int v) override { PassCount = v; }
  void Reset() override {}
  // The copy constructor takes over all fields, the action ID and pass count among them.
  IActionBreakPointPtr Clone() const override { return std::make_shared<TTestBreakPoint>(*this); }
  bool Evaluate(const IZBActionPtr&) override { return true; }
};

TEST(ActionEditor, CloningCopiesBreakPointsOfTheSubtree) {
  RegisterTestActions();
  // Actions create breakpoints through this factory, which is shared by the whole program, so the
  // test has to take it out again at the end.
  SetActionBreakPointFactory([] { return std::make_shared<TTestBreakPoint>(); });
  auto a = NewAction<TTestSucceedAction>(u"A");
  auto child = AddChild(a, NewAction<TTestSucceedAction>(u"C"));
  a->CreateBreakPoint();
  child->CreateBreakPoint();
  EXPECT_EQ(a->GetBreakPoint()->GetActionID(), u"A");
  child->GetBreakPoint()->SetPassCount(3);
  IZBActionPtr copy = a->CloneAction(true, nullptr, false);
  ASSERT_TRUE(copy->GetBreakPoint());
  // The copy must own a breakpoint of its own; a shared one would let changes to the copy reach
  // the original.
  EXPECT_NE(copy->GetBreakPoint(), a->GetBreakPoint());
  ASSERT_EQ(copy->GetChildActionCount(), 1);
  ASSERT_TRUE(copy->GetChildAction(0)->GetBreakPoint());
  // The child's pass count of 3 shows that its breakpoint was copied with its settings, not
  // created afresh, which would give 0.
  EXPECT_EQ(copy->GetChildAction(0)->GetBreakPoint()->GetPassCount(), 3);
  // Cloned with these arguments, the copy keeps the object ID of its original.
  EXPECT_EQ(copy->GetObjectID(), u"A");
  a->ClearBreakPoint();
  EXPECT_EQ(a->GetBreakPoint(), nullptr);
  // Without a factory CreateBreakPoint leaves the action with none, as the last check shows.
  SetActionBreakPointFactory(nullptr);
  a->CreateBreakPoint();
  EXPECT_EQ(a->GetBreakPoint(), nullptr);
}

TEST(ActionEditor, AsyncBansFollowTheTree) {
  // Refuses to run under an async action and is otherwise an ordinary test action.
  class TBanned : public TTestSucceedAction {
   public:
    bool CanRunUnderAsync() const override { return false; }
  };
  auto async = NewAction<TTestSucceedAction>();
  async->SetActionType(atAsyncAction);
  auto inside = AddChild(async, NewAction<TTestSucceedAction>());
  auto group = NewAction<TTestSucceedAction>();
  auto banned = std::make_shared<TBanned>();
  banned->SetParent(group);
  EXPECT_TRUE(inside->IsUnderAsync());
  EXPECT_TRUE(group->IsActionOrKidsBannedUnderAsync());
  // The group itself could run there, but the move would bring its banned child under the async
  // action. The opposite move is fine, as neither side forbids it.
  EXPECT_FALSE(group->CanMoveTo(inside));
  EXPECT_TRUE(inside->CanMoveTo(group));
}

}  // namespace
}  // namespace taskelo
