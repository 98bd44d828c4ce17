// Scenarios of the built-in flow actions run through the real target runner: a tree of real
// actions in, the actions started, the result, statuses and log lines out.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/actions/action_script.h"
#include "core/actions/action_service.h"
#include "core/builtin/comment_action.h"
#include "core/builtin/group_action.h"
#include "core/builtin/if_then_action.h"
#include "core/builtin/loop_actions.h"
#include "core/builtin/switch_case_actions.h"
#include "core/builtin/try_except_finally_actions.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/init/core_init.h"
#include "core/serialization/serialization_registry.h"
#include "core/variables/variables_interfaces.h"
#include "support/engine/engine_test_support.h"
#include "support/engine/scenario_fixture.h"

namespace taskelo {
namespace {

using namespace test_support;

// Tree text as the engine's test support reads it, with the real flow actions:
//   S F Cm G If Else IfPF Try Try1 Try2 Catch Finally End Raise Exit Stop StopOk Delay
class TFlowTreeParser {
 public:
  explicit TFlowTreeParser(const String& text) : FText(text) {}
  // Reads items until the end of the text or a closing brace, which it leaves in place for the
  // caller to consume. Each item becomes a child of the parent given, and a brace after it starts
  // the same work one level deeper.
  void ParseInto(const IZBActionPtr& parent) {
    for (;;) {
      while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
      if (FPos >= FText.size() || FText[FPos] == u'}') return;
      std::size_t start = FPos;
      while (FPos < FText.size() && FText[FPos] != u' ' && FText[FPos] != u'{' && FText[FPos] != u'}') ++FPos;
      // "Try:t" gives the kind Try and the name t; an item without a colon is a kind alone.
      String item = FText.substr(start, FPos - start), kind = item, name;
      if (auto colon = item.find(u':'); colon != String::npos) {
        kind = item.substr(0, colon);
        name = item.substr(colon + 1);
      }
      // The counter runs over the whole tree but moves only for unnamed items: in "If:i ExitLoop
      // Case" the last two become ExitLoop1 and Case2.
      if (name.empty()) name = kind + IntToStr(++FCount);
      IZBActionPtr a = Make(kind);
      // The name is set as both ID and description, so the tests can use it to find the action, to
      // read the start order and to match the log lines that begin with it.
      a->SetObjectID(name);
      a->SetDescription(name);
      // The action is linked to its parent before its own children are read, so the tree grows
      // from the root down.
      a->SetParent(parent);
      while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
      if (FPos < FText.size() && FText[FPos] == u'{') {
        ++FPos;
        ParseInto(a);
        while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
        // Without this, a tree with a forgotten brace would still build, and the scenario would
        // test another shape than the one written.
        if (FPos >= FText.size() || FText[FPos] != u'}') throw Exception(u"Tree text: missing '}'");
        ++FPos;
      }
    }
  }

