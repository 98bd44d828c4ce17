// .NET custom actions on Mono, run in a target by the engine, with the C# classes of
// tests/assemblies/TestActions.cs.
#include <gtest/gtest.h>

#include "core/custom/custom_action_service.h"
#include "core/custom/custom_environment.h"
#include "core/custom/dotnet_backed_action.h"
#include "core/custom/dotnet_custom_action.h"
#include "core/custom/dotnet_startup.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/foundation/messaging/messages.h"
#include "core/project/validation_error_list.h"
#include "core/scripting/dotnet/clr_host.h"
#include "../custom/custom_fixture.h"
#include "../scripting/scripting_fakes.h"
#include "core/scripting/python_script_engine.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace custom_test;
using namespace test_support;

// Runs C# classes from TestActions.dll as custom actions inside a target and checks what they log,
// return and write back. Suite setup loads a package generated from the TDef constants; a test
// then builds a target, puts an action in it with Add, executes it with Run and reads the messages
// on the channel of app_. The last two action classes need no package: they name their assembly
// and class in C++ overrides and get their settings from the meta definitions at the end. The
// package and the assembly cache outlive a single test, while app_ and stepper_ are new for each
// one.
const std::string kAssembly = TASKELO_TEST_ASSEMBLY_DIR "/TestActions.dll";

struct TDef {
  // Keep the braced 38-character form: Package() cuts the last two digits out at a fixed offset.
  const char* id;
  const char* base;
  // Written to the package as the progid, which is the .NET class name to instantiate.
  const char* type;
};

const TDef kStandard{"{D0000000-0000-0000-0000-000000000001}", "Standard Action", "TestActions.StandardAction"};
const TDef kThrowing{"{D0000000-0000-0000-0000-000000000002}", "Standard Action", "testactions.throwingaction"};
const TDef kIterator{"{D0000000-0000-0000-0000-000000000003}", "Iterator Action", "TestActions.ListIterator"};
// Pairs the iterator base with the class of kStandard, so the object can be created and the run
// gets as far as the interface check.
const TDef kWrongIterator{"{D0000000-0000-0000-0000-000000000004}", "Iterator Action", "TestActions.StandardAction"};
const TDef kCounting{"{D0000000-0000-0000-0000-000000000005}", "Standard Action", "TestActions.CountingAction"};
const TDef kProgram{"{D0000000-0000-0000-0000-000000000006}", "Execute Program Action", "TestActions.EchoProgram"};
// The package still loads and Add still sees a valid action; the absent class shows up once an
// object is needed, in Validate or InvokeAssemblyMethod.
const TDef kMissingType{"{D0000000-0000-0000-0000-000000000007}", "Standard Action", "TestActions.NoSuchClass"};

// Gives every action the same four properties, whether or not its class uses them, so one template
// serves all. Only Text has a default, "abc", which the tests rely on when they leave it unset.
std::string Package() {
  std::string out = "<zbactionpackage name=\"DotNet\">\n";
  // A new TDef has to be added to this list too, or its type ID is not in the package. For
  // kStandard, substr(35, 2) takes "01" from the ID and the entry is serialized as action.net01.
  for (const TDef* d : {&kStandard, &kThrowing, &kIterator, &kWrongIterator, &kCounting, &kProgram, &kMissingType})
    out += std::string("<action name=\"N") + d->id + "\" id=\"" + d->id + "\" serialize-as=\"action.net" +
           std::string(d->id).substr(35, 2) + "\" type=\"DotNet\" base=\"" + d->base + "\" progid=\"" + d->type +
           "\" assembly=\"" + kAssembly +
           "\"><properties><property name=\"Text\" type=\"string\"><defaultvalue><![CDATA[abc]]></defaultvalue>"
           "</property><property name=\"Live\" type=\"boolean\"/><property name=\"Variable\" type=\"string\"/>"
           "<property name=\"FailIfNoIterations\" type=\"boolean\"/></properties></action>\n";
  return out + "</zbactionpackage>\n";
}

// Matches a part of a line, so expected texts can leave out what surrounds them. Meant for
// EXPECT_TRUE: a miss prints every line, which would be noise where a miss is the wanted result.
bool HasLine(const std::vector<String>& lines, const String& text) {
  for (const auto& l : lines)
    if (l.find(text) != String::npos) return true;
  for (const auto& l : lines) std::cerr << "  line: " << ToUTF8(l) << "\n";
  return false;
}

