// Script-based package actions run in a target by the engine, with the real JavaScript engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/builtin/if_then_action.h"
#include "core/builtin/loop_actions.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/com_based_action.h"
#include "core/custom/script_based_action.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/foundation/messaging/messages.h"
#include "custom_fixture.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace custom_test;
using namespace test_support;

// These IDs go both into the package text and into AddCustom, so a definition and the action made
// from it meet by the same string.
const char* kStandardID = "{E0000000-0000-0000-0000-000000000001}";
const char* kIteratorID = "{E0000000-0000-0000-0000-000000000002}";
const char* kDecisionID = "{E0000000-0000-0000-0000-000000000003}";

// Both arguments are pasted into CDATA sections, so neither may contain the sequence that closes
// one. The shared function twice sits in CommonScript, outside any action, and the OnExecute cases
// call it from there. The value script asks for item CurrentIteration - 1, so iteration 1 reads
// item 0. Variable may stay unset because IsVariableCompulsory answers false.
std::string ScriptPackage(const std::string& onExecute, const std::string& iteratorInit) {
  return std::string("<zbactionpackage name=\"JS\">\n"
                     "  <CommonScript><Script Language=\"javascript\"><![CDATA[function twice(x) { return x + x; }]]>"
                     "</Script></CommonScript>\n"
                     "  <action name=\"Js Standard\" id=\"") + kStandardID +
         "\" serialize-as=\"action.jsstandard\" type=\"Script\" base=\"Standard Action\" language=\"JavaScript\">\n"
         "    <properties><property name=\"Text\" type=\"string\"><defaultvalue><![CDATA[ab]]></defaultvalue>"
         "</property></properties>\n"
         "    <scripts><script name=\"OnExecute\" scripttype=\"0\"><scriptcode><![CDATA[" + onExecute +
         "]]></scriptcode></script></scripts>\n  </action>\n"
         "  <action name=\"Js Iterator\" id=\"" + kIteratorID +
         "\" serialize-as=\"action.jsiterator\" type=\"Script\" base=\"Iterator Action\" language=\"JavaScript\">\n"
         "    <properties><property name=\"Variable\" type=\"string\"/>"
         "<property name=\"FailIfNoIterations\" type=\"boolean\"/></properties>\n"
         "    <scripts><script name=\"OnInitialiseIterator\"><scriptcode><![CDATA[" + iteratorInit +
         "]]></scriptcode></script>\n"
         "      <script name=\"OnGetCurrentValue\"><scriptcode><![CDATA[return IteratorList.Item(CurrentIteration - 1);]]>"
         "</scriptcode></script>\n"
         "      <script name=\"IsVariableCompulsory\"><scriptcode><![CDATA[return false;]]></scriptcode></script>"
         "</scripts>\n  </action>\n"
         "  <action name=\"Js Decision\" id=\"" + kDecisionID +
         "\" serialize-as=\"action.jsdecision\" type=\"Script\" base=\"Decision Action\" language=\"JavaScript\">\n"
         "    <scripts><script name=\"OnExecute\"><scriptcode><![CDATA[return false;]]></scriptcode></script></scripts>\n"
         "  </action>\n</zbactionpackage>\n";
}

// Run messages carry the action's ID in front of the text.
bool HasLine(const std::vector<String>& lines, const String& text) {
  // Matching is by line ending, which lets callers leave out the ID in front. The size test has to
  // come first: the sizes are unsigned, so for a line shorter than the text the subtraction would
  // wrap round to a huge start position.
  for (const auto& l : lines)
    if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) return true;
  // A miss prints the lines searched, which shows what the run did send. Calls that expect a miss
  // print them too, although their test passes.
  for (const auto& l : lines) std::cerr << "  line: " << ToUTF8(l) << "\n";
  return false;
}

