/*
 * Tests the log export from two sides: ExecuteExportLog called with plain settings and a fake
 * context, and the action class loaded from project text. For the first, a sample run is posted to
 * the application's message channel, and the export then has the context queue its request behind
 * the run's events. The settings tests follow how defaults are copied from the log options and how
 * a template name decides the HTML style. The project test also saves, reloads and saves again to
 * show that the written text is stable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../foundation/utils/temp_dir.h"
#include "../logging/run_events.h"
#include "core/actions/action_service.h"
#include "core/builtin/export_log.h"
#include "core/engine/target_root.h"
#include "core/init/core_init.h"
#include "core/logging/log_options.h"
#include "core/project/application.h"
#include "core/project/validation_error_list.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

// Reads in binary so that line ends stay as written. A file that can't be opened gives an empty
// string, so a check that some text is absent proves nothing without one that other text is
// present.
std::string ReadAll(const String& file) {
  std::ifstream in(ToUTF8(file), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stands between the export and the application: it records messages, counts requests and expands
// nothing. App must be set before an export is requested, as the request goes through its channel.
class TFakeContext : public TExportLogContext {
 public:
  std::shared_ptr<IZBApplicationInstance> App;
  std::vector<std::pair<String, TStatusTag>> Messages;
  int ExportRequests = 0;
  bool Stop = false;

  // A blank value is an error only when the caller asks for that. The message is built from the
  // property name, as in "Output File is empty".
  bool TryExpandExpression(const String& propertyName, const String& value, String& result, bool failIfBlank) override {
    if (failIfBlank && value.empty()) {
      SendMessage(propertyName + u" is empty", Error);
      return false;
    }
    result = value;
    return true;
  }
  String ExpandExpression(const String& value) override { return value; }
  void SendMessage(const String& text, TStatusTag tag) override { Messages.emplace_back(text, tag); }
  // The request uses the queue that received the run's events, so it stands behind them, and it
  // carries this context's object ID.
  void SendExportLogMessage() override {
    ++ExportRequests;
    App->GetActionMessageChannel()->GetQueue().Send(TCoreBuildExportLogMessage(GetObjectID()));
  }
  std::shared_ptr<IZBApplicationInstance> GetApplicationInstance() override { return App; }
  IStringExpand* GetExpander() override { return nullptr; }
  String GetObjectID() override { return u"{EEEEEEEE-0000-0000-0000-000000000001}"; }
  bool GetStopSignalled() override { return Stop; }
};

class ExportLogTest : public ::testing::Test {
 protected:
  // The project is copied so that nothing is written beside the shared test data. The run is
  // posted last because it needs the application's channel. If loading fails, the fatal assertion
  // also keeps the test body from running.
  void SetUp() override {
    InitCore();
    project_ = dir_.UFile("fixture.qxp5");
    std::filesystem::copy_file(std::filesystem::path(TASKELO_TEST_DATA_DIR) / "project" / "fixture.qxp5",
                               ToUTF8(project_));
    context_.App = NewApplicationInstance(true);
    ASSERT_TRUE(context_.App->LoadProject(project_, Load, nullptr, false));
    run_.Post(context_.App->GetActionMessageChannel()->GetQueue(), u"nightly");
  }
  // Members are destroyed in reverse order, so the context lets go of the application before dir_
  // goes.
  TempDir dir_;
  String project_;
  logging_test::TSampleRun run_;
  TFakeContext context_;
};

// NoHeaderForFragment is set although the whole run is exported. The export must neither be upset
// by it nor write a corrected value back into the caller's settings.
TEST_F(ExportLogTest, ExportsTheWholeRunAsHtml) {
  TExportLogSettings s;
  s.OutputFile = dir_.UFile("run.html");
  s.ExportFormat = efHTML;
  s.NoHeaderForFragment = true;
  ASSERT_TRUE(ExecuteExportLog(s, context_));
  EXPECT_TRUE(s.NoHeaderForFragment);  // running changes no setting
  EXPECT_EQ(context_.ExportRequests, 1);
  EXPECT_EQ(context_.Messages.front().first, u"Exporting log to file: " + s.OutputFile);
  EXPECT_EQ(context_.Messages.back(), (std::pair<String, TStatusTag>(u"Success", Success)));
  EXPECT_NE(ReadAll(s.OutputFile).find("Check results"), std::string::npos);
}

TEST_F(ExportLogTest, ActionFragmentWithoutHeaderAndFailures) {
  TExportLogSettings s;
  s.OutputFile = dir_.UFile("action.xml");
  s.ExportFormat = efXML;
  s.ExportFragment = expAction;
  s.FragmentActionID = run_.Fail;  // no such action in the project: the raw ID is used
  s.NoHeaderForFragment = true;
  ASSERT_TRUE(ExecuteExportLog(s, context_));
  std::string xml = ReadAll(s.OutputFile);
  // The XML declaration is the header that a fragment leaves out. The next check makes sure that
  // the file isn't simply empty.
  EXPECT_EQ(xml.find("<?xml"), std::string::npos);
  EXPECT_NE(xml.find("Check results"), std::string::npos);

  // A missing custom style sheet: logged and failed, not raised.
  s.ExportFormat = efHTML;
  // The settings object is used again, so the fragment ID and the header flag are still set from
  // the export above.
  s.ExportFragment = expFull;
  s.TemplateFile = dir_.UFile("none.xsl");
  s.OutputFile = dir_.UFile("x.html");
  context_.Messages.clear();
  EXPECT_FALSE(ExecuteExportLog(s, context_));
  // Message 0 comes before the template is mentioned, so this one is looked for at index 1.
  EXPECT_EQ(context_.Messages[1].first, u"Using alternative template file: " + s.TemplateFile);
  EXPECT_EQ(context_.Messages.back().first, u"Error Exporting Log : Stylesheet not found: " + s.TemplateFile);

  // An empty output file fails before anything is asked of the run.
  TExportLogSettings empty;
  context_.Messages.clear();
  EXPECT_FALSE(ExecuteExportLog(empty, context_));
  EXPECT_EQ(context_.Messages.back().first, u"Output File is empty");
}

// LoadDefaults copies the options' values, and Loaded then settles the style from the template
// name. Naming the stock sheet gives Flat and clears the template, even though the style was Tree
// before; another name gives Custom. The description shows the path with its variable unexpanded.
TEST(ExportLogSettings, DefaultsTemplatesAndDescription) {
  TZBLogOptions options;
  options.SetDefExportFormat(efText);
  options.SetDefLogExportHtmlStyle(TLogExportHTMLStyle::Tree);
  options.SetIncludeActionType(true);
  TExportLogSettings s;
  s.LoadDefaults(&options);
  EXPECT_EQ(s.ExportFormat, efText);
  EXPECT_EQ(s.HTMLStyle, TLogExportHTMLStyle::Tree);
  EXPECT_TRUE(s.GetExportOptions().Contains(eoIncludeActionType));
  EXPECT_FALSE(s.GetExportOptions().Contains(eoIncludeXMLRoot));
  options.SetDefExportFormat(efXML);  // later changes do not reach existing settings
  EXPECT_EQ(s.ExportFormat, efText);
  s.OutputFile = u"%DIR%\\log.txt";
  EXPECT_EQ(s.GetFormattedDescription(), u"Export log as Text to file: %DIR%\\log.txt");
  s.TemplateFile = u"ConvertLogToHTML.xsl";
  s.Loaded();
  EXPECT_EQ(s.HTMLStyle, TLogExportHTMLStyle::Flat);
  EXPECT_EQ(s.TemplateFile, u"");
  s.TemplateFile = u"mine.xsl";
  s.Loaded();
  EXPECT_EQ(s.HTMLStyle, TLogExportHTMLStyle::Custom);
}

// ---- The action class ----

const char* const kExportProject = R"(project
begin
  name = Exports
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
        action.log.export
        begin
          outputfile = "%PROJECTDIR%/run.html"
          templatefile = "ConvertLogToHTML.xsl"
          htmlstyle = Custom
        end
        action.log.export
        begin
          outputfile = "list.xml"
          exportformat = efXML
          exportfragment = expActionList
          actionlistid = "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}"
          fragmentactionid = "{AAAAAAAA-0000-0000-0000-000000000002}"
          templatefile = "mine.xsl"
          noheaderforfragment = true
        end
      end
    end
  end
end
)";

// The two actions in the text cover both template cases: the first names the stock sheet while
// claiming Custom and ends up Flat, the second keeps its own sheet. Loading alone has to bring
// this about, as the test never calls Loaded itself.
TEST(ExportLogAction, IsABuiltInActionThatLoadsSavesAndValidates) {
  InitCore();
  EXPECT_EQ(ActionService()->GetActionClassByName(u"Export Log to File"), &TExportLogAction::MetaClass());
  TempDir dir;
  // The temporary stream closes with this statement, so the text is complete on disk before the
  // project is loaded.
  std::ofstream(dir.File("exports.qxp5")) << kExportProject;
  auto app = NewApplicationInstance(false);
  ASSERT_TRUE(app->LoadProject(dir.UFile("exports.qxp5"), DontLoad, nullptr, false));
  auto root = TargetRootAction(app->GetProject()->GetActionLists()->GetListByName(u"Default"));
  ASSERT_EQ(root->GetChildActionCount(), 2);
  auto stock = std::dynamic_pointer_cast<TExportLogAction>(root->GetChildAction(0));
  auto list = std::dynamic_pointer_cast<TExportLogAction>(root->GetChildAction(1));
  ASSERT_TRUE(stock && list);
  // The stock sheet named as a template is the Flat style; another template is Custom.
  EXPECT_EQ(stock->HTMLStyle, TLogExportHTMLStyle::Flat);
  EXPECT_EQ(stock->TemplateFile, u"");
  EXPECT_EQ(list->HTMLStyle, TLogExportHTMLStyle::Custom);
  EXPECT_EQ(list->ExportFormat, efXML);
  EXPECT_EQ(list->ActionListID, u"{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}");
  EXPECT_EQ(list->GetFormattedDescription(), u"Export log as XML to file: list.xml");
  // The ID repair sees the list reference only while a list is exported.
  EXPECT_TRUE(list->RefersToActionList());
  EXPECT_FALSE(stock->RefersToActionList());

  // Saved and read back, the text is the same.
  ASSERT_TRUE(app->SaveProject(dir.UFile("first.qxp5"), false));
  auto back = NewApplicationInstance(false);
  ASSERT_TRUE(back->LoadProject(dir.UFile("first.qxp5"), DontLoad, nullptr, false));
  ASSERT_TRUE(back->SaveProject(dir.UFile("second.qxp5"), false));
  // The first saved file is compared with the second, not with the text above, whose layout is
  // written by hand and need not match the writer's.
  EXPECT_EQ(ReadAll(dir.UFile("first.qxp5")), ReadAll(dir.UFile("second.qxp5")));

  // No output file: one validation entry naming it.
  auto error = TZBActionValidationError::CreateEx(u"", 0, u"", u"", u"");
  EXPECT_TRUE(stock->Validate(error));
  TExportLogAction fresh;
  EXPECT_FALSE(fresh.Validate(error));
  EXPECT_EQ(error->GetErrors().Text(), u"Output File=An output file has not been specified\r\n");
}

// The constructor itself takes over the options, so they have to be registered and set before the
// action is created. The values are copied, which is why changing the format to XML afterwards
// leaves the action at text.
TEST(ExportLogAction, ANewActionTakesTheLoadedLogOptions) {
  InitCore();
  RegisterLogOptions();
  auto options = LogOptions();
  ASSERT_TRUE(options);
  options->SetDefExportFormat(efText);
  options->SetDefLogExportHtmlTheme(TLogExportHtmlTheme::Light);
  options->SetIncludeActionStartTime(true);
  TExportLogAction action;
  EXPECT_EQ(action.ExportFormat, efText);
  EXPECT_EQ(action.HTMLTheme, TLogExportHtmlTheme::Light);
  EXPECT_TRUE(action.IncludeActionStartTime);
  options->SetDefExportFormat(efXML);  // a later change leaves the action as it was
  EXPECT_EQ(action.ExportFormat, efText);
}

}  // namespace
}  // namespace taskelo