// The package is loaded once for the suite through static members, whereas gtest builds a new
// fixture object, and with it a new channel, for each test.
class DotNetActionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitCore();
    RegisterEngineTestActions();
    ZBRegisterDotNet();
    auto dir = ScratchDir("dotnet");
    // The path is kept because TearDownTestSuite unloads the package by the same file name.
    file_ = WriteText(dir / "dotnet.pkg", Package());
    auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
    ASSERT_TRUE(services->LoadPackageFile(file_, false, u""));
  }
  static void TearDownTestSuite() { TCoreCustomActions::Services()->UnloadPackage(file_); }

  // Puts a packaged action under the given parent, or under the target's root if there is none.
  // Several tests drop the returned pointer and still expect the action to run, so the tree has to
  // keep it alive.
  std::shared_ptr<TZBDotNetCustomAction> Add(const std::shared_ptr<TTestTarget>& target, const TDef& def,
                                             const IZBActionPtr& parent = nullptr) {
    auto action = std::make_shared<TZBDotNetCustomAction>();
    action->SetActionTypeID(FromUTF8(def.id));
    action->SetParent(parent ? parent : std::dynamic_pointer_cast<IZBAction>(target->Root));
    // Validity here does not cover the .NET class: the check holds for kMissingType as well.
    EXPECT_TRUE(action->GetIsValid());
    return action;
  }

  // Executes the whole target with a new runner. Clearing the channel first means that the lines
  // read afterwards belong to this run alone, which matters where a test runs one target several
  // times.
  bool Run(const std::shared_ptr<TTestTarget>& target) {
    app_->Channel->Clear();
    auto runner = std::make_shared<TTargetRunner>(target->Variables);
    runner->SetApplication(app_);
    runner->SetTarget(target);
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    // Both the runner and its step state must report success; either one alone makes the run count
    // as failed.
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }

  static inline String file_;
  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
};

// The result of Execute becomes the result of the run, but a false result undoes nothing: with
// "fail" the line is still logged and the variable still becomes "FAIL".
TEST_F(DotNetActionTest, ExecuteReadsPropertiesLogsAndSetsVariables) {
  struct {
    const char* text;
    bool result;
  } cases[] = {{"abc", true}, {"fail", false}};
  for (const auto& c : cases) {
    // A new target per case keeps the action and the variable of the first case out of the second.
    auto target = BuildTarget(u"S:first");
    auto action = Add(target, kStandard);
    action->GetPropertyStore()->GetPropertyByName(u"Text")->SetAsString(FromUTF8(c.text));
    // Starts out empty, so the value compared below can only come from the .NET code.
    target->Variables->AddVariable(u"FromDotNet", u"", btString, u"", u"", false, false, false, u"", u"");
    EXPECT_EQ(Run(target), c.result) << c.text;
    EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"hello from .NET: " + FromUTF8(c.text)));
    EXPECT_EQ(target->Variables->GetVariableValue(u"FromDotNet").AsString(), UpperCase(FromUTF8(c.text)));
  }
}

// Validation works without a run. The object's complaint arrives as a name=value pair, the
// property name first.
TEST_F(DotNetActionTest, ValidationAsksTheObject) {
  auto target = BuildTarget(u"S:first");
  auto action = Add(target, kStandard);
  auto errors = TZBActionValidationError::CreateEx(u"id", 0, u"S", u"S", u"Info");
  EXPECT_TRUE(action->Validate(errors));
  action->GetPropertyStore()->GetPropertyByName(u"Text")->SetAsString(u"");
  EXPECT_FALSE(action->Validate(errors));
  // Compares the whole text, so it also shows that the passing call before it added nothing to the
  // shared errors object.
  EXPECT_EQ(errors->GetErrors().Text(), u"Text=Text is required\r\n");

  auto missing = Add(target, kMissingType);
  auto missingErrors = std::make_shared<TZBActionValidationError>();
  EXPECT_FALSE(missing->Validate(missingErrors));
  // Here the name part is a fixed text and the value is the class that could not be created.
  EXPECT_EQ(missingErrors->GetErrors().Text(), u"Unable to create an instance of =TestActions.NoSuchClass\r\n");
}