 private:
  static IZBActionPtr Make(const String& kind) {
    // The map holds factories, not actions, because each item in a tree needs an object of its
    // own. It is built on the first call and shared by all parsers.
    static const std::map<String, std::function<IZBActionPtr()>> kinds = {
        {u"S", [] { return std::make_shared<TTestSucceedAction>(); }},
        {u"F", [] { return std::make_shared<TTestFailAction>(); }},
        {u"Cm", [] { return std::make_shared<TCommentAction>(); }},
        {u"G", [] { return std::make_shared<TGroupAction>(); }},
        {u"If", [] { return std::make_shared<TZBIfThenAction>(); }},
        {u"Else", [] { return std::make_shared<TZBElseAction>(); }},
        {u"IfPF", [] { return std::make_shared<TZBIfPrevFailedAction>(); }},
        {u"Try", [] { return std::make_shared<TZBTryAction>(); }},
        {u"Try1",
         [] {
           auto a = std::make_shared<TZBTryAction>();
           // One retry means up to two attempts in all, as the first attempt does not count as a
           // retry.
           a->SetMaxRetryAttempts(1);
           return a;
         }},
        {u"Try2",
         [] {
           auto a = std::make_shared<TZBTryAction>();
           a->SetMaxRetryAttempts(2);
           return a;
         }},
        {u"Catch", [] { return std::make_shared<TZBExceptAction>(); }},
        {u"Finally", [] { return std::make_shared<TZBFinallyAction>(); }},
        {u"End", [] { return std::make_shared<TZBEndBlockAction>(); }},
        {u"Raise", [] { return std::make_shared<TZBRaiseExceptionAction>(); }},
        {u"Exit", [] { return std::make_shared<TZBExitActionListAction>(); }},
        {u"Stop", [] { return std::make_shared<TZBStopBuildAction>(); }},
        {u"StopOk",
         [] {
           auto a = std::make_shared<TZBStopBuildAction>();
           // StopOk differs from Stop in this result alone: the run ends early but counts as
           // successful.
           a->SetBuildResult(true);
           return a;
         }},
        {u"Delay", [] { return std::make_shared<TZBDelayAction>(); }},
        {u"While", [] { return std::make_shared<TWhileAction>(); }},
        {u"For", [] { return std::make_shared<TZBForLoop>(); }},
        {u"ExitLoop", [] { return std::make_shared<TExitLoopAction>(); }},
        {u"Switch", [] { return std::make_shared<TZBSwitchAction>(); }},
        {u"Case", [] { return std::make_shared<TZBCaseAction>(); }},
    };
    auto it = kinds.find(kind);
    // A misspelt kind stops the test here rather than leaving a tree with one action fewer.
    if (it == kinds.end()) throw Exception(u"Tree text: unknown kind " + kind);
    return it->second();
  }
  // A reference, so the text must outlive the parser. A parser built from a literal would refer to
  // a temporary String that is gone after that statement.
  const String& FText;
  std::size_t FPos = 0;
  int FCount = 0;
};

// Builds the tree under the target's own root action. The parser lives only for this one
// statement, while the text it refers to belongs to the caller.
std::shared_ptr<TTestTarget> BuildFlowTarget(const String& tree) {
  auto target = std::make_shared<TTestTarget>();
  TFlowTreeParser(tree).ParseInto(target->Root);
  return target;
}

class FlowTest : public TScenarioTest {
 protected:
  // Gives null when no action has the name or when it is of another type. Most tests use the
  // result at once, so the name and the type must match the tree text they wrote.
  template <typename T>
  std::shared_ptr<T> Get(const std::shared_ptr<TTestTarget>& target, const String& name) {
    return std::dynamic_pointer_cast<T>(target->Find(name));
  }
};

// --- tree scenarios ---

class FlowTreeTest : public FlowTest, public ::testing::WithParamInterface<TTreeCase> {};

// Compares the result of the run and the names in the order in which the actions started. An
// action missing from the expected text must not have started at all, which is how skipped
// children and an ended list are told apart from actions that ran.
TEST_P(FlowTreeTest, RunsAsExpected) {
  const TTreeCase& c = GetParam();
  auto target = BuildFlowTarget(c.Tree);
  EXPECT_EQ(Run(target), c.Result);
  EXPECT_EQ(ToUTF8(Started()), ToUTF8(c.Started));
}

// An action that is passed over does not appear in the start order, such as a comment or an unused
// Catch. An Else after a true If does start, without its children. Try2 attempts its block three
// times before the Catch: "t a t a t a c h e". A stop or an exit that leaves a Try still runs its
// Finally and End, "t s f cl e", and nothing after them. An If with no values set compares two
// empty texts and is true.
const TTreeCase kTreeCases[] = {
    {u"CommentIsPassedOver", u"S:a Cm:c S:b", u"a b", true},
    {u"GroupRunsItsChildren", u"G:g { S:a S:b } S:c", u"g a b c", true},
    {u"FailureInGroupEndsTheList", u"G:g { F:a S:b } S:c", u"g a", false},
    {u"TryCatchEnd", u"Try:t { F:a S:x } Catch:c { S:h } End:e S:z", u"t a c h e z", true},
    {u"TrySucceedsCatchPassedOver", u"Try:t { S:a } Catch:c { S:h } End:e S:z", u"t a c e z", true},
    {u"TryFinallyEndFailsOutward", u"Try:t { F:a } Finally:f { S:cl } End:e S:z", u"t a f cl e", false},
    {u"TryCatchFinallyEnd", u"Try:t { F:a } Catch:c { S:h } Finally:f { S:cl } End:e S:z",
     u"t a c h f cl e z", true},
    {u"RaiseIsCaught", u"Try:t { Raise:r S:x } Catch:c { S:h } End:e S:z", u"t r c h e z", true},
    {u"RetriesEndAfterMaxAttempts", u"Try2:t { F:a } Catch:c { S:h } End:e", u"t a t a t a c h e", true},
    {u"TryCommentCatch", u"Try:t { F:a } Cm:k Catch:c { S:h } End:e S:z", u"t a c h e z", true},
    {u"StopRunFailsTheRun", u"G:g { Stop:s S:x } S:z", u"g s", false},
    {u"SuccessfulStopRunSucceeds", u"G:g { StopOk:s S:x } S:z", u"g s", true},
    {u"SuccessfulStopInsideTry", u"Try:t { StopOk:s S:x } Finally:f { S:cl } End:e S:z", u"t s f cl e", true},
    {u"StopThroughFinallyFails", u"Try:t { Stop:s S:x } Finally:f { S:cl } End:e S:z", u"t s f cl e", false},
    {u"ExitActionListFromGroup", u"G:g { Exit:x { S:never } S:y } S:z", u"g x", true},
    {u"ExitActionListThroughFinally", u"Try:t { G:g { Exit:x S:n } } Finally:f { S:cl } End:e S:z",
     u"t g x f cl e", true},
    {u"IfTrueRunsChildrenElseSkipped", u"If:i { S:a } Else:l { S:b } S:z", u"i a l z", true},
    {u"IfPrevFailedAfterIgnoredFailure", u"F:f IfPF:p { S:a }", u"f", false},
    {u"IfPrevFailedAfterSuccess", u"S:s Cm:c IfPF:p { S:a } S:z", u"s p z", true},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, FlowTreeTest, ::testing::ValuesIn(kTreeCases), TreeCaseName);

// --- If with each operator ---

struct TIfCase {
  const char16_t* Left;
  TZBIfOperator Op;
  const char16_t* Right;
  bool Expected;
  const char16_t* TermLine;  // the logged term line, or null
};
// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case;
// without it the parameter would be shown as raw bytes.
void PrintTo(const TIfCase& c, std::ostream* os) {
  *os << ToUTF8(c.Left) << " " << ToUTF8(TZBIfThenAction::GetOperatorString(c.Op)) << " " << ToUTF8(c.Right);
}

class IfOperatorTest : public FlowTest, public ::testing::WithParamInterface<TIfCase> {};

// Both actions start in either case; what the comparison decides is whose children run. A false If
// does not fail the run but ends as bsCompletedSkipped, and that outcome sends the Else into its
// children.
TEST_P(IfOperatorTest, DecidesAndElseFollows) {
  const TIfCase& c = GetParam();
  auto target = BuildFlowTarget(u"If:i { S:a } Else:l { S:b }");
  auto i = Get<TZBIfThenAction>(target, u"i");
  i->SetValue1(c.Left);
  i->SetIfOperator(c.Op);
  i->SetValue2(c.Right);
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(Started()), c.Expected ? "i a l" : "i l b");
  EXPECT_EQ(i->GetActionStatus(), c.Expected ? bsCompleted : bsCompletedSkipped);
  if (c.TermLine) {
    EXPECT_TRUE(Logged(Information, String(u"i:      ") + c.TermLine)) << ToUTF8(c.TermLine);
  }
}

// Two integers are compared as numbers, so 10 < 9 is false although it would be true as text. Then
// come floating point (1.5 = 1.50), boolean and, for the rest, string comparison, where case is
// ignored. The substring operators look for the left value in the right one, respect case and do
// not accept an empty left value. The CSV operators ignore case but do not trim, so "a, b, c" has
// no member "b". The starts and ends operators have the whole text on the left.
const TIfCase kIfCases[] = {
    {u"", coEqual, u"", true, u" =   [string comparison evaluates true]"},
    {u"10", coLessThan, u"9", false, u"10 < 9  [integer comparison evaluates false]"},
    {u"1.5", coEqual, u"1.50", true, u"1.5 = 1.50  [floating point comparison evaluates true]"},
    {u"true", coEqual, u"TRUE", true, u"true = TRUE  [boolean comparison evaluates true]"},
    {u"abc", coEqual, u"ABC", true, u"abc = ABC  [string comparison evaluates true]"},
    {u"9223372036854775807", coGreaterThan, u"1", true, nullptr},
    {u"1e3", coEqual, u"1000", true, u"1e3 = 1000  [floating point comparison evaluates true]"},
    {u"a", coNotEqual, u"b", true, nullptr},
    {u"2", coLessThanOrEqual, u"2", true, nullptr},
    {u"3", coGreaterThanOrEqual, u"4", false, nullptr},
    {u"Hello World", coRegExpMatch, u"^hello", true, u"\"Hello World\" matches Regular Expression \"^hello\""},
    {u"Hello", coNotRegExpMatch, u"^x", true, nullptr},
    {u"ell", coIsSubstring, u"Hello", true, nullptr},
    {u"ELL", coIsSubstring, u"Hello", false, nullptr},
    {u"", coIsSubstring, u"Hello", false, nullptr},
    {u"x", coNotSubstring, u"Hello", true, nullptr},
    {u"b", coIsCSVMember, u"a,b,c", true, nullptr},
    {u"b", coIsCSVMember, u"a, b, c", false, nullptr},
    {u"B", coIsCSVMember, u"a,b,c", true, nullptr},
    {u"z", coNotCSVMember, u"a,b,c", true, nullptr},
    {u"Hello", coStartsWith, u"he", true, nullptr},
    {u"Hello", coNotStartsWith, u"he", false, nullptr},
    {u"Hello", coEndsWith, u"LO", true, nullptr},
    {u"Hello", coNotEndsWith, u"x", true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Operators, IfOperatorTest, ::testing::ValuesIn(kIfCases));

TEST_F(FlowTest, IfShowsLongValuesCutButComparesThemWhole) {
  auto target = BuildFlowTarget(u"If:i { S:a }");
  auto i = Get<TZBIfThenAction>(target, u"i");
  const String forty(40, u'x');
  i->SetValue1(forty);
  // The two values differ only in their fortieth character. The log shows the first 30 characters
  // of each, so the texts look equal there while the comparison is rightly false.
  i->SetValue2(forty.substr(0, 39) + u"y");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(Started()), "i");
  EXPECT_TRUE(Logged(Information, u"i:      " + String(30, u'x') + u"... = " + String(30, u'x') +
                                      u"...  [string comparison evaluates false]"));
}

// The first term is true and the second false, yet the children run in both passes, so terms are
// joined with "or" unless set otherwise. The flag changes only whether the second term is
// evaluated, which shows in whether its line is logged.
TEST_F(FlowTest, IfShortCircuitSkipsLaterTerms) {
  for (bool shortCircuit : {true, false}) {
    // Clears the lines of the pass before, so each check sees its own run alone.
    app_->Channel->Clear();
    auto target = BuildFlowTarget(u"If:i { S:a }");
    auto i = Get<TZBIfThenAction>(target, u"i");
    i->SetValue1(u"1");
    i->SetValue2(u"1");
    i->AddTerm(u"x", coEqual, u"y");
    i->FShortCircuitEvaluation = shortCircuit;
    EXPECT_TRUE(Run(target));
    EXPECT_EQ(ToUTF8(Started()), "i a");
    EXPECT_EQ(Logged(Information, u"i:      x = y  [string comparison evaluates false]"), !shortCircuit);
  }
}

TEST_F(FlowTest, IfWithInvalidPatternFails) {
  auto target = BuildFlowTarget(u"If:i { S:a }");
  auto i = Get<TZBIfThenAction>(target, u"i");
  i->SetValue1(u"x");
  i->SetIfOperator(coRegExpMatch);
  // An unclosed group is no valid regular expression. The If must fail with an error and not treat
  // the pattern as one that did not match.
  i->SetValue2(u"(");
  EXPECT_FALSE(Run(target));
  auto errors = app_->Channel->Lines(Error);
  ASSERT_FALSE(errors.empty());
  // Only the start is compared, because the rest of the line is the message of the regular
  // expression engine.
  EXPECT_EQ(ToUTF8(errors[0]).rfind("i: Error : Could not evaluate expression \"(\" : ", 0), 0u) << ToUTF8(errors[0]);
}

// Blanks around the text are ignored. A text that is not recognised gives coEqual and no error, as
// "IS IN" shows, so a misspelt operator turns into an equality test.
TEST_F(FlowTest, OperatorTextsReadBack) {
  EXPECT_EQ(TZBIfThenAction::GetOperatorFromString(u"  is in CSV "), coIsCSVMember);
  EXPECT_EQ(TZBIfThenAction::GetOperatorFromString(u"matches RegExp"), coRegExpMatch);
  EXPECT_EQ(TZBIfThenAction::GetOperatorFromString(u"does not match RegExp"), coNotRegExpMatch);
  EXPECT_EQ(TZBIfThenAction::GetOperatorFromString(u"IS IN"), coEqual);
}

TEST_F(FlowTest, ElseWithoutIfFails) {
  auto target = BuildFlowTarget(u"S:a Else:l { S:b }");
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"l: Error : Previous Sibling Action must be an \"If Then\" Action, or the Parent "
                            u"Action must be a Switch Action!"));
}