// A test loads a package, builds a target, hangs custom actions under its root and runs it, then
// reads the messages from the channel of app_. Packages go into the process-wide service and
// outlive the fixture object, so they have to be unloaded again.
class ScriptActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static local runs its initialiser once per process, on the first SetUp, also for
    // fixtures derived from this one. Later tests find the core and the test actions already
    // registered.
    static bool registered = [] {
      InitCore();
      RegisterEngineTestActions();
      return true;
    }();
    (void)registered;
  }
  void TearDown() override {
    // An empty path means the test loaded nothing through file_. A test that unloads its package
    // itself still leaves the path here, so the service then gets a second unload request for it.
    if (!file_.empty()) TCoreCustomActions::Services()->UnloadPackage(file_);
  }

  // The file has the same path on each call, so a caller that loads twice unloads in between.
  // ASSERT_TRUE returns from this helper alone: after a failed load the calling test still goes on
  // to its next statement.
  void LoadPackage(const std::string& onExecute, const std::string& iteratorInit = "return true;") {
    auto dir = ScratchDir("js");
    file_ = WriteText(dir / "js.pkg", ScriptPackage(onExecute, iteratorInit));
    auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
    ASSERT_TRUE(services->LoadPackageFile(file_, false, u""));
  }

  // The package has to be loaded first, since the type ID is what ties the new action to its
  // definition. Without a parent the action goes directly under the target's root. Callers keep
  // the result to set properties or to attach children to it.
  std::shared_ptr<TZBScriptBasedAction> AddCustom(const std::shared_ptr<TTestTarget>& target, const char* id,
                                                  const IZBActionPtr& parent = nullptr) {
    auto action = std::make_shared<TZBScriptBasedAction>();
    action->SetActionTypeID(FromUTF8(id));
    action->SetParent(parent ? parent : std::dynamic_pointer_cast<IZBAction>(target->Root));
    return action;
  }

  // A new runner is made for each call, but the stepper and the application instance are shared by
  // the runs of one test. Messages of an earlier run therefore stay in the channel until the test
  // clears it.
  bool Run(const std::shared_ptr<TTestTarget>& target) {
    auto runner = std::make_shared<TTargetRunner>(target->Variables);
    runner->SetApplication(app_);
    runner->SetTarget(target);
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    // Success needs both answers: the runner's own result and that of its step state. The second
    // is not asked for when the first is already false.
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }

  // Path of the package that TearDown unloads. Tests which keep the path in a local variable must
  // unload it themselves.
  String file_;
  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
};

TEST_F(ScriptActionTest, OnExecuteResultDecidesTheRun) {
  // A case pairs the body of OnExecute with the expected result of the whole run. The third one
  // writes Text through Context.ActionInfo and reads it back through Context.Properties, which
  // shows that both lead to the same value. The last one shows that a thrown error fails the run
  // and does not escape into the test.
  struct {
    const char* script;
    bool result;
  } cases[] = {
      {"return true;", true},
      {"return twice(1) == 2;", true},
      {"Context.ActionInfo.Text = 'zz'; return Context.Properties.Text == 'zz' && Context.ActionInfo.Enabled;", true},
      {"Context.SendMessage('x'); return true;", true},
      {"var p = Context.Properties; return true;", true},
      {"var p = Context.Properties.Text; return true;", true},
      {"Context.SendMessage('text is ' + twice(Context.Properties.Text)); return true;", true},
      {"return false;", false},
      {"var x = 1;", true},      // no result: success
      {"   ", false},            // empty: nothing runs, the action fails
      {"throw new Error('boom');", false},
  };
  for (const auto& c : cases) {
    LoadPackage(c.script);
    auto target = BuildTarget(u"S:first");
    auto action = AddCustom(target, kStandardID);
    ASSERT_TRUE(action->GetIsValid());
    EXPECT_EQ(Run(target), c.result) << c.script;
    // The next case brings another script under the same path and type IDs, so the present
    // definition has to go before it is loaded.
    TCoreCustomActions::Services()->UnloadPackage(file_);
  }
  LoadPackage("Context.SendMessage('text is ' + twice(Context.Properties.Text)); return true;");
  auto target = BuildTarget(u"S:first");
  AddCustom(target, kStandardID);
  // The loop above has run this very script, so its message may already be in the channel. Without
  // clearing it, the check below could pass on the old line.
  app_->Channel->Clear();
  EXPECT_TRUE(Run(target));

  auto info = app_->Channel->Lines(Information);
  // Text has the default ab, and twice returns x + x, which joins strings: ab becomes abab.
  EXPECT_TRUE(HasLine(info, u"text is abab"));
}