// An exception in managed code does not escape to the caller. In a run it becomes error lines and
// a failed result; in Validate it becomes a false return and one entry in the error list.
TEST_F(DotNetActionTest, ManagedExceptionIsLoggedWithSourceAndStackTrace) {
  auto target = BuildTarget(u"S:first");
  auto action = Add(target, kThrowing);  // the class name in another case still finds the class
  EXPECT_FALSE(Run(target));
  auto errors = app_->Channel->Lines(Error);
  EXPECT_TRUE(HasLine(errors, u"Error executing Action : managed boom"));
  EXPECT_TRUE(HasLine(errors, u"Source     : TestActions"));
  EXPECT_TRUE(HasLine(errors, u"StackTrace : "));
  // The trace must reach down to the managed method that threw, not just name the exception.
  EXPECT_TRUE(HasLine(errors, u"TestActions.ThrowingAction.Fail"));

  auto validation = std::make_shared<TZBActionValidationError>();
  EXPECT_FALSE(action->Validate(validation));
  EXPECT_EQ(validation->GetErrors()[0], u"Error executing Action=validation boom");
}

// The iterator offers three items, so its one child runs three times. The variable is set for each
// item and keeps the last one, "c", after the loop.
TEST_F(DotNetActionTest, IteratorRunsChildrenOncePerItem) {
  auto target = BuildTarget(u"S:first");
  target->Variables->AddVariable(u"Item", u"", btString, u"", u"", false, false, false, u"", u"");
  auto iterator = Add(target, kIterator);
  // The property holds the name of the variable to fill, not a value, so that variable has to
  // exist in the target.
  iterator->GetPropertyStore()->GetPropertyByName(u"Variable")->SetAsString(u"Item");
  auto child = std::make_shared<TTestSucceedAction>();
  // Under the iterator rather than the root, so that the iterations drive the child.
  child->SetParent(iterator);
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"Iterator initialised with 3 items"));
  EXPECT_EQ(child->Executions(), 3);
  EXPECT_EQ(target->Variables->GetVariableValue(u"Item").AsString(), u"c");
}

TEST_F(DotNetActionTest, AnObjectWithoutTheIteratorInterfaceIsNamed) {
  auto target = BuildTarget(u"S:first");
  Add(target, kWrongIterator);
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Error),
                      u"Error executing Action : Action does not implement the ICustomIteratorAction interface"));
}

// The same action is run three times. A second object in the same domain would raise the static
// count, so "object 1" on the second run means the first object was used again.
TEST_F(DotNetActionTest, UnloadingTheDomainGivesANewObject) {
  auto target = BuildTarget(u"S:first");
  Add(target, kCounting);
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"object 1 of domain Taskelo5"));
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"object 1 of domain Taskelo5"));  // cached
  // The action is not added again, so it must let go of its old object and get another one by
  // itself on the next run.
  CoreAssemblyCache().UnloadDomain();
  EXPECT_TRUE(Run(target));
  // Static state went with the old domain: the new object counts from 1 again, in a new domain.
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"object 1 of domain Taskelo5"));
}

// Calls a method of the object by name, without running the target: "ab" comes back doubled as
// "abab". If the object cannot be created the call throws instead of returning an empty value.
TEST_F(DotNetActionTest, InvokeAssemblyMethod) {
  auto target = BuildTarget(u"S:first");
  auto action = Add(target, kStandard);
  EXPECT_EQ(action->InvokeAssemblyMethod(u"Twice", Variant(u"ab")).AsString(), u"abab");
  auto missing = Add(target, kMissingType);
  try {
    missing->InvokeAssemblyMethod(u"Twice", Variant(u"ab"));
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot hide it.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Could not create action object");
  }
}