TEST_F(FlowTest, ElseLooksPastADisabledIf) {
  // The Else must follow i1, the nearest enabled If before it. Were the disabled i2 taken instead,
  // its two empty values would compare as true and b would not run.
  auto target = BuildFlowTarget(u"If:i1 If:i2 Else:l { S:b }");
  auto i1 = Get<TZBIfThenAction>(target, u"i1");
  i1->SetValue1(u"1");  // false: the Else runs its children
  target->Find(u"i2")->SetEnabled(false);
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(Started()), "i1 l b");
}

TEST_F(FlowTest, IfPrevFailedAfterIgnoredFailureRunsChildren) {
  auto target = BuildFlowTarget(u"F:f Cm:c IfPF:p { S:a } S:z");
  // Without this the failure of f ends the list before p is reached, as the tree case with the
  // same actions shows. The comment between them does not count as the previous action.
  target->Find(u"f")->SetIgnoreFailure(true);
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(Started()), "f p a z");
  EXPECT_TRUE(Logged(Success, u"p: Previous action failed, child actions will be run"));
}

// Having nothing before it is an error of the project, not the same as a previous action that
// succeeded, which would just skip the children.
TEST_F(FlowTest, IfPrevFailedAsFirstChildFails) {
  auto target = BuildFlowTarget(u"IfPF:p { S:a }");
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"p: Error : Action has no Previous Sibling!"));
}

