/*
 * Takes one project from loading to closing with the run log hooks installed, and checks that its
 * log goes along. Loading gives a log beside the project file, messages sent to the action queue
 * are recorded in it, and the exporter found through the same log file writes them out as XML.
 * Core setup and the hooks come before the application instance is created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../foundation/utils/temp_dir.h"
#include "core/init/core_init.h"
#include "core/base/io/path.h"
#include "core/logging/application_run_log.h"
#include "core/logging/application_run_log_hooks.h"
#include "core/project/application.h"
#include "core/project/run_log_export.h"
#include "run_events.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

TEST(ApplicationRunLogHooks, AProjectRunLandsInItsLogAndExports) {
  InitCore();
  InstallApplicationRunLogHooks();
  TempDir dir;
  String project = dir.UFile("fixture.qxp5");
  // Works on a copy, so the log and the later renaming stay within the temporary folder.
  std::filesystem::copy_file(std::filesystem::path(TASKELO_TEST_DATA_DIR) / "project" / "fixture.qxp5",
                             ToUTF8(project));
  auto app = NewApplicationInstance(true);
  ASSERT_TRUE(app->LoadProject(project, Load, nullptr, false));
  auto log = TZBApplicationRunLog::Of(app->GetLogFile());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->GetLogFile()->GetFileName(), dir.UFile("fixture.log5"));

  logging_test::TSampleRun run;
  run.Post(app->GetActionMessageChannel()->GetQueue(), u"fixture run");
  // The name sent here is the one passed to ExportCurrentLog below.
  app->GetActionMessageChannel()->GetQueue().Send(TCoreBuildExportLogMessage(u"exporter"));
  auto exporter = RunLogExportOf(app->GetLogFile());
  ASSERT_TRUE(exporter);
  String out = dir.UFile("run.xml");
  ASSERT_TRUE(exporter->ExportCurrentLog(*app, nullptr, out, efXML, TLogExportHTMLStyle::Flat,
                                         TLogExportHtmlTheme::Unset, {eoIncludeXMLRoot}, nullptr, u"", u"exporter",
                                         true, {}));
  std::ifstream in(ToUTF8(out));
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("projectname=\"fixture.qxp5\""), std::string::npos);
  EXPECT_NE(xml.find("filename=\"" + ToUTF8(project) + "\""), std::string::npos);

  // Saved under another name: the log follows the project.
  String renamed = dir.UFile("renamed.qxp5");
  ASSERT_TRUE(app->SaveProject(renamed, true));
  EXPECT_EQ(log->GetLogFile()->GetFileName(), dir.UFile("renamed.log5"));
  // The recorded run is still there after the rename, so the log was carried over and not started
  // afresh.
  EXPECT_EQ(log->GetLogFile()->GetLogCount(), 1);
  app->CloseProject();
  // The test's own pointer lets it look at the log after the project has closed.
  EXPECT_FALSE(log->GetLogFile()->GetIsOpen());
}

}  // namespace
}  // namespace taskelo
