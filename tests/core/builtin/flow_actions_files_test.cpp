// The flow actions in every project file form: read from the text form, written as XML, KDXML
// and text, read back, and written again to the same text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/builtin/group_action.h"
#include "core/builtin/if_then_action.h"
#include "core/builtin/include_project_action.h"
#include "core/builtin/loop_actions.h"
#include "core/builtin/run_action_list_action.h"
#include "core/engine/target_root.h"
#include "core/init/core_init.h"
#include "core/project/application.h"
#include "core/project/project_interfaces.h"
#include "core/variables/target_param_values.h"

namespace taskelo {
namespace {

// The tests address the 17 root actions of Default by position: 1 is the group, 2 the If, 7 the
// For loop, 13 the list run and 16 the include. Adding or moving an action here shifts those
// indexes. The actionlistid of the list run is the targetid of Sub, so the two must change
// together.
const char* const kProject = R"(project
begin
  name = Flow
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
        action.comment
        begin
          description = "Note"
        end
        action.group
        begin
          description = "Steps"
          action.delay
          begin
            delay = 250
          end
        end
        action.ifthen
        begin
          lhsstoragestring = "%A%"
          rhsstoragestring = "1"
          operatorsstoragestring = "<>"
          termjoiner = jwAnd
          action.comment
          begin
          end
        end
        action.else
        begin
        end
        action.if.prevfailed
        begin
        end
        action.switch
        begin
          switchvalue = "%A%"
          action.case
          begin
            casevalue = "^a"
            useregex = true
          end
          action.else
          begin
          end
        end
        action.while
        begin
          action.loop.exit
          begin
          end
        end
        action.forloop
        begin
          zbvariable = I
          fromvalue = 1
          tovalue = 10
          stepvalue = 3
        end
        action.try
        begin
          maxretryattempts = 2
          action.raise
          begin
            exceptionmessage = "Broken"
          end
        end
        action.catch
        begin
          errorsvariablename = ERRS
          appenderrors = true
        end
        action.finally
        begin
        end
        action.end
        begin
        end
        action.group.parallel
        begin
          limitthreads = true
          maxthreads = 3
          threadstartdelayms = 500
        end
        action.actionlist.run
        begin
          actionlistid = "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}"
        end
        action.actionlist.exit
        begin
        end
        action.build.stop
        begin
          buildresult = true
        end
        action.project.include
        begin
          projectfile = "%PROJECTDIR%/sub.qxp5"
          runactionlist = Build
          sharehostvariablenamespace = false
          tprojectparametercollection
          begin
            tprojectparameter
            begin
              name = P
              strvalue = "%A%"
              outoutvariablename = OUT
            end
            tprojectparameter
            begin
              name = V
              strvalue = "v"
            end
          end
        end
      end
    end
    target
    begin
      name = Sub
      targetid = {C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}
      trootaction
      begin
      end
    end
  end
end
)";

// Read as binary, so the zero bytes and line ends of the UTF-16 text arrive unchanged and two
// files can be compared byte for byte. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text form is written as UTF-16 LE.
std::string Wide(const std::string& ascii) {
  // Each character is followed by a zero byte, so "OUT" becomes the six bytes 4F 00 55 00 54 00.
  // This holds for ASCII only; anything else would need a real conversion.
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class FlowFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCore();
    // The directory has a fixed name, so it is emptied before each test; a file left by an earlier
    // one could otherwise stand in for a save that wrote nothing.
    dir_ = std::filesystem::temp_directory_path() / "taskelo_flow_files";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // Makes a new application instance for each load, so a project read back shares no objects with
  // the one that wrote it. The caller keeps the returned pointer for as long as it uses the
  // project's lists and actions.
  IZBApplicationInstancePtr Load(const std::filesystem::path& file) {
    auto app = NewApplicationInstance(false);
    app->LoadProject(FromUTF8(file.string()), DontLoad, nullptr, false);
    return app;
  }
  std::filesystem::path dir_;
};

// First checks what was read from the text form, then saves it once as the reference text. Each
// further form is written, loaded into a new instance and saved as text again, so a property lost
// on the way shows up as a difference from the reference. KDXML is compared by its actions and
// selected properties instead.
TEST_F(FlowFilesTest, EveryFormKeepsTheActions) {
  std::ofstream(dir_ / "flow.qxp5") << kProject;
  auto app = Load(dir_ / "flow.qxp5");
  auto root = TargetRootAction(app->GetProject()->GetActionLists()->GetListByName(u"Default"));
  ASSERT_NE(root, nullptr);
  // Fatal on purpose: the fixed indexes below are meaningless if an action was dropped or added
  // while reading.
  ASSERT_EQ(root->GetChildActionCount(), 17);
  auto forLoop = std::dynamic_pointer_cast<TZBForLoop>(root->GetChildAction(7));
  ASSERT_NE(forLoop, nullptr);
  EXPECT_EQ(forLoop->FToValue, 10);
  EXPECT_EQ(forLoop->FStepValue, 3);
  auto ifAction = std::dynamic_pointer_cast<TZBIfThenAction>(root->GetChildAction(2));
  ASSERT_NE(ifAction, nullptr);
  // The operator is given in the file as the text "<>" and must arrive as the enum value, not as
  // the default operator.
  EXPECT_EQ(ifAction->GetIfOperator(), coNotEqual);
  EXPECT_EQ(ifAction->FTermJoiner, jwAnd);
  // The old element name of Run Action List reads as the action.
  EXPECT_NE(std::dynamic_pointer_cast<TRunActionListAction>(root->GetChildAction(13)), nullptr);
  auto include = std::dynamic_pointer_cast<TIncludeProjectAction>(root->GetChildAction(16));
  ASSERT_NE(include, nullptr);
  EXPECT_FALSE(include->FShareHostVariableNameSpace);
  ASSERT_EQ(include->GetParams()->Count(), 2);
  EXPECT_EQ(ToUTF8(include->GetParams()->GetParamByIndex(0)->GetOutVariableName()), "OUT");

  ASSERT_TRUE(app->SaveProject(FromUTF8((dir_ / "first.qxp5").string()), false));
  const std::string text = ReadAll(dir_ / "first.qxp5");
  // The old element name is accepted when reading, but saving writes the current one. The search
  // text goes through Wide because the file holds UTF-16.
  EXPECT_NE(text.find(Wide("action.target.execute")), std::string::npos);
  EXPECT_EQ(text.find(Wide("action.actionlist.run")), std::string::npos);
  // The same save call is used for each form; what differs is the file name, so the extension
  // selects the form. again.qxp5 takes the text form through one more load and save, which shows
  // that its output is stable.
  for (const char* form : {"flow.qxx5", "again.qxp5"}) {
    SCOPED_TRACE(form);
    ASSERT_TRUE(app->SaveProject(FromUTF8((dir_ / form).string()), false));
    auto back = Load(dir_ / form);
    const auto out = dir_ / (std::string(form) + ".out.qxp5");
    ASSERT_TRUE(back->SaveProject(FromUTF8(out.string()), false));
    // A plain truth check, so a failure prints this short message and not two whole UTF-16 files.
    EXPECT_TRUE(ReadAll(out) == text) << "the text written after reading " << form << " differs";
  }
  // The KDXML form: the list's actions come back with their properties.
  ASSERT_TRUE(app->SaveProject(FromUTF8((dir_ / "flow.kdxml").string()), false));
  auto back = Load(dir_ / "flow.kdxml");
  // Looked up by target ID here and by name above, so the ID must survive the KDXML form as well.
  auto list = back->GetProject()->GetActionLists()->GetListByTargetID(u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}");
  ASSERT_NE(list, nullptr);
  auto again = TargetRootAction(list);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->GetChildActionCount(), 17);
  // Comparing the names one by one checks both the kinds of the actions and their order.
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(ToUTF8(again->GetChildAction(i)->InternalGetActionName()),
              ToUTF8(root->GetChildAction(i)->InternalGetActionName()));
  auto forBack = std::dynamic_pointer_cast<TZBForLoop>(again->GetChildAction(7));
  ASSERT_NE(forBack, nullptr);
  EXPECT_EQ(forBack->FStepValue, 3);
  auto includeBack = std::dynamic_pointer_cast<TIncludeProjectAction>(again->GetChildAction(16));
  ASSERT_NE(includeBack, nullptr);
  EXPECT_EQ(ToUTF8(includeBack->FRunActionList), "Build");
  ASSERT_EQ(includeBack->GetParams()->Count(), 2);
  // The parameter value comes back as the unexpanded text; loading and saving must not replace the
  // variable reference with its current value.
  EXPECT_EQ(ToUTF8(includeBack->GetParams()->GetParamByIndex(0)->GetValue()), "%A%");
  EXPECT_EQ(ToUTF8(includeBack->GetParams()->GetParamByIndex(1)->GetName()), "V");
}