// --- Try / Catch / Finally / End ---

TEST_F(FlowTest, TryRetriesLogTheirNumbers) {
  // Two retries make three attempts in all. The first attempt is no retry and logs no such line,
  // so the numbers start at 2.
  auto target = BuildFlowTarget(u"Try2:t { F:a } Catch:c End:e");
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(Logged(Information, u"t: Retrying Try block (try 2 of 3)..."));
  EXPECT_TRUE(Logged(Information, u"t: Retrying Try block (try 3 of 3)..."));
}

// Two blocks in a row fail and are caught, and both Catch actions write to the same variables. The
// errors are appended, one message per line, while the name of the failing action is replaced, so
// WHO ends as "b" and not "a".
TEST_F(FlowTest, CatchStoresAndAppendsErrors) {
  auto target = BuildFlowTarget(u"G:g { Try:t { F:a } Catch:c End:e Try:t2 { F:b } Catch:c2 End:e2 }");
  auto g = Get<TGroupAction>(target, u"g");
  // The variables belong to the group, which encloses both Catch actions, so they can be written
  // from there and read through the group after the run.
  g->GetVariableNameSpace()->AddVariable(u"ERRS", u"", btString, u"", u"", false, false, false, u"", u"");
  g->GetVariableNameSpace()->AddVariable(u"WHO", u"", btString, u"", u"", false, false, false, u"", u"");
  for (const char16_t* name : {u"c", u"c2"}) {
    auto c = Get<TZBExceptAction>(target, name);
    c->FErrorsVariableName = u"ERRS";
    c->FErrorActionVariableName = u"WHO";
    c->FAppendErrors = true;
  }
  EXPECT_TRUE(Run(target));
  const String errs = g->GetVariableAsString(u"ERRS");
  EXPECT_NE(ToUTF8(errs).find("Test action failed\r\n"), std::string::npos) << ToUTF8(errs);
  EXPECT_EQ(ToUTF8(g->GetVariableAsString(u"WHO")), "b");
}

struct TStructureCase {
  const char16_t* Tree;
  // The name of the action whose check is called, which is also set for the valid shapes.
  const char16_t* Failing;
  // Null means that the order is valid and the check must not throw.
  const char16_t* Message;
};
void PrintTo(const TStructureCase& c, std::ostream* os) { *os << ToUTF8(c.Tree); }
class StructureTest : public FlowTest, public ::testing::WithParamInterface<TStructureCase> {};

// Calls the structure check of one block action directly, without a run. Each kind checks its own
// neighbours, so the cases pick a Try, Catch, Finally or End in turn.
TEST_P(StructureTest, WrongOrderIsRefused) {
  const TStructureCase& c = GetParam();
  auto target = BuildFlowTarget(c.Tree);
  // A tree can name an action "off" to have it disabled before the check.
  if (auto d = target->Find(u"off")) d->SetEnabled(false);
  auto block = Get<TZBExceptionBlockAction>(target, c.Failing);
  if (!c.Message) {
    EXPECT_NO_THROW(block->CheckProjectStructure());
    return;
  }
  try {
    block->CheckProjectStructure();
    ADD_FAILURE() << "no structure error";
  } catch (const EProjectStructure& e) {
    EXPECT_EQ(ToUTF8(e.Message()), ToUTF8(c.Message));
  }
}

// The valid order is Try, then Catch or Finally or both in that order, then End. Comments between
// them are ignored, and a disabled Catch counts as absent, so the Try that has no other handler is
// refused.
const TStructureCase kStructureCases[] = {
    {u"Try:t Cm:k Catch:c End:e", u"t", nullptr},
    {u"Try:t Catch:c Finally:f End:e", u"t", nullptr},
    {u"Try:t Finally:f End:e", u"t", nullptr},
    {u"Try:t Catch:off End:e", u"t", u"Next Sibling Action not Catch or Finally"},
    {u"Try:t Finally:f Catch:c End:e", u"t", u"Catch Action must be before Finally Action"},
    {u"Try:t Catch:c S:x", u"t", u"No Matching End Action Found"},
    {u"S:x Catch:c End:e", u"c", u"Previous Sibling not Try Action"},
    {u"S:x Finally:f End:e", u"f", u"Previous Sibling not Try or Except Action"},
    {u"Try:t End:e", u"e", u"Previous Sibling not Catch or Finally Action"},
};
INSTANTIATE_TEST_SUITE_P(Shapes, StructureTest, ::testing::ValuesIn(kStructureCases));

// The message is expanded when the action runs, before its own failure is counted, so the error
// count reads 0.
TEST_F(FlowTest, RaiseLogsItsExpandedMessage) {
  auto target = BuildFlowTarget(u"Raise:r");
  Get<TZBRaiseExceptionAction>(target, u"r")->FExceptionMessage = u"Broken %ERRORCOUNT%";
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"r: Broken 0"));
}

