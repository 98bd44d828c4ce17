// Include Project through the real target runner: a project read from its text form includes
// other projects written beside it; the table gives the including actions, and the run's
// result, the actions started and a line it must log come out.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "core/builtin/include_project_action.h"
#include "core/engine/target_root.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/foundation/messaging/messages.h"
#include "core/project/application.h"
#include "core/project/project_interfaces.h"
#include "core/variables/variables_interfaces.h"
#include "support/engine/scenario_fixture.h"

namespace taskelo {
namespace {

using namespace test_support;

// Wraps properties in one element of the project text form. The id doubles as the description, and
// properties is pasted in verbatim, so it must hold complete lines that each end in a newline.
std::string Action(const std::string& element, const std::string& id, const std::string& properties = "") {
  return "        " + element + "\n        begin\n          id = " + id + "\n          description = \"" + id +
         "\"\n" + properties + "        end\n";
}
// The value is written as given, so variable references such as %V% stay in the text and are
// expanded only when the action runs.
std::string SetVar(const std::string& id, const std::string& name, const std::string& value) {
  return Action("action.variable.set", id, "          variablename = " + name + "\n          newvalue = \"" + value + "\"\n");
}
// An Include Project action; parameters are (name, value, out variable) triples.
std::string Include(const std::string& id, const std::string& file, const std::string& more = "",
                    const std::vector<std::array<std::string, 3>>& params = {}) {
  // Optional properties in more come after projectfile and before the parameter collection, again
  // as whole lines.
  std::string props = "          projectfile = \"" + file + "\"\n" + more;
  if (!params.empty()) {
    props += "          tprojectparametercollection\n          begin\n";
    // The out variable line is left out for an empty third member, so {"V", "%W%", ""} yields a
    // parameter with a name and a value only.
    for (const auto& [name, value, out] : params)
      props += "            tprojectparameter\n            begin\n              name = " + name +
               "\n              strvalue = \"" + value + "\"\n" +
               (out.empty() ? "" : "              outoutvariablename = " + out + "\n") + "            end\n";
    props += "          end\n";
  }
  return Action("action.project.include", id, props);
}
// Builds one action list of a project. The params text, when given, declares the list's own
// arguments and sits before the root action that holds the actions.
std::string List(const std::string& name, const std::string& id, const std::string& actions,
                 const std::string& params = "") {
  return "    target\n    begin\n      name = " + name + "\n      targetid = " + id + "\n" + params +
         "      trootaction\n      begin\n" + actions + "      end\n    end\n";
}
// variables is a space-separated run of name=value items, so a value cannot contain a space and
// each item needs its "=". An item without one would use its whole text as both name and value.
std::string Project(const std::string& name, const std::string& lists, const std::string& variables) {
  std::string vars;
  // For "V=v0 R=" the first pass takes 0 to 4 and gives V the default v0. The second starts at 5,
  // finds no further space, ends at 7 and gives R an empty default; at then becomes 8 and the loop
  // stops.
  for (std::size_t at = 0; at < variables.size();) {
    std::size_t end = variables.find(' ', at);
    if (end == std::string::npos) end = variables.size();
    const std::string item = variables.substr(at, end - at);
    const std::size_t eq = item.find('=');
    vars += "    variable\n    begin\n      name = " + item.substr(0, eq) + "\n      defaultvalue = \"" +
            item.substr(eq + 1) + "\"\n      variablescope = vtProject\n    end\n";
    at = end + 1;
  }
  return "project\nbegin\n  name = " + name + "\n  targets\n  begin\n" + lists +
         "  end\n  variables\n  begin\n    name = Project\n" + vars + "  end\nend\n";
}

// Every list of the included projects has the target ID of the including project's own list, so
// the include must renumber them.
const char* const kMainListID = "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}";

// Actions is a std::string because the helpers build it at run time; the other texts are literals
// that outlive the tests.
struct TIncludeCase {
  const char* Name;
  std::string Actions;   // the including list, before a last action z
  bool Result;
  const char16_t* Started;
  TStatusTag Tag;
  const char* Line;       // "$DIR" stands for the projects' folder
  const char* Variable;   // a variable of the including project and its value after the run, or null
  const char* Value;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a byte dump of the struct.
void PrintTo(const TIncludeCase& c, std::ostream* os) { *os << c.Name; }

// Started shows how far a run got: a closing z means the including list went on after the include,
// while "i f" means the failure inside stopped both. In the parameters case P is an argument of
// Build and V a project variable of Sub; %W% expands to w1 in the including project, so b1 sets R
// to p1/w1 and P's value p1 comes back in OUT. With sharing off, R in the including project stays
// empty; with sharing on, s1 leaves v0 in it.
const TIncludeCase kCases[] = {
    {"RunsTheStartListSharingVariables", Include("i", "%PROJECTDIR%/sub.qxp5"), true, u"i s1 z", Success,
     "i: Included project successfully run", "R", "v0"},
    {"ParametersSplitIntoListParametersAndVariables",
     Include("i", "%PROJECTDIR%/sub.qxp5", "          runactionlist = Build\n          sharehostvariablenamespace = false\n",
             {{{"P", "p1", "OUT"}}, {{"V", "%W%", ""}}}),
     true, u"i b1 z", Information, "b1: Variable R set to: p1/w1", "OUT", "p1"},
    {"OutVariableIsReported",
     Include("i", "%PROJECTDIR%/sub.qxp5", "          runactionlist = Build\n          sharehostvariablenamespace = false\n",
             {{{"P", "p1", "OUT"}}}),
     true, u"i b1 z", Success, "i: Out variable [OUT] was set to [p1].", "R", ""},
    {"UndefinedVariableWarns", Include("i", "%PROJECTDIR%/sub.qxp5", "", {{{"Q", "1", ""}}}), true, u"i s1 z",
     Warning, "i: Warning -  Variable : [Q] does not exist in the included project", nullptr, nullptr},
    {"UndefinedVariableFailsWhenAsked",
     Include("i", "%PROJECTDIR%/sub.qxp5", "          failifundefinedvars = true\n", {{{"Q", "1", ""}}}), false, u"i",
     Error, "i: Error - Variable : [Q] does not exist in the included project", nullptr, nullptr},
    {"SelfIncludeIsRefused", Include("i", "%PROJECTDIR%/main.qxp5"), false, u"i", Error,
     "i: Recursion detected, a project cannot include itself. Use Run Action List to run a different target.", nullptr,
     nullptr},
    {"SelfIncludeUnderAnotherSpellingIsRefused", Include("i", "%PROJECTDIR%/lib/.././main.qxp5"), false, u"i",
     Error, "i: Recursion detected, a project cannot include itself. Use Run Action List to run a different target.",
     nullptr, nullptr},
    {"IncludeCycleIsRefused", Include("i", "%PROJECTDIR%/back.qxp5"), false, u"i bi", Error,
     "bi: Recursion detected, a project cannot include itself. Use Run Action List to run a different target.",
     nullptr, nullptr},
    {"MissingFileFails", Include("i", "%PROJECTDIR%/nothere.qxp5"), false, u"i", Error,
     "i: File : $DIR/nothere.qxp5 - does not exist!", nullptr, nullptr},
    {"FailureInTheIncludedListFails",
     Include("i", "%PROJECTDIR%/sub.qxp5", "          runactionlist = Broken\n"), false, u"i f", Error,
     "i: Included project reported a failure", nullptr, nullptr},
    {"UnknownActionListFails", Include("i", "%PROJECTDIR%/sub.qxp5", "          runactionlist = Nope\n"), false, u"i",
     Error, "i: Action List [Nope] not found in project", nullptr, nullptr},
};

class IncludeProjectTest : public TScenarioTest, public ::testing::WithParamInterface<TIncludeCase> {
 protected:
  void SetUp() override {
    TScenarioTest::SetUp();
    // For a parameterized test the name contains a slash, as in RunsAsExpected/MissingFileFails,
    // so the folder is nested and create_directories has to make the parent too. A separate folder
    // per test keeps their files apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("taskelo_include_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left, so no old project file can be picked
    // up.
    std::filesystem::remove_all(dir_);
    // lib holds no files. It must exist for the path lib/.././main.qxp5 and as the working folder
    // of the relative include test.
    std::filesystem::create_directories(dir_ / "lib");
    dir_str_ = dir_.string();
    // Default, the list run when the include names none, reads only the variable V, while Build
    // also takes an argument P. Only Default reuses the including list's ID; Build and Broken have
    // their own.
    Write("sub.qxp5",
          Project("Sub",
                  List("Default", kMainListID, SetVar("s1", "R", "%V%")) +
                      List("Build", "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}", SetVar("b1", "R", "%P%/%V%"),
                           "      target.args\n      begin\n        target.arg\n        begin\n          name = P\n"
                           "          paramtype = paString\n        end\n      end\n") +
                      List("Broken", "{5D3E1F20-7A8B-4C9D-8E0F-1A2B3C4D5E33}", Action("test.fail", "f")),
                  "V=v0 R="));
    // back.qxp5 closes the loop main, back, main, so the refusal must come from bi, one level
    // down, and not from i.
    Write("back.qxp5", Project("Back", List("Default", kMainListID, Include("bi", "%PROJECTDIR%/main.qxp5")), "X=x"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything loads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Writes and loads the including project; its list runs through the real target runner.
  bool Run(const std::string& actions) {
    // The added action z marks that the list continued past the actions under test. R, OUT and W
    // are the variables that the table's cases read or fill.
    Write("main.qxp5", Project("Main", List("Default", kMainListID, actions + Action("test.succeed", "z")),
                               "R= OUT= W=w1"));
    // Kept in a member so that a test can still read the project's variables after the run.
    main_ = std::make_shared<TZBApplication>(false);
    main_->LoadProject(FromUTF8((dir_ / "main.qxp5").string()), DontLoad, nullptr, false);
    // Sends the run's messages to the fixture's channel, which the trace helpers below read.
    // Without it they would find nothing from this run.
    main_->SetActionMessageChannel(app_->Channel);
    main_->ResetVariables();
    auto project = main_->GetProject();
    auto runner = std::make_shared<TTargetRunner>(project->GetVariables());
    runner->SetApplication(main_);
    runner->SetProject(project);
    runner->SetDebugger(stepper_);
    runner->SetTarget(project->GetActionLists()->GetListByName(u"Default"));
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    // Both the runner and its step state must report success for the run to count as passed.
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }
  // The included run gives its actions new object IDs (the old ones come back afterwards): the
  // trace names every action by the ID it has in its file.
  String Original(const String& id) const {
    // Searches the start messages for the run-time ID, so it only works after the run has logged
    // them.
    for (const auto& s : app_->Channel->Of<TCoreActionStartMessage>())
      if (s.ActionID == id) return s.OriginalActionID;
    // An ID with no start message is returned unchanged, so its line still shows up in the output.
    return id;
  }
  // Joins the file IDs in start order, with an include ahead of the actions it runs, as in "i s1
  // z".
  String StartedAsInFiles() const {
    String out;
    for (const auto& s : app_->Channel->Of<TCoreActionStartMessage>())
      out += (out.empty() ? u"" : u" ") + s.OriginalActionID;
    return out;
  }
  // Gives each status message of one tag as "id: text", the form used by the Line column of the
  // table.
  std::vector<String> LinesAsInFiles(TStatusTag tag) const {
    std::vector<String> out;
    for (const auto& s : app_->Channel->Of<TCoreActionStatusMessage>())
      if (s.Status == tag) out.push_back(Original(s.ActionID) + u": " + s.MessageText);
    return out;
  }
  // Used only for failure output, to show what was logged in place of the expected line.
  String Lines(TStatusTag tag) const {
    String out;
    for (const auto& l : LinesAsInFiles(tag)) out += l + u"\n";
    return out;
  }

  std::filesystem::path dir_;
  std::string dir_str_;
  std::shared_ptr<TZBApplication> main_;
};

TEST_P(IncludeProjectTest, RunsAsExpected) {
  const TIncludeCase& c = GetParam();
  std::string line = c.Line;
  // The folder is known only at run time, so the table holds a placeholder; only its first
  // occurrence is replaced.
  if (auto at = line.find("$DIR"); at != std::string::npos) line.replace(at, 4, dir_str_);
  // Has to come first, since the checks below read the messages and variables this run leaves
  // behind. A mismatch does not end the test, so the later checks still report.
  EXPECT_EQ(Run(c.Actions), c.Result) << ToUTF8(Lines(Error));
  EXPECT_EQ(ToUTF8(StartedAsInFiles()), ToUTF8(c.Started));
  const auto lines = LinesAsInFiles(c.Tag);
  // Looks for one exact line among those of the tag; other lines with the same tag are allowed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), FromUTF8(line)), lines.end())
      << line << "\nlogged:\n" << ToUTF8(Lines(c.Tag));
  // Read from the including project, so this shows what the included run shared or handed back.
  if (c.Variable) {
    EXPECT_EQ(ToUTF8(main_->GetProject()->GetVariables()->GetVariableValue(FromUTF8(c.Variable)).AsString()),
              c.Value);
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, IncludeProjectTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A relative file name is read from the working folder; its canonical path still names the caller.
TEST_F(IncludeProjectTest, RelativeSelfIncludeIsRefused) {
  // The working folder belongs to the whole process. It is put back before any check, and before
  // TearDown deletes the folder it pointed into.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "lib");
  // From lib, ../main.qxp5 leads to the main.qxp5 that Run writes through dir_. This test has no
  // parameter, so GetParam must not be called here.
  const bool result = Run(Include("i", "../main.qxp5"));
  std::filesystem::current_path(previous);
  EXPECT_FALSE(result);
  const auto lines = LinesAsInFiles(Error);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      u"i: Recursion detected, a project cannot include itself. Use Run Action List to run a different "
                      u"target."),
            lines.end())
      << ToUTF8(Lines(Error));
}

TEST(IncludeProjectParameters, LinesAndLegacyValues) {
  TIncludeProjectAction action;
  TStringList lines;
  lines.Add(u"A=1");
  // A line without "=" adds no parameter but replaces the value of the one before it: A=1 followed
  // by x gives A the value x, and the count stays at 2.
  lines.Add(u"x");
  lines.Add(u"B=%A% and $(a)");
  action.SetParameters(lines);
  auto params = action.GetParams();
  ASSERT_EQ(params->Count(), 2);
  EXPECT_EQ(ToUTF8(params->GetParamByIndex(0)->GetValue()), "x");
  EXPECT_EQ(ToUTF8(action.GetParametersList().Text()), "A=x\r\nB=%A% and $(a)\r\n");

  params->GetParamByIndex(1)->SetOutVariableName(u"a");
  TStringList renames;
  // The rename ignores case: a=C changes the parameter name A, both reference forms %A% and $(a),
  // and the out variable a.
  renames.Add(u"a=C");
  action.RenameVariableReference(renames);
  EXPECT_EQ(ToUTF8(params->GetParamByIndex(0)->GetName()), "C");
  EXPECT_EQ(ToUTF8(params->GetParamByIndex(1)->GetValue()), "%C% and $(C)");
  EXPECT_EQ(ToUTF8(params->GetParamByIndex(1)->GetOutVariableName()), "C");

  TProjectParameter legacy;
  TStringList value;
  value.Add(u"a");
  value.Add(u"b");
  // The lines are joined with CRLF between them and none at the end, unlike the parameter list's
  // Text above, which ends with one.
  legacy.SetLegacyValue(value);
  EXPECT_EQ(ToUTF8(legacy.GetValue()), "a\r\nb");

  action.FProjectFile = u"sub.qxp5";
  EXPECT_EQ(ToUTF8(action.GetFormattedDescription()), "Include Project - [ sub.qxp5 ]");
  // The list name joins the description only once it is set.
  action.FRunActionList = u"Build";
  EXPECT_EQ(ToUTF8(action.GetFormattedDescription()), "Include Project - [ sub.qxp5 : Build ]");
}

}  // namespace
}  // namespace taskelo