TEST_F(FlowFilesTest, GroupVariablesAreSavedAheadOfTheChildrenWithTheirDefaults) {
  std::ofstream(dir_ / "flow.qxp5") << kProject;
  auto app = Load(dir_ / "flow.qxp5");
  auto root = TargetRootAction(app->GetProject()->GetActionLists()->GetListByName(u"Default"));
  auto group = std::dynamic_pointer_cast<TGroupAction>(root->GetChildAction(1));
  ASSERT_NE(group, nullptr);
  // The fifth argument, "inner", is the variable's default value, which is what the saved file has
  // to carry.
  group->GetVariableNameSpace()->AddVariable(u"X", u"", btString, u"", u"inner", false, false, false, u"", u"");
  // Gives the variable a current value that differs from its default, so the saved text shows
  // which of the two was written.
  group->GetVariableNameSpace()->SetVariableValue(u"X", Variant(String(u"changed at run time")));
  ASSERT_TRUE(app->SaveProject(FromUTF8((dir_ / "vars.qxp5").string()), false));
  const std::string text = ReadAll(dir_ / "vars.qxp5");
  EXPECT_EQ(text.find(Wide("changed at run time")), std::string::npos);
  // "Steps" is the description of the group, and both searches below start from it, so a match
  // earlier in the file cannot count. The variable has to be written before the first child
  // action.
  const auto steps = text.find(Wide("Steps"));
  const auto variable = text.find(Wide("inner"), steps);
  const auto delay = text.find(Wide("action.delay"), steps);
  ASSERT_NE(variable, std::string::npos);
  EXPECT_LT(variable, delay);

  auto back = Load(dir_ / "vars.qxp5");
  auto again = std::dynamic_pointer_cast<TGroupAction>(
      TargetRootAction(back->GetProject()->GetActionLists()->GetListByName(u"Default"))->GetChildAction(1));
  ASSERT_NE(again, nullptr);
  auto x = again->GetVariableNameSpace()->GetVariable(u"X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ToUTF8(x->GetDefaultValue()), "inner");
  EXPECT_EQ(again->GetChildActionCount(), 1);
  // The project's variables do not see the group's.
  EXPECT_FALSE(back->GetProject()->GetVariables()->IsVariableDefined(u"X"));
}

// The example project is kept in two forms that must stay one project: both are written as text
// and compared, action IDs aside (the text form gives none, so each load makes its own).
TEST_F(FlowFilesTest, TheExampleFormsAreOneProject) {
  // The examples lie two levels above the test data directory, so moving either one breaks this
  // path.
  const std::filesystem::path examples = std::filesystem::path(TASKELO_TEST_DATA_DIR) / ".." / ".." / "examples";
  std::string texts[2];
  int i = 0;
  for (const char* form : {"hello.qxp5", "hello.qxx5"}) {
    auto app = Load(examples / form);
    ASSERT_NE(app->GetProject(), nullptr) << form;
    const auto out = dir_ / (std::string(form) + ".txt.qxp5");
    ASSERT_TRUE(app->SaveProject(FromUTF8(out.string()), false));
    std::istringstream in(ReadAll(out));
    std::string line;
    // The split is made on the newline byte of a two-byte unit, so its zero byte lands at the
    // start of the next line. Dropping the zero bytes below repairs that along with the rest.
    while (std::getline(in, line)) {
      std::string ascii;  // the examples are ASCII: drop the high bytes of the UTF-16 units
      for (char c : line)
        if (c != '\0') ascii += c;
      // The comparison starts at the first non-blank character, so "id = " matches a plain id line
      // at any depth, while "targetid = " is kept and compared. A blank line gives npos and is
      // kept by the first test, since compare would throw at that position.
      const std::size_t at = ascii.find_first_not_of(' ');
      if (at == std::string::npos || ascii.compare(at, 5, "id = ") != 0) texts[i] += ascii + "\n";
    }
    ++i;
  }
  EXPECT_TRUE(texts[0] == texts[1]) << "hello.qxp5 and hello.qxx5 differ";
  // Two empty or cut-off texts would also be equal, so this makes sure that a real action was
  // written.
  EXPECT_NE(texts[0].find("action.project.include"), std::string::npos);
}

}  // namespace
}  // namespace taskelo