TEST_F(FlowTest, StopRunLogsAtTheLevelOfItsResult) {
  // The first stop ends the run, so the second action does not start; its text is read from its
  // settings alone. The formatted description is built from the result and not from the
  // description given by the parser.
  auto target = BuildFlowTarget(u"Stop:s StopOk:o");
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"s: Run Stopped"));
  EXPECT_EQ(ToUTF8(Get<TZBStopBuildAction>(target, u"o")->GetFormattedDescription()), "Stop Run [Success]");
  EXPECT_EQ(ToUTF8(Get<TZBStopBuildAction>(target, u"s")->GetFormattedDescription()), "Stop Run [Failure]");
}

// --- Action Group ---

TEST_F(FlowTest, GroupVariablesShadowTheOuterOnes) {
  // X is defined at both levels with different values, and each If is named after the value it
  // must see. Both comparisons have to be true for a and b to start, so a lookup in the wrong
  // namespace leaves one of them out.
  auto target = BuildFlowTarget(u"G:g { If:inner { S:a } } If:outer { S:b }");
  target->Variables->AddVariable(u"X", u"", btString, u"", u"outer", false, false, false, u"", u"");
  Get<TGroupAction>(target, u"g")->GetVariableNameSpace()->AddVariable(u"X", u"", btString, u"", u"inner", false, false, false, u"", u"");
  for (const char16_t* name : {u"inner", u"outer"}) {
    auto i = Get<TZBIfThenAction>(target, name);
    i->SetValue1(u"%X%");
    i->SetValue2(name);
  }
  // Attaches the target's variables to the root, so that the lookup of the outer If can reach them
  // through its parent.
  target->Root->SetVariableNameSpace(target->Variables);
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(Started()), "g inner a outer b");
}

// The outer namespace of a group follows its parent: it is there while the group is in the tree
// and gone once the group is detached, so no lookup can reach variables of a tree it has left.
TEST_F(FlowTest, GroupWithoutParentSeesNoOuterVariables) {
  auto target = BuildFlowTarget(u"G:g");
  auto g = Get<TGroupAction>(target, u"g");
  EXPECT_NE(g->GetVariableNameSpace()->GetParentNamespace(), nullptr);
  g->SetParent(nullptr);
  EXPECT_EQ(g->GetVariableNameSpace()->GetParentNamespace(), nullptr);
}

// --- Comment and Delay ---

TEST_F(FlowTest, DelayWaitsInSlicesWithProgress) {
  // The wait is cut into slices of at most 100 ms, so 250 ms gives 100, 100 and 50. Progress is
  // the part already waited: 0, then 100/250 = 40, 200/250 = 80 and 100 at the end.
  auto target = BuildFlowTarget(u"Delay:d");
  auto d = Get<TZBDelayAction>(target, u"d");
  d->SetDelay(250);
  std::vector<std::uint32_t> slices;
  // Stands in for the real wait, so the test does not sleep. Returning false lets the delay go on
  // with the next slice; returning true ends it. The list is captured by reference and has to
  // outlive the run.
  d->SetSliceWait([&](TZBDelayAction&, std::uint32_t ms) {
    slices.push_back(ms);
    return false;
  });
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(slices, (std::vector<std::uint32_t>{100, 100, 50}));
  std::vector<int> progress;
  for (const auto& m : app_->Channel->Of<TCoreActionProgressMessage>()) progress.push_back(m.Progress);
  EXPECT_EQ(progress, (std::vector<int>{0, 40, 80, 100}));
  EXPECT_TRUE(Logged(Success, u"d: Delay expired, continuing run"));
}

TEST_F(FlowTest, DelayStopEndsTheWaitAsATerminate) {
  auto target = BuildFlowTarget(u"Delay:d S:z");
  auto d = Get<TZBDelayAction>(target, u"d");
  // A minute would hold up the test if the stop in the first slice did not end the wait.
  d->SetDelay(60000);
  d->SetSliceWait([](TZBDelayAction& a, std::uint32_t) {
    // The stop is signalled before the wait returns, as it would be when one arrives in the middle
    // of a slice. The delay then fails as terminated and does not log that it expired.
    a.StopSignalled();
    return true;
  });
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"d: Action Terminated by user"));
  EXPECT_TRUE(Logged(Error, u"d: Terminating..."));
  EXPECT_TRUE(Logged(Error, u"d: Stop signalled."));
}

// The largest unit that divides the time without a rest is used: 60000 is one minute and not 60
// seconds, while 1500 is no whole number of seconds and stays in milliseconds. Zero is shown as
// 0ms, and a count of one takes the singular.
TEST_F(FlowTest, DelayDescriptions) {
  const std::pair<std::uint32_t, const char*> cases[] = {{0, "Delay 0ms"},         {60000, "Delay 1 minute"},
                                                         {7200000, "Delay 2 hours"}, {1500, "Delay 1500ms"},
                                                         {1000, "Delay 1 second"},   {3000, "Delay 3 seconds"}};
  TZBDelayAction d;
  for (const auto& [ms, text] : cases) {
    d.SetDelay(ms);
    EXPECT_EQ(ToUTF8(d.GetFormattedDescription()), text);
  }
}

// No replacement wait is set, so this runs the delay as it is; with zero there is no slice to wait
// for, and the action still counts as successful.
TEST_F(FlowTest, DelayZeroSucceedsAtOnce) {
  auto target = BuildFlowTarget(u"Delay:d");
  Get<TZBDelayAction>(target, u"d")->SetDelay(0);
  EXPECT_TRUE(Run(target));
}

TEST_F(FlowTest, CommentNeverFailsAndHasNoScripts) {
  TCommentAction c;
  EXPECT_FALSE(c.GetCanHaveScripts());
  EXPECT_FALSE(c.GetCanIgnoreFailure());
  EXPECT_EQ(c.GetActionTextColor(), 8421376u);
}

// --- Loops ---

void AddVar(const std::shared_ptr<TTestTarget>& target, const String& name, const String& value,
            TVariableType type = btString) {
  // The value is passed as the default, which is also what the variable holds when the run starts.
  target->Variables->AddVariable(name, u"", type, u"", value, false, false, false, u"", u"");
}