TEST_F(ScriptActionTest, IteratorWithZeroItems) {
  // The initialising script succeeds without adding to IteratorList, so the iterator starts
  // properly but has zero items. Whether that is a failure is decided by FailIfNoIterations alone,
  // which the two blocks below set differently.
  LoadPackage("return true;", "return true;");
  {
    auto target = BuildTarget(u"S:first");
    auto iterator = AddCustom(target, kIteratorID);
    iterator->GetPropertyStore()->GetPropertyByName(u"FailIfNoIterations")->SetAsBoolean(true);
    app_->Channel->Clear();
    EXPECT_FALSE(Run(target));
    auto errors = app_->Channel->Lines(Error);
    EXPECT_TRUE(HasLine(errors, u"Failing because there are no iterations to perform."));
  }
  {
    // Here FailIfNoIterations keeps its unset value. The run succeeds and the child is never
    // executed, so an empty list counts as a loop that is already finished.
    auto target = BuildTarget(u"S:first");
    auto iterator = AddCustom(target, kIteratorID);
    auto child = std::make_shared<TTestSucceedAction>();
    child->SetParent(iterator);
    EXPECT_TRUE(Run(target));
    EXPECT_EQ(child->Executions(), 0);
  }
}

TEST_F(ScriptActionTest, IteratorRunsItsChildrenOncePerItem) {
  LoadPackage("return true;", "IteratorList.Add('a'); IteratorList.Add('b'); IteratorList.Add('c'); return true;");
  auto target = BuildTarget(u"S:first");
  auto iterator = AddCustom(target, kIteratorID);
  auto child = std::make_shared<TTestSucceedAction>();
  child->SetParent(iterator);
  app_->Channel->Clear();
  EXPECT_TRUE(Run(target));
  auto info = app_->Channel->Lines(Information);
  // The count in the message comes from the three Add calls in the initialising script. The
  // child's counter then confirms that the loop really made three passes and did not just announce
  // them.
  EXPECT_TRUE(HasLine(info, u"Iterator initialised with 3 items"));
  EXPECT_EQ(child->Executions(), 3);
}

TEST_F(ScriptActionTest, DecisionFalseSkipsItsChildren) {
  LoadPackage("return true;");
  auto target = BuildTarget(u"S:first");
  auto decision = AddCustom(target, kDecisionID);
  auto child = std::make_shared<TTestSucceedAction>();
  child->SetParent(decision);
  // An Else after a package decision reads its result as it reads an If's.
  auto otherwise = std::make_shared<TZBElseAction>();
  // The Else gets the root as its parent, like the decision, and is attached after it. It has to
  // be a sibling that follows the decision, not a child, or it would be skipped together with the
  // decision's children.
  otherwise->SetParent(std::dynamic_pointer_cast<IZBAction>(target->Root));
  auto elseChild = std::make_shared<TTestSucceedAction>();
  elseChild->SetParent(otherwise);
  // For a decision, a script that returns false chooses a branch and is no error: the run still
  // succeeds. The same answer from the standard action's OnExecute fails the run.
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(decision->GetActionStatus(), bsCompletedSkipped);
  EXPECT_EQ(child->Executions(), 0);
  EXPECT_EQ(elseChild->Executions(), 1);
}

