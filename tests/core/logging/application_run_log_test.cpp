/*
 * Checks the application run log on real files in a temporary folder: how the log's name and
 * folder are chosen, how log files are checked, opened and replaced, and how a run is exported to
 * HTML and text. The fixture builds the log from a host that supplies the project name through a
 * callback and a message channel. Runs posted to that channel's queue are what the exports later
 * contain. Each test gets a new fixture, so logs and config files do not carry over.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../foundation/utils/temp_dir.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/windows_utils.h"
#include "core/logging/application_run_log.h"
#include "core/logging/log_receiver.h"
#include "core/logging/log_transformer.h"
#include "run_events.h"

namespace taskelo {
namespace {

using utils_test::TempDir;
using utils_test::WriteText;

// Takes a snapshot of the temporary XML files. A set makes two snapshots comparable, since a
// directory is listed in no fixed order.
std::set<std::string> ZBFiles(const String& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ToUTF8(folder)))
    if (e.path().filename().string().starts_with("ZB") && e.path().extension() == ".tmp")
      names.insert(e.path().filename().string());
  return names;
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space and the parentheses matter: they make the two naming rules tested below give
    // different names.
    project_ = dir_.UFile("My Project (2).qxp5");
    channel_ = TMessageChannelFactory::CreateChannel();
    TRunLogHost host;
    // The callback reads project_ through this at each call, so it must not be used after the
    // fixture is gone.
    host.ProjectFileName = [this] { return project_; };
    host.ActionMessageChannel = channel_;
    log_ = std::make_unique<TZBApplicationRunLog>(host);
  }
  // The config lies beside the project under the same base name, here My Project (2).qxlcfg.
  String Cfg() { return ChangeFileExt(project_, u".qxlcfg"); }

  TempDir dir_;
  String project_;
  std::shared_ptr<IMessageChannel> channel_;
  // Declared last and so destroyed first, while the project name and the channel it was built with
  // still exist.
  std::unique_ptr<TZBApplicationRunLog> log_;
};

TEST_F(RunLogTest, LogFileNamesAndTheConfigPrecedence) {
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(u"", false, true), u"");
  // Parentheses become underscores and spaces stay, so My Project (2) gives My Project _2_.
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, false, true), dir_.UFile("My Project _2_.log5"));
  // The second argument picks the older extension, .log4.
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, true, false), dir_.UFile("My Project _2_.log4"));
  // A log named by the older rule keeps being used.
  WriteText(dir_.UFile("My_Project__2_.log5"), "");
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, false, false), dir_.UFile("My_Project__2_.log5"));
  // Removed because its presence would decide the names checked from here on.
  DeleteFile(dir_.UFile("My_Project__2_.log5"));

  String machine = TWindowsUtils::MachineName(), user = TWindowsUtils::WindowsUserID();
  String mine = dir_.UFile("machine-default"), other = dir_.UFile("default-user");
  // Sections are machine names and keys are user names, with default standing in for either. Both
  // pairs match, and the one for this machine with the default user comes before the default
  // machine with this user.
  WriteText(Cfg(), "[" + ToUTF8(machine) + "]\ndefault=" + ToUTF8(mine) + "\n[default]\n" + ToUTF8(user) + "=" +
                       ToUTF8(other) + "\n");
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, false, true), mine + u"/My Project _2_.log5");
  EXPECT_TRUE(TPathUtils::DirectoryExists(mine));  // created
  // With the last argument false the config is not used, and the log stays in the project's
  // folder.
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, false, false), dir_.UFile("My Project _2_.log5"));
  // A folder that cannot be made falls through to the next pair, then to the project's folder.
  WriteText(dir_.UFile("file"), "");
  // A regular file stands where the parent folder should be, so sub cannot be created and the
  // first pair fails.
  WriteText(Cfg(), "[" + ToUTF8(machine) + "]\ndefault=" + dir_.File("file") + "/sub\n[default]\n" + ToUTF8(user) +
                       "=" + ToUTF8(other) + "\n");
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, false, true), other + u"/My Project _2_.log5");
  WriteText(Cfg(), "[default]\ndefault=" + dir_.File("file") + "/sub\n");
  EXPECT_EQ(TZBApplicationRunLog::GetLogFileName(project_, false, true), dir_.UFile("My Project _2_.log5"));
}

TEST_F(RunLogTest, PreCheckOpenAndTemporaryLogs) {
  String name = TZBApplicationRunLog::GetLogFileName(project_, false, false);
  // Starts with some text so that the next check can show that success clears it.
  String message = u"x";
  EXPECT_TRUE(log_->PreCheckProjectLogfile(name, message));  // missing passes
  EXPECT_EQ(message, u"");
  log_->OpenLogFile(name, {});
  // The archive open on this very file is closed so the exclusive test can pass.
  EXPECT_TRUE(log_->PreCheckProjectLogfile(name, message)) << ToUTF8(message);
  EXPECT_FALSE(log_->GetLogFile()->GetIsOpen());
  // Root may write in spite of the permission bits, so the read-only case cannot be produced for
  // that user.
  if (geteuid() != 0) {
    chmod(ToUTF8(name).c_str(), 0444);
    EXPECT_FALSE(log_->PreCheckProjectLogfile(name, message));
    EXPECT_EQ(message, u"Log file is read only: " + name);
    // Makes the file writable again, because it is opened once more below.
    chmod(ToUTF8(name).c_str(), 0644);
  }
  log_->OpenNewTemporaryLogFile();
  String temp = log_->GetTmpFile();
  EXPECT_TRUE(ExtractFileName(temp).starts_with(u"ZBTempLog-"));
  EXPECT_TRUE(temp.ends_with(u".log5"));
  EXPECT_TRUE(FileExists(temp));
  log_->OpenLogFile(name, {});  // discards the temporary log
  EXPECT_FALSE(FileExists(temp));
  EXPECT_EQ(log_->GetTmpFile(), u"");
  try {
    // The test does not create wrong.txt, so the refusal rests on its name. The expected message
    // shows the inner reason behind the general prefix.
    log_->OpenLogFile(dir_.UFile("wrong.txt"), {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to read log file: Unable to delete existing log file (not a Taskelo log file) : " +
                               dir_.UFile("wrong.txt"));
  }
}

TEST_F(RunLogTest, ExportsOfTheCurrentRun) {
  log_->OpenLogFile(TZBApplicationRunLog::GetLogFileName(project_, false, false), {});
  log_->MakeStandAlone();
  try {
    // No run has been posted yet, so there is no current log to give an ID.
    log_->GetCurrentBuildID();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to open current log.");
  }
  logging_test::TSampleRun run;
  run.Post(channel_->GetQueue());
  // The exports of the current run below pass this same name.
  channel_->GetQueue().Send(TCoreBuildExportLogMessage(u"me"));
  // Intermediate XML files go to the temporary folder; none may stay behind.
  String probe = TFileInfo::GetTemporaryFileName(u"ZB", u"");
  String tempFolder = ExtractFilePath(probe);
  // Only the folder of the probe is wanted; the file goes before the snapshot so that it is not
  // counted.
  DeleteFile(probe);
  auto before = ZBFiles(tempFolder);
  TZBLogExportOptions options{eoIncludeXMLRoot, eoIncludeActionOutput, eoIncludeHeading, eoIncludeSummary};
  String html = dir_.UFile("out/run.html");
  ForceDirectories(dir_.UFile("out"));
  ASSERT_TRUE(log_->ExportCurrentLog(nullptr, html, efHTML, TLogExportHTMLStyle::Tree, TLogExportHtmlTheme::Dark,
                                     options, nullptr, u"", u"me", true));
  std::ifstream in(ToUTF8(html));
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("Check results"), std::string::npos);
  // Compared with the snapshot and not with an empty set, so files that other programs left there
  // earlier do no harm.
  EXPECT_EQ(ZBFiles(tempFolder), before);
  // A missing style sheet still removes the XML.
  EXPECT_THROW(log_->ExportCurrentLog(nullptr, html, efHTML, TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Dark,
                                      options, nullptr, dir_.UFile("none.xsl"), u"me", false),
               ExportIOException);
  EXPECT_EQ(ZBFiles(tempFolder), before);
  String text = dir_.UFile("action.txt");
  // Exports a single action, the failing one of the sample run, so the text must hold its heading
  // with the error state and its output.
  ASSERT_TRUE(log_->ExportActionLog(nullptr, run.Fail, false, text, efText, TLogExportHTMLStyle::Flat,
                                    TLogExportHtmlTheme::Unset, {eoIncludeActionOutput}, nullptr, u"", u"", [] {
                                      return true;
                                    }));
  std::ifstream t(ToUTF8(text));
  std::string body((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
  EXPECT_NE(body.find("Action : Check results [Error]"), std::string::npos);
  EXPECT_NE(body.find("3 tests failed"), std::string::npos);
}

}  // namespace
}  // namespace taskelo