// Sets up the For action of that name, which must exist, as the cast is not checked. An empty
// variable name gives a loop that counts without storing its value anywhere.
std::shared_ptr<TZBForLoop> ForLoop(const std::shared_ptr<TTestTarget>& target, const String& name, int from, int to,
                                    int step, const String& variable = u"I") {
  auto loop = std::dynamic_pointer_cast<TZBForLoop>(target->Find(name));
  loop->FFromValue = from;
  loop->FToValue = to;
  loop->FStepValue = step;
  loop->SetZBVariable(variable);
  return loop;
}

// Gives -1 for a missing action or one that does not count its executions, so a wrong name cannot
// pass for an action that ran zero times.
int Runs(const std::shared_ptr<TTestTarget>& target, const String& name) {
  auto a = std::dynamic_pointer_cast<TTestActionBase>(target->Find(name));
  return a ? a->Executions() : -1;
}

struct TForCase {
  int From, To, Step;
  int Runs;
  const char16_t* Values;  // the loop values, blank-separated
};
void PrintTo(const TForCase& c, std::ostream* os) { *os << c.From << ".." << c.To << " step " << c.Step; }
class ForLoopTest : public FlowTest, public ::testing::WithParamInterface<TForCase> {};

// Collects the loop variable as the child sees it in each pass, so the check covers the values and
// not just their number. A loop whose range is empty still ends as completed, and the action after
// it runs.
TEST_P(ForLoopTest, CountsFromStartToEnd) {
  const TForCase& c = GetParam();
  auto target = BuildFlowTarget(u"For:f { S:a } S:z");
  AddVar(target, u"I", u"0", btInteger);
  auto f = ForLoop(target, u"f", c.From, c.To, c.Step);
  String values;
  // The callback holds the local string by reference, which is valid because the run ends before
  // this test does.
  std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->OnExecute = [&](TTestActionBase& a) {
    values += (values.empty() ? u"" : u" ") + a.GetVariableAsString(u"I");
  };
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(Runs(target, u"a"), c.Runs);
  EXPECT_EQ(ToUTF8(values), ToUTF8(c.Values));
  EXPECT_EQ(Runs(target, u"z"), 1);
  EXPECT_EQ(f->GetActionStatus(), bsCompleted);
}

// The end value is included: 1 to 10 by 3 runs at 1, 4, 7 and 10, and stops as 13 is past the end.
// The sign of the step gives the direction, so 10 to 1 by +1 does not run at all. Equal bounds run
// once.
const TForCase kForCases[] = {
    {1, 10, 3, 4, u"1 4 7 10"},
    {10, 1, -1, 10, u"10 9 8 7 6 5 4 3 2 1"},
    {10, 1, 1, 0, u""},
    {5, 5, 1, 1, u"5"},
};
INSTANTIATE_TEST_SUITE_P(Ranges, ForLoopTest, ::testing::ValuesIn(kForCases));

// The end is the largest signed 64-bit number and the start is one less, so the loop runs twice.
// The next step would go beyond the range; wrapping to a negative number would keep the loop below
// its end for ever.
TEST_F(FlowTest, ForLoopEndsInsteadOfOverflowing) {
  auto target = BuildFlowTarget(u"For:f { S:a } S:z");
  AddVar(target, u"I", u"0", btString);
  AddVar(target, u"FROM", u"0");
  AddVar(target, u"TO", u"0");
  // The bounds come from variables because the numbers set by the helper are of type int and
  // cannot hold these values.
  target->Variables->SetVariableValue(u"FROM", Variant(String(u"9223372036854775806")));
  target->Variables->SetVariableValue(u"TO", Variant(String(u"9223372036854775807")));
  auto f = ForLoop(target, u"f", 0, 0, 1);
  f->FUseFromVariable = true;
  f->FFromVariable = u"FROM";
  f->FUseToVariable = true;
  f->FToVariable = u"TO";
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(Runs(target, u"a"), 2);
  EXPECT_EQ(Runs(target, u"z"), 1);
}

TEST_F(FlowTest, ForLoopToVariableLessOne) {
  auto target = BuildFlowTarget(u"For:f { S:a }");
  AddVar(target, u"N", u"5");
  auto f = ForLoop(target, u"f", 0, 0, 1, u"");
  f->FUseToVariable = true;
  f->FToVariable = u"N";
  // Turns a count into the last index of a loop that starts at zero: N is 5, the end becomes 4,
  // and 0 to 4 gives five runs.
  f->FSubtractOneFromVar = true;
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(Runs(target, u"a"), 5);
}

// A bound from an undefined variable is not read as zero. The loop fails while it is being set up,
// and the log names the variable.
TEST_F(FlowTest, ForLoopMissingVariableFails) {
  auto target = BuildFlowTarget(u"For:f { S:a }");
  auto f = ForLoop(target, u"f", 0, 0, 1, u"");
  f->FUseToVariable = true;
  f->FToVariable = u"MISSING";
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"f: The iterator could not be initialised."));
  EXPECT_TRUE(Logged(Error, u"f: Variable not defined : MISSING"));
}

TEST_F(FlowTest, ForLoopChildMovesTheLoopVariable) {
  auto target = BuildFlowTarget(u"For:f { S:a }");
  AddVar(target, u"I", u"0");
  ForLoop(target, u"f", 1, 10, 1);
  std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->OnExecute = [](TTestActionBase& a) {
    // The loop steps on from the value in the variable and not from a count of its own. The second
    // pass leaves 100 there, the next value is 101, which is past 10, and the loop ends after two
    // runs.
    if (a.Executions() == 2) a.SetVariable(u"I", Variant(String(u"100")));
  };
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(Runs(target, u"a"), 2);
}

TEST_F(FlowTest, ExitLoopFromANestedGroupEndsTheLoop) {
  auto target = BuildFlowTarget(u"For:f { S:a G:g { If:i { ExitLoop:x } } S:b } S:z");
  AddVar(target, u"I", u"0");
  ForLoop(target, u"f", 1, 5, 1);
  auto i = Get<TZBIfThenAction>(target, u"i");
  i->SetValue1(u"%I%");
  i->SetValue2(u"2");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(Runs(target, u"a"), 2);
  EXPECT_EQ(Runs(target, u"b"), 1);
  EXPECT_EQ(Runs(target, u"z"), 1);
  EXPECT_EQ(ToUTF8(target->Find(u"f")->GetStatusText()), "Completed x 2");
}