// The program's output reaches OnStdOut as it wrote it, collected (lines ended by CR LF) or line
// by line, letters beyond ASCII and beyond U+FFFF included.
TEST_F(DotNetActionTest, ProgramOutputCollectedOrLive) {
  // Collected output is one message with the line break inside it; live output is one message per
  // line. The last character takes two char16_t units, so a conversion that handles single units
  // would damage it.
  struct {
    bool live;
    std::vector<const char16_t*> lines;
  } cases[] = {
      {false, {u"out[one \u00e9\u20ac\U0001F600\r\ntwo]", u"success 3"}},
      {true, {u"out[one \u00e9\u20ac\U0001F600]", u"out[two]", u"success 3"}},
  };
  for (const auto& c : cases) {
    auto target = BuildTarget(u"S:first");
    auto action = Add(target, kProgram);
    action->GetPropertyStore()->GetPropertyByName(u"Live")->SetAsBoolean(c.live);
    EXPECT_TRUE(Run(target)) << c.live;
    auto info = app_->Channel->Lines(Information);
    // Checks that each text is present, not the order in which the messages came.
    for (const char16_t* line : c.lines) EXPECT_TRUE(HasLine(info, line)) << c.live << " " << ToUTF8(line);
  }
}

TEST_F(DotNetActionTest, PythonRunsBesideMonoInOneProcess) {
  ZBRegister();  // Python, then .NET, as qxcmd switches them on
  auto target = BuildTarget(u"S:first");
  Add(target, kStandard);
  EXPECT_TRUE(Run(target));
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"Python", false, engine);
  ASSERT_TRUE(engine);
  // The engine gets an action to work for before it evaluates anything.
  engine->SetAction(std::make_shared<test_support::TFakeAction>());
  // range(4) adds up to 0+1+2+3 = 6, so a true result needs Python to have really evaluated the
  // expression.
  EXPECT_TRUE(engine->EvaluateScript(u"Check", u"sum(range(4)) == 6", u"Python"));
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
  EXPECT_TRUE(Run(target));  // and .NET still runs after Python did
}

// Loading one path twice gives the same assembly. An unknown class yields null, but an unknown
// assembly throws, so callers have to handle the two failures differently.
TEST_F(DotNetActionTest, AssemblyCacheKeysAndMissingAssemblies) {
  auto& cache = CoreAssemblyCache();
  auto first = cache.LoadAssembly(FromUTF8(kAssembly));
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.LoadAssembly(FromUTF8(kAssembly)), first);
  EXPECT_EQ(cache.CreateInstance(first, u"TestActions.NoSuchClass"), nullptr);
  // The folder must be known before the next line, which gives no path. Nothing below requires the
  // assembly found by name to equal the one loaded by path.
  cache.AddProbeFolder(FromUTF8(TASKELO_TEST_ASSEMBLY_DIR));
  auto byName = cache.LoadAssembly(u"TestActions.dll");  // by simple name from a probe folder
  ASSERT_TRUE(byName);
  EXPECT_EQ(cache.LoadAssembly(u"testactions"), byName);  // the same key, ignoring case
  try {
    cache.LoadAssembly(u"NoSuchAssembly");
    FAIL() << "no exception";
  } catch (const ECLRException& e) {
    EXPECT_EQ(e.Message(), u"File or assembly name NoSuchAssembly, or one of its dependencies, was not found.");
    // The .NET exception type travels as text beside the message, so C++ code can tell failures
    // apart.
    EXPECT_EQ(e.ExceptionType(), u"System.IO.FileNotFoundException");
  }
}

// A plug-in's action backed by TestActions.MailAction, with one declared setting.
class TTestMailAction : public TZBDotNetBackedAction {
  TASKELO_META_CLASS(TTestMailAction, TZBDotNetBackedAction)
 public:
  // These two overrides take the place of a package entry, which is why no type ID is set on such
  // an action.
  String GetAssemblyName() const override { return FromUTF8(kAssembly); }
  String GetDotNetClassName() const override { return u"TestActions.MailAction"; }
  // Both are bound in the meta definition at the end, but only the greeting has a
  // PropertyDefinition there, and that is what puts it in the property store.
  String FGreeting, FUndeclared;
};

