#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../foundation/utils/temp_dir.h"
#include "../logging/run_events.h"
#include "core/builtin/export_log.h"
#include "core/foundation/core_init.h"
#include "core/logging/log_options.h"
#include "core/project/application.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

std::string ReadAll(const String& file) {
  std::ifstream in(ToUTF8(file), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TFakeContext : public TExportLogContext {
 public:
  std::shared_ptr<IZBApplicationInstance> App;
  std::vector<std::pair<String, TStatusTag>> Messages;
  int ExportRequests = 0;
  bool Stop = false;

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
  void SetUp() override {
    InitCore();
    project_ = dir_.UFile("fixture.qxp5");
    std::filesystem::copy_file(std::filesystem::path(TASKELO_TEST_DATA_DIR) / "project" / "fixture.qxp5",
                               ToUTF8(project_));
    context_.App = NewApplicationInstance(true);
    ASSERT_TRUE(context_.App->LoadProject(project_, Load, nullptr, false));
    run_.Post(context_.App->GetActionMessageChannel()->GetQueue(), u"nightly");
  }
  TempDir dir_;
  String project_;
  logging_test::TSampleRun run_;
  TFakeContext context_;
};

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
  EXPECT_EQ(xml.find("<?xml"), std::string::npos);
  EXPECT_NE(xml.find("Check results"), std::string::npos);

  // A missing custom style sheet: logged and failed, not raised.
  s.ExportFormat = efHTML;
  s.ExportFragment = expFull;
  s.TemplateFile = dir_.UFile("none.xsl");
  s.OutputFile = dir_.UFile("x.html");
  context_.Messages.clear();
  EXPECT_FALSE(ExecuteExportLog(s, context_));
  EXPECT_EQ(context_.Messages[1].first, u"Using alternative template file: " + s.TemplateFile);
  EXPECT_EQ(context_.Messages.back().first, u"Error Exporting Log : Stylesheet not found: " + s.TemplateFile);

  // An empty output file fails before anything is asked of the run.
  TExportLogSettings empty;
  context_.Messages.clear();
  EXPECT_FALSE(ExecuteExportLog(empty, context_));
  EXPECT_EQ(context_.Messages.back().first, u"Output File is empty");
}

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

}  // namespace
}  // namespace taskelo