// A step of zero never moves past the end, so only the exit can finish this loop.
TEST_F(FlowTest, ForLoopWithStepZeroRunsUntilExitLoop) {
  auto target = BuildFlowTarget(u"For:f { S:a If:i { ExitLoop:x } } S:z");
  AddVar(target, u"I", u"0");
  AddVar(target, u"N", u"0");
  ForLoop(target, u"f", 7, 7, 0);
  std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->OnExecute = [](TTestActionBase& a) {
    // Stores the run count before the If in the same pass reads it, so the exit comes in pass 25
    // itself and not one pass later.
    a.SetVariable(u"N", Variant(IntToStr(a.Executions())));
  };
  auto i = Get<TZBIfThenAction>(target, u"i");
  i->SetValue1(u"%N%");
  i->SetValue2(u"25");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(Runs(target, u"a"), 25);
  EXPECT_EQ(Runs(target, u"z"), 1);
}

TEST_F(FlowTest, LoopWithoutChildrenStillIterates) {
  auto target = BuildFlowTarget(u"For:f S:z");
  AddVar(target, u"I", u"0");
  ForLoop(target, u"f", 1, 3, 1);
  EXPECT_TRUE(Run(target));
  // Three iterations and a fourth start that finds the end reached and finishes the loop.
  EXPECT_EQ(target->Find(u"f")->GetRunCount(), 4);
  EXPECT_EQ(app_->Channel->Lines(Information).size() > 0, true);
  int assigned = 0;
  // Each iteration logs one assignment of the loop variable; the last start, which ends the loop,
  // must log none.
  for (const auto& l : app_->Channel->Lines(Information))
    if (l.rfind(u"f: Variable I set to ", 0) == 0) ++assigned;
  EXPECT_EQ(assigned, 3);
}

// The second argument is the number of starts. When the first says that the loop is finished, the
// last start was the one that found the end, so 11 starts are shown as 10 completed. Large numbers
// take the short form with a slash, and without a known total the number stands alone.
TEST_F(FlowTest, IteratorStatusTexts) {
  EXPECT_EQ(ToUTF8(GetIteratorStatusText(false, 3, true, 10)), "Iteration 3 of 10");
  EXPECT_EQ(ToUTF8(GetIteratorStatusText(false, 12345, true, 20000)), "12345/20000");
  EXPECT_EQ(ToUTF8(GetIteratorStatusText(true, 11, true, 10)), "Completed x 10");
  EXPECT_EQ(ToUTF8(GetIteratorStatusText(false, 4, false, 0)), "Iteration 4");
}

// The condition is constantly true, so the exit in the third pass is what ends the loop. That pass
// counts as an iteration although it was cut short.
TEST_F(FlowTest, WhileRepeatsUntilExitLoop) {
  auto engines = TTestScriptEngines::Install();
  auto target = BuildFlowTarget(u"While:w { S:a If:i { ExitLoop:x } } S:z");
  AddVar(target, u"N", u"0");
  auto w = target->Find(u"w");
  w->GetCondition()->SetScriptLanguage(u"JavaScript");
  w->GetCondition()->SetScript(u"true");
  std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->OnExecute = [](TTestActionBase& a) {
    a.SetVariable(u"N", Variant(IntToStr(a.Executions())));
  };
  auto i = Get<TZBIfThenAction>(target, u"i");
  i->SetValue1(u"%N%");
  i->SetValue2(u"3");
  EXPECT_TRUE(Run(target));
  // The script engines are needed only while the target runs; they are removed before the checks,
  // which read state that is already stored.
  TTestScriptEngines::Uninstall();
  EXPECT_EQ(Runs(target, u"a"), 3);
  EXPECT_EQ(Runs(target, u"z"), 1);
  EXPECT_EQ(ToUTF8(w->GetStatusText()), "3 Iterations");
  EXPECT_EQ(ToUTF8(Get<TWhileAction>(target, u"w")->GetFormattedDescription()), "While Loop [ true ]");
}

// The loop events run with the action as a parameter and let go of it afterwards: a value kept
// in the action's own script would keep the whole project alive.
TEST_F(FlowTest, LoopEventsLetGoOfTheirAction) {
  auto engines = TTestScriptEngines::Install();
  auto target = BuildFlowTarget(u"For:f { S:a }");
  AddVar(target, u"I", u"0");
  auto f = ForLoop(target, u"f", 1, 2, 1);
  for (const char16_t* name : {u"OnFirstRun", u"OnAfterInitialisation", u"OnBeforeEachIteration",
                               u"OnAfterEachIteration"}) {
    f->GetScriptByName(name)->SetScriptLanguage(u"JavaScript");
    // The script does no more than name the parameter, so the action has to be supplied to it
    // during the event.
    f->GetScriptByName(name)->SetScript(u"Action;");
  }
  EXPECT_TRUE(Run(target));
  TTestScriptEngines::Uninstall();
  EXPECT_EQ(Runs(target, u"a"), 2);
  // After the run the parameter must still exist in each script but hold no value.
  for (const char16_t* name : {u"OnFirstRun", u"OnAfterInitialisation", u"OnBeforeEachIteration",
                               u"OnAfterEachIteration"})
    EXPECT_TRUE(f->GetScriptByName(name)->GetParams()->GetParamByName(u"Action")->GetValue().IsEmpty())
        << ToUTF8(name);
}

// The condition is false at the first check, so the loop is skipped without failing the run. The
// status is read before and after the text is asked for, because building the text must not change
// it.
TEST_F(FlowTest, WhileStatusTextLeavesTheStatusAlone) {
  auto engines = TTestScriptEngines::Install();
  auto target = BuildFlowTarget(u"While:w { S:a }");
  auto w = target->Find(u"w");
  w->GetCondition()->SetScriptLanguage(u"JavaScript");
  w->GetCondition()->SetScript(u"false");
  EXPECT_TRUE(Run(target));
  TTestScriptEngines::Uninstall();
  EXPECT_EQ(w->GetActionStatus(), bsSkipped);
  EXPECT_EQ(ToUTF8(w->GetStatusText()), "Skipped");
  EXPECT_EQ(w->GetActionStatus(), bsSkipped);
}