// Running the sender makes its object post a mail. The sender's handler passes it to the
// receiver's object, whose answer reaches the receiver's handler and ends up in received. The
// receiver has no parent, so it is not run and acts on mail alone.
TEST_F(DotNetActionTest, BackedActionsExchangeMail) {
  auto target = BuildTarget(u"S:first");
  auto sender = std::make_shared<TTestMailAction>();
  auto receiver = std::make_shared<TTestMailAction>();
  sender->SetParent(std::dynamic_pointer_cast<IZBAction>(target->Root));
  // Only the declared setting is in the store, with its default.
  auto store = sender->GetPropertyStore();
  ASSERT_EQ(store->GetCount(), 1);
  EXPECT_EQ(store->GetPropertyByName(u"Greeting")->GetAsString(), u"hi");

  std::vector<String> received;
  // The sender's mail goes to the receiver; the receiver's answers are collected.
  sender->SetOnReceivedActionMail([&](const ICustomActionMessagePtr& m, TZBDotNetBackedAction&) {
    receiver->SendToAll(m);
  });
  receiver->SetOnReceivedActionMail([&](const ICustomActionMessagePtr& m, TZBDotNetBackedAction&) {
    received.push_back(m->Get_Name());
  });
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"posting"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], u"got hello from MailAction");
  // Refused with an exception, even for an empty list.
  EXPECT_THROW(sender->RenameVariableReference(TStringList()), Exception);
}

// A plug-in's action whose .NET object works through the action info object; it has a
// description format and can time out.
class TTestInfoAction : public TZBDotNetBackedAction {
  TASKELO_META_CLASS(TTestInfoAction, TZBDotNetBackedAction)
 public:
  TTestInfoAction() {
    // {Greeting} is replaced by the property's value, and the text between {?Loud: and :?} appears
    // only while Loud is true. This gives "Greet hi" or "Greet hi loudly".
    FDescriptionFormat = u"Greet {Greeting}{?Loud: loudly:?}";
    FCanTimeout = true;
  }
  String GetAssemblyName() const override { return FromUTF8(kAssembly); }
  String GetDotNetClassName() const override { return u"TestActions.InfoAction"; }
  String FGreeting;
  bool FLoud = false;
};

// The info object works in both directions: the .NET code reads the description set before the run
// and replaces it. It also lets validation report an error under a property name.
TEST_F(DotNetActionTest, BackedActionsHandTheirObjectAnActionInfo) {
  auto target = BuildTarget(u"S:first");
  auto action = std::make_shared<TTestInfoAction>();
  action->SetParent(std::dynamic_pointer_cast<IZBAction>(target->Root));
  action->SetDescription(u"Original");
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"info sees Original"));
  EXPECT_EQ(action->GetDescription(), u"renamed by .NET");

  auto errors = TZBActionValidationError::CreateEx(u"id", 0, u"S", u"S", u"Info");
  EXPECT_FALSE(action->Validate(errors));
  EXPECT_EQ(errors->GetErrors().Values(u"Greeting"), u"checked by .NET");

  // Built from the format and the current property values, so the new description set by the run
  // does not show here.
  EXPECT_EQ(action->GetFormattedDescription(), u"Greet hi");
  action->GetPropertyStore()->GetPropertyByName(u"Loud")->SetAsBoolean(true);
  EXPECT_EQ(action->GetFormattedDescription(), u"Greet hi loudly");
  EXPECT_FALSE(action->GetEnableTimeout());
  action->SetEnableTimeout(true);
  EXPECT_TRUE(action->GetEnableTimeout());
}

}  // namespace

// The default "hi" given here is the value the tests see without setting Greeting.
TASKELO_DEFINE_META(TTestInfoAction, TZBDotNetBackedAction) {
  meta.Property(u"Greeting", &TTestInfoAction::FGreeting)
      .Attr<PropertyDefinition>(TZBUserActionPropertyType::ptString, u"hi", u"What to say");
  meta.Property(u"Loud", &TTestInfoAction::FLoud).Attr<PropertyDefinition>(TZBUserActionPropertyType::ptBoolean);
}

TASKELO_DEFINE_META(TTestMailAction, TZBDotNetBackedAction) {
  meta.Property(u"Greeting", &TTestMailAction::FGreeting)
      .Attr<PropertyDefinition>(TZBUserActionPropertyType::ptString, u"hi", u"What to say");
  // Bound without a PropertyDefinition, so the store of TTestMailAction counts one property and
  // not two.
  meta.Property(u"Undeclared", &TTestMailAction::FUndeclared);
}

}  // namespace taskelo