TEST_F(ScriptActionTest, ExitLoopEndsAPackageIterator) {
  LoadPackage("return true;", "IteratorList.Add('a'); IteratorList.Add('b'); IteratorList.Add('c'); return true;");
  auto target = BuildTarget(u"S:first");
  auto iterator = AddCustom(target, kIteratorID);
  // The definition names Iterator Action as its base, and the action made from it reports the
  // matching type, although its C++ class is the one used for standard and decision actions too.
  EXPECT_EQ(iterator->GetActionType(), atIteratorAction);
  auto child = std::make_shared<TTestSucceedAction>();
  child->SetParent(iterator);
  // The exit is attached after the child, so the first pass runs the child once and then leaves
  // the loop. With three items the counter stops at 1 where a full loop would give 3, and leaving
  // early still counts as success.
  auto exit = std::make_shared<TExitLoopAction>();
  exit->SetParent(iterator);
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(child->Executions(), 1);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

using namespace test_support;

TEST_F(ScriptActionTest, ExamplePackageAndPlugin) {
  auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
  String file = FromUTF8(TASKELO_EXAMPLE_PACKAGES_DIR "/greeting.pkg");
  // The path is not stored in file_, so TearDown knows nothing of this package and the explicit
  // unload further down is needed.
  auto package = services->LoadPackageFile(file, false, u"");
  ASSERT_TRUE(package);
  TStringList problems;
  package->Validate(problems);
  EXPECT_EQ(problems.Count(), 0) << ToUTF8(problems.Text());
  auto target = BuildTarget(u"S:first");
  auto greet = AddCustom(target, "{6A0F1E52-3C1B-4C53-9D8E-0E7B1B6C5A01}");
  // Set before both the description and the run are checked: the description then ends in loudly,
  // and the message arrives in capitals.
  greet->GetPropertyStore()->GetPropertyByName(u"Shout")->SetAsBoolean(true);
  EXPECT_EQ(greet->GetFormattedDescription(), u"Greet world loudly");
  auto words = AddCustom(target, "{6A0F1E52-3C1B-4C53-9D8E-0E7B1B6C5A02}");
  auto child = std::make_shared<TTestSucceedAction>();
  child->SetParent(words);
  app_->Channel->Clear();
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Information), u"HELLO, WORLD!"));
  EXPECT_EQ(child->Executions(), 3);
  services->UnloadPackage(file);

  // The plug-in goes through a different service from the package above. A null return means that
  // the load failed, and whatever was loaded is released again before the test ends.
  auto loader = std::make_shared<TCorePackageLoaderService>();
  EXPECT_NE(loader->LoadPackage(FromUTF8(TASKELO_EXAMPLE_PLUGIN), std::make_shared<TPackageLoadContext>(false)),
            nullptr);
  loader->UnloadAllPackages();
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// An empty OnValidate checks nothing: the action is valid. A script that answers false fails it.
TEST_F(ScriptActionTest, OnValidateDecidesAndAnEmptyOneChecksNothing) {
  LoadPackage("return true;");
  auto target = BuildTarget(u"S:first");
  auto action = AddCustom(target, kStandardID);
  auto errors = std::make_shared<TZBActionValidationError>();
  EXPECT_TRUE(action->Validate(errors));
  EXPECT_EQ(errors->GetErrors().Count(), 0);
  // ScriptPackage writes no OnValidate, and yet the definition has one to find. It starts out
  // empty, which is why the first Validate passed without errors.
  auto script = TCoreCustomActions::Services()->FindActionDef(FromUTF8(kStandardID))->FindScript(u"OnValidate");
  ASSERT_NE(script, nullptr);
  // The script is changed on the shared definition, not on the action. The existing action follows
  // it at its next Validate, without being created again or having its package reloaded.
  script->SetScript(u"return false;");
  EXPECT_FALSE(action->Validate(errors));
  script->SetScript(u"return Context.Properties.Text == 'ab';");
  EXPECT_TRUE(action->Validate(errors));
}