TEST_F(FlowTest, ExitLoopOutsideALoopFails) {
  // A group does not count as a loop, so the search through the parents finds nothing and the
  // action fails instead of ending the group.
  auto target = BuildFlowTarget(u"G:g { ExitLoop:x }");
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"x: No loop found.. the Exit Loop action must be inside a loop or iterator."));
}

// --- Switch and Case ---

struct TSwitchCase {
  // Also used as the name of the test, so it must be unique and made of letters and digits.
  const char16_t* Name;
  const char16_t* Value;
  const char16_t* Tree;      // children of the Switch s
  const char16_t* Started;
  bool Result;
};
void PrintTo(const TSwitchCase& c, std::ostream* os) { *os << ToUTF8(c.Name); }
class SwitchTest : public FlowTest, public ::testing::WithParamInterface<TSwitchCase> {};

// The Case values are tied to the names: c1 is "ABC", c2 is "abc" and c3 the pattern "^a.c$". A
// tree picks its cases by using those names, and a name it leaves out is passed over.
TEST_P(SwitchTest, RunsTheFirstMatchingCase) {
  const TSwitchCase& c = GetParam();
  auto target = BuildFlowTarget(u"Switch:s { " + String(c.Tree) + u" } S:z");
  Get<TZBSwitchAction>(target, u"s")->FSwitchValue = c.Value;
  for (const char16_t* name : {u"c1", u"c2", u"c3"})
    if (auto cs = Get<TZBCaseAction>(target, name)) {
      // One side is made a String because comparing two character pointers would compare their
      // addresses and not the text.
      cs->FCaseValue = name == String(u"c1") ? u"ABC" : (name == String(u"c2") ? u"abc" : u"^a.c$");
      cs->FUseRegex = name == String(u"c3");
    }
  EXPECT_EQ(Run(target), c.Result);
  EXPECT_EQ(ToUTF8(Started()), ToUTF8(c.Started));
}

// "abc" matches the "ABC" of c1, so case is ignored. A match with children leaves the switch after
// them. A match without children goes on: c2 and the Else still start, but their children do not
// run. The pattern matches the second line of its value, so ^ and $ work on single lines. A switch
// with no children succeeds, while a wrong child or a blank value fails it before any Case starts.
const TSwitchCase kSwitchCases[] = {
    {u"FirstMatchLeavesTheSwitch", u"abc", u"Case:c1 { S:a } Case:c2 { S:b } Else:l { S:e }", u"s c1 a z", true},
    {u"MatchWithoutChildrenGoesOn", u"abc", u"Case:c1 Case:c2 { S:b } Else:l { S:e }", u"s c1 c2 l z", true},
    {u"NoMatchRunsElse", u"xyz", u"Case:c1 { S:a } Case:c2 { S:b } Else:l { S:e }", u"s c1 c2 l e z", true},
    {u"RegexMultiLine", u"first\nabc", u"Case:c3 { S:a }", u"s c3 a z", true},
    {u"EmptySwitch", u"abc", u"", u"s z", true},
    {u"OnlyCasesAllowed", u"abc", u"Case:c1 { S:a } If:i", u"s", false},
    {u"BlankValueRefused", u"", u"Case:c1 { S:a }", u"s", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, SwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return ToUTF8(info.param.Name); });

TEST_F(FlowTest, SwitchLogsItsErrors) {
  auto target = BuildFlowTarget(u"Switch:s { If:i }");
  // The value is set so that the empty value cannot be the reason for the failure; the If as a
  // child has to be.
  Get<TZBSwitchAction>(target, u"s")->FSwitchValue = u"v";
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"s: Only Case or Else Actions may be child actions of the Switch Action"));
  app_->Channel->Clear();
  // The value is left unset here. It is refused even when there are no children to compare it
  // with.
  target = BuildFlowTarget(u"Switch:s");
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"s: SwitchValue is empty"));
  app_->Channel->Clear();
  // A Case checks for its own parent, so it also fails by itself when it stands in a group.
  target = BuildFlowTarget(u"G:g { Case:c }");
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(Logged(Error, u"c: Error : Parent Action not Switch Action!"));
}

// --- Registry ---

TEST_F(FlowTest, RegisteredUnderTheirDisplayNames) {
  // Pairs the name shown for an action with the element name used for it in project files.
  // Changing an element name here means that saved projects use a name the program no longer
  // writes, so the old one has to stay readable.
  const std::pair<const char16_t*, const char16_t*> names[] = {
      {u"Comment", u"action.comment"},       {u"Action Group", u"action.group"},
      {u"If .. Then", u"action.ifthen"},     {u"Else", u"action.else"},
      {u"If Prev Action Failed", u"action.if.prevfailed"},
      {u"Try", u"action.try"},               {u"Catch", u"action.catch"},
      {u"Finally", u"action.finally"},       {u"End", u"action.end"},
      {u"Raise Exception", u"action.raise"}, {u"Exit Action List", u"action.actionlist.exit"},
      {u"Stop Run", u"action.build.stop"},   {u"Delay", u"action.delay"},
      {u"While Loop", u"action.while"},      {u"For Loop", u"action.forloop"},
      {u"Exit Loop", u"action.loop.exit"},   {u"Switch", u"action.switch"},
      {u"Case", u"action.case"},             {u"Include Project", u"action.project.include"}};
  for (const auto& [display, element] : names) {
    TZBActionClass cls = ActionService()->GetActionClassByName(display);
    // Fatal because the class is dereferenced on the next line; the message gives the display name
    // that was not found.
    ASSERT_NE(cls, nullptr) << ToUTF8(display);
    EXPECT_EQ(ToUTF8(TSerializationRegistry::FindSerializeName(*cls)), ToUTF8(element));
  }
}

}  // namespace
}  // namespace taskelo