TEST_F(ScriptActionTest, ValidationChecksScriptSyntaxOnce) {
  TZBUserActionDef def;
  def.SetActionName(u"Bad");
  def.SetActionID(u"{1}");
  def.SetActionImplType(atScript);
  // The definition is built in memory, without a file or a service. The default scripts have to be
  // created before FindScript is used, because its result is dereferenced at once to replace the
  // body of OnExecute.
  def.CreateDefaultScripts();
  def.FindScript(u"OnExecute")->SetScript(u"var x = ;");
  TStringList m;
  def.Validate(m);
  ASSERT_EQ(m.Count(), 1);
  // Searching backwards from position 0 can match at the very start and nowhere else, so a result
  // of 0 means that the message begins with this text.
  EXPECT_EQ(m[0].rfind(u"OnExecute script error at line ", 0), 0u) << ToUTF8(m[0]);
  EXPECT_EQ(m[0].find(u", char "), String::npos) << ToUTF8(m[0]);  // duktape gives no column
  m.Clear();
  def.Validate(m);  // unchanged and already checked: no second check, no line
  // The list was cleared before the second call, so this one message was added by that call: a
  // broken script that has not changed is still reported.
  EXPECT_EQ(m.Count(), 1);
  // Setting a new text does away with the earlier verdict. The corrected script validates without
  // a message, although the definition object is the same.
  def.FindScript(u"OnExecute")->SetScript(u"return true;");
  m.Clear();
  def.Validate(m);
  EXPECT_EQ(m.Count(), 0);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

using namespace custom_test;

TEST_F(ScriptActionTest, ComLayerActionFromALibrary) {
  auto dir = ScratchDir("com");
  // A manifest line maps a ProgID to the library that provides its class, and a line starting with
  // # is a comment. Both names point to one library, so the difference between them lies in the
  // class and not in the file.
  String manifest = WriteText(dir / "classes.manifest",
                              "# test classes\nTaskelo.Test.Greeter=" TASKELO_TEST_PLUGIN_DIR "/test_com_object.so\n"
                              "Taskelo.Test.NotAnAction=" TASKELO_TEST_PLUGIN_DIR "/test_com_object.so\n");
  TComActivationRegistry::LoadManifest(manifest);
  // The name also forms the serialize-as value, so the four actions need different names as well
  // as different IDs. What the test varies is the ProgID.
  auto action = [](const char* name, const char* id, const char* progid) {
    return std::string("<action name=\"") + name + "\" id=\"" + id + "\" serialize-as=\"action." + name +
           "\" type=\"ComObject\" progid=\"" + progid +
           "\"><properties><property name=\"Who\" type=\"string\"><defaultvalue><![CDATA[you]]></defaultvalue>"
           "</property></properties></action>";
  };
  file_ = WriteText(dir / "com.pkg", "<zbactionpackage name=\"Com\">" +
                                         action("comgreet", "{F0000000-0000-0000-0000-000000000001}", "Taskelo.Test.Greeter") +
                                         action("comnot", "{F0000000-0000-0000-0000-000000000002}", "Taskelo.Test.NotAnAction") +
                                         action("comnone", "{F0000000-0000-0000-0000-000000000003}", "") +
                                         action("comunknown", "{F0000000-0000-0000-0000-000000000004}", "No.Such.Class") +
                                         "</zbactionpackage>");
  auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
  ASSERT_TRUE(services->LoadPackageFile(file_, false, u""));
  // The rows go through the ways in which creating the object can end: a working object, a
  // registered class that lacks the needed interface, an empty ProgID, and a ProgID that the
  // manifest does not list. The tag tells in which list of lines the message is expected.
  struct {
    const char* id;
    bool result;
    const char16_t* message;
    TStatusTag tag;
  } cases[] = {
      {"{F0000000-0000-0000-0000-000000000001}", true, u"object greets you", Information},
      {"{F0000000-0000-0000-0000-000000000002}", false, u"Action does not implement IZBCustomAction interface!", Error},
      {"{F0000000-0000-0000-0000-000000000003}", false, u"ProgID not set in Action definition!", Error},
      {"{F0000000-0000-0000-0000-000000000004}", false, u"Error executing action : Invalid class string: No.Such.Class",
       Error},
  };
  for (const auto& c : cases) {
    auto target = BuildTarget(u"S:first");
    // The variable is added before the run so that the object can find it. The line reporting
    // GREETEE thus shows that a library object reaches the variables of the target.
    target->Variables->AddVariable(u"GREETEE", u"", btString, u"", u"", false, false, false, u"", u"");
    auto custom = std::make_shared<TZBComBasedAction>();
    custom->SetActionTypeID(FromUTF8(c.id));
    custom->SetParent(std::dynamic_pointer_cast<IZBAction>(target->Root));
    // Clearing is needed for each case, because the channel is shared. The GREETEE line of the
    // first case would otherwise still be there when the later ones expect it to be missing.
    app_->Channel->Clear();
    EXPECT_EQ(Run(target), c.result) << c.id;
    EXPECT_TRUE(HasLine(app_->Channel->Lines(c.tag), c.message)) << c.id;
    EXPECT_EQ(HasLine(app_->Channel->Lines(Information), u"sees GREETEE"), c.result) << c.id;
  }
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

using namespace custom_test;

// A program action described entirely by scripts. The command line is built as two arguments, -c
// and one string with three commands, so the shell gets that string whole. The shell ends with
// code 3, which OnInterpretResult accepts, so a non-zero exit counts as success and leads to
// OnSuccess. The argument becomes the body of BeforeExecute, where a case can still change how
// output is captured.
std::string ProgramPackage(const std::string& beforeExecute) {
  auto script = [](const char* name, const std::string& code) {
    return std::string("<script name=\"") + name + "\"><scriptcode><![CDATA[" + code + "]]></scriptcode></script>";
  };
  return std::string("<zbactionpackage name=\"Prog\"><action name=\"Echo\" id=\"{E0000000-0000-0000-0000-0000000000E1}\" "
                     "serialize-as=\"action.jsecho\" type=\"Script\" base=\"Execute Program Action\" language=\"JavaScript\">"
                     "<scripts>") +
         script("GetExecutablePath", "return '/bin/sh';") + script("GetStartDir", "return '';") +
         script("GetEnvironmentBlock", "EnvironmentBlock.LoadCurrentEnvironmentBlock(); EnvironmentBlock.AddOrSet('GREETING', 'hi there'); return true;") +
         script("GetCommandLine", "CommandLine.Add('-c'); CommandLine.Add('echo $GREETING; echo two; exit 3'); return true;") +
         script("BeforeExecute", beforeExecute) + script("OnStdOut", "Context.SendMessage('out[' + Data + ']');") +
         script("OnInterpretResult", "return iRes == 3;") + script("OnSuccess", "Context.SendMessage('success ' + iRes); return true;") +
         script("OnFailure", "return false;") + "</scripts></action></zbactionpackage>";
}

TEST_F(ScriptActionTest, ExecuteProgramCollectsOutputAndJudgesTheExitCode) {
  // The first case gets the whole output in a single OnStdOut call, with each line ended by CR LF
  // although echo writes a bare LF. With LiveCapture set, each line comes in a call of its own and
  // without its line end. The text hi there also proves that GREETING reached the child's
  // environment.
  struct {
    const char* before;
    std::vector<const char16_t*> lines;
  } cases[] = {
      {"return true;", {u"out[hi there\r\ntwo\r\n]", u"success 3"}},
      {"LiveCapture = true; return true;", {u"out[hi there]", u"out[two]", u"success 3"}},
  };
  for (const auto& c : cases) {
    auto dir = ScratchDir("prog");
    file_ = WriteText(dir / "prog.pkg", ProgramPackage(c.before));
    auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
    ASSERT_TRUE(services->LoadPackageFile(file_, false, u""));
    auto target = BuildTarget(u"S:first");
    AddCustom(target, "{E0000000-0000-0000-0000-0000000000E1}");
    app_->Channel->Clear();
    EXPECT_TRUE(Run(target)) << c.before;
    auto info = app_->Channel->Lines(Information);
    for (const char16_t* line : c.lines) EXPECT_TRUE(HasLine(info, line)) << c.before << " " << ToUTF8(line);
    services->UnloadPackage(file_);
  }
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

using namespace custom_test;

// Execute-program object actions run a real child program (/bin/sh, never through a shell of
// ours): the object names the program and arguments, may change the five flags, receives the
// output, collected or line by line, and judges the exit code.
class ComProgramTest : public ScriptActionTest {
 protected:
  // The ProgID can be chosen so that a test may put a different class behind the same program
  // action. Both classes are in the manifest, so the choice changes the object and not whether it
  // can be found.
  void LoadRunner(const std::string& progid = "Taskelo.Test.Runner") {
    auto dir = ScratchDir("comprog");
    String manifest = WriteText(dir / "classes.manifest",
                                "Taskelo.Test.Runner=" TASKELO_TEST_PLUGIN_DIR "/test_com_object.so\n"
                                "Taskelo.Test.Greeter=" TASKELO_TEST_PLUGIN_DIR "/test_com_object.so\n");
    TComActivationRegistry::LoadManifest(manifest);
    auto prop = [](const char* name, const char* type) {
      return std::string("<property name=\"") + name + "\" type=\"" + type + "\"/>";
    };
    file_ = WriteText(dir / "comprog.pkg",
                      "<zbactionpackage name=\"ComProg\"><action name=\"run\" id=\"" + std::string(kRunnerID) +
                          "\" serialize-as=\"action.comrun\" type=\"ComObject\" base=\"Execute Program Action\" progid=\"" +
                          progid + "\"><properties>" + prop("Program", "string") + prop("Args", "string") +
                          prop("Live", "boolean") + prop("RedirectErr", "boolean") + prop("ExpectedCode", "string") +
                          "</properties></action></zbactionpackage>");
    auto services = std::dynamic_pointer_cast<TZBCustomActionServices>(TCoreCustomActions::Services());
    ASSERT_TRUE(services->LoadPackageFile(file_, false, u""));
  }
  // The five properties exist because the package declares them, so LoadRunner must have run and
  // the type ID must be set before the store is asked for them. The action is returned for tests
  // that validate it or change its timeout.
  std::shared_ptr<TZBComBasedAction> AddRunner(const std::shared_ptr<TTestTarget>& target, const String& program,
                                               const String& args, bool live, bool redirectErr, const String& code) {
    auto action = std::make_shared<TZBComBasedAction>();
    action->SetActionTypeID(FromUTF8(kRunnerID));
    action->SetParent(std::dynamic_pointer_cast<IZBAction>(target->Root));
    auto store = action->GetPropertyStore();
    store->GetPropertyByName(u"Program")->SetAsString(program);
    store->GetPropertyByName(u"Args")->SetAsString(args);
    store->GetPropertyByName(u"Live")->SetAsBoolean(live);
    store->GetPropertyByName(u"RedirectErr")->SetAsBoolean(redirectErr);
    store->GetPropertyByName(u"ExpectedCode")->SetAsString(code);
    return action;
  }
  static constexpr const char* kRunnerID = "{F0000000-0000-0000-0000-0000000000E1}";
};

TEST_F(ComProgramTest, OutputIsCollectedOrLiveAndTheExitCodeJudged) {
  LoadRunner();
  // Code is the exit code the object is told to expect. The shell ends with 3 each time, so the
  // rows with 3 succeed and the one with 0 reports failure 3 and fails the run. The absent lines
  // matter as much as the present ones: they show that text is not handed over both whole and line
  // by line, and that error output stays out unless redirected.
  struct {
    bool live, redirectErr;
    const char16_t* code;
    bool result;
    std::vector<const char16_t*> lines;
    std::vector<const char16_t*> absent;
  } cases[] = {
      // The defaults: standard output only, handed over once after the run.
      {false, false, u"3", true, {u"defaults 10011", u"out[one\r\ntwo\r\n]", u"success 3 overlap 1"}, {u"out[one]", u"err[oops]"}},
      // Both streams collected: one text, in the order the lines arrived.
      {false, true, u"3", true, {u"success 3 overlap 1"}, {u"out[one\r\ntwo\r\n]", u"err[oops]"}},
      {true, false, u"3", true, {u"out[one]", u"out[two]"}, {u"err[oops]"}},
      {true, true, u"3", true, {u"out[one]", u"out[two]", u"err[oops]"}, {}},
      {false, false, u"0", false, {u"failure 3"}, {}},
  };
  for (const auto& c : cases) {
    auto target = BuildTarget(u"S:first");
    AddRunner(target, u"/bin/sh", u"echo one; echo two; echo oops >&2; exit 3", c.live, c.redirectErr, c.code);
    app_->Channel->Clear();
    EXPECT_EQ(Run(target), c.result) << c.live << c.redirectErr;
    auto info = app_->Channel->Lines(Information);
    for (const char16_t* line : c.lines) EXPECT_TRUE(HasLine(info, line)) << ToUTF8(line);
    for (const char16_t* line : c.absent) EXPECT_FALSE(HasLine(info, line)) << ToUTF8(line);
    if (!c.live && c.redirectErr) {
      // The two streams are read from separate sources, so the place of oops among the other lines
      // is not fixed. The check looks for the three lines anywhere within one message, and the
      // count of 1 shows that they were handed over together and just once.
      EXPECT_EQ(std::count_if(info.begin(), info.end(),
                              [](const String& l) {
                                return l.find(u"out[") != String::npos && l.find(u"one\r\n") != String::npos &&
                                       l.find(u"two\r\n") != String::npos && l.find(u"oops\r\n") != String::npos;
                              }),
                1);
    }
  }
}

TEST_F(ComProgramTest, LiveOutputOfBothStreamsReachesTheObjectOneCallAtATime) {
  LoadRunner();
  auto target = BuildTarget(u"S:first");
  // The counter runs from 0 to 149 and writes one line to each stream per pass. That makes 300
  // lines, ending with o149 and e149.
  AddRunner(target, u"/bin/sh", u"i=0; while [ $i -lt 150 ]; do echo o$i; echo e$i >&2; i=$((i+1)); done", true, true,
            u"0");
  app_->Channel->Clear();
  EXPECT_TRUE(Run(target));
  auto info = app_->Channel->Lines(Information);
  EXPECT_TRUE(HasLine(info, u"success 0 overlap 1"));
  EXPECT_TRUE(HasLine(info, u"out[o149]"));
  EXPECT_TRUE(HasLine(info, u"err[e149]"));
  int outputs = 0;
  // The colon and space belong to the prefix in front of the message, so the search finds the
  // start of a report. A total of 300 means that no line was lost, doubled or joined to another
  // while both streams were busy.
  for (const auto& line : info)
    if (line.find(u": out[") != String::npos || line.find(u": err[") != String::npos) ++outputs;
  EXPECT_EQ(outputs, 300);
}

TEST_F(ComProgramTest, ProgramProblemsFailWithTheirMessages) {
  LoadRunner();
  // A path of blanks is treated like an unset one and fails with its own message. A path that is
  // filled in but names no program gets as far as the attempt to start it.
  struct {
    const char16_t* program;
    const char16_t* message;
  } cases[] = {
      {u"  ", u"Executable Path not set"},
      {u"/no/such/program", u"Error executing action : Failed to execute program."},
  };
  for (const auto& c : cases) {
    auto target = BuildTarget(u"S:first");
    AddRunner(target, c.program, u"", false, false, u"0");
    app_->Channel->Clear();
    EXPECT_FALSE(Run(target));
    bool found = false;
    // The text is searched anywhere in the line, not just at its end as HasLine does, so more
    // detail may follow it.
    for (const auto& line : app_->Channel->Lines(Error)) found = found || line.find(c.message) != String::npos;
    EXPECT_TRUE(found) << ToUTF8(c.message);
  }
}

TEST_F(ComProgramTest, AnObjectWithoutTheExecuteInterfaceIsRefused) {
  // This class works for a plain object action, as the library test above shows. The package here
  // has Execute Program Action as its base, which asks for another interface, so both the run and
  // the validation turn the same object down.
  LoadRunner("Taskelo.Test.Greeter");
  auto target = BuildTarget(u"S:first");
  auto action = AddRunner(target, u"/bin/sh", u"", false, false, u"0");
  app_->Channel->Clear();
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(HasLine(app_->Channel->Lines(Error), u"Action does not implement IZBCustomExecuteAction interface!"));
  auto errors = std::make_shared<TZBActionValidationError>();
  EXPECT_FALSE(action->Validate(errors));
}

TEST_F(ComProgramTest, ValidationAsksTheObject) {
  LoadRunner();
  auto target = BuildTarget(u"S:first");
  auto good = AddRunner(target, u"/bin/sh", u"", false, false, u"0");
  // It differs from the good action in its empty Program alone, so the verdict must come from the
  // object looking at its properties. Neither action is run.
  auto bad = AddRunner(target, u"", u"", false, false, u"0");
  EXPECT_TRUE(good->Validate(std::make_shared<TZBActionValidationError>()));
  EXPECT_FALSE(bad->Validate(std::make_shared<TZBActionValidationError>()));
}

TEST_F(ComProgramTest, TimeoutReachesTheProcessOnlyForProgramActions) {
  LoadRunner();
  auto target = BuildTarget(u"S:first");
  auto action = AddRunner(target, u"/bin/sh", u"", false, false, u"0");
  EXPECT_TRUE(action->GetCanTimeout());
  // The process is never started. It just receives the options, so that its settings can be read
  // back.
  auto process = TProcess::NewProcess();
  action->SetTimeoutOptions(*process);
  EXPECT_EQ(process->GetTimeout(), 0u);  // not enabled
  action->SetEnableTimeout(true);
  action->SetTimeoutLength(3);
  action->SetTerminateOnTimeout(false);
  action->SetTimeoutOptions(*process);
  // A length of 3 arrives as 180000, which is 3 x 60 x 1000: minutes on the action, milliseconds
  // on the process.
  EXPECT_EQ(process->GetTimeout(), 180000u);
  EXPECT_FALSE(process->GetTerminateOnTimeout());
  TStringList hidden;
  action->GetHiddenProperties(hidden);
  EXPECT_LT(hidden.IndexOf(u"EnableTimeout"), 0);

  auto plain = std::make_shared<TZBScriptBasedAction>();
  EXPECT_FALSE(plain->GetCanTimeout());
  // The setter is accepted without an error but has no effect, since an action that cannot time
  // out keeps the option off.
  plain->SetEnableTimeout(true);
  EXPECT_FALSE(plain->GetEnableTimeout());
  // The list is used a second time. EnableTimeout was shown to be missing from it above, so
  // finding it now must be due to this action.
  plain->GetHiddenProperties(hidden);
  EXPECT_GE(hidden.IndexOf(u"EnableTimeout"), 0);
}

}  // namespace
}  // namespace taskelo
