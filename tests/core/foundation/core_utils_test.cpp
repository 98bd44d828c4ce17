/*
 * Exercises the core utility functions: product file locations, the machine settings check, error
 * and stack trace hooks, and the bug report file. The fixture gives each test a folder tree under
 * root_. A test plants files there with Spit, redirects an XDG variable with Set, calls the
 * function and compares the path, text or flag that results. The hooks are state of the whole
 * process, so the tests that install one also take it out again.
 */
#include "core/foundation/services/core_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/foundation/services/core_constants.h"
#include "core/base/exceptions.h"
#include "core/base/io/encoding.h"
#include "product_home.h"

namespace taskelo {
namespace {

using product_test::ProductHome;
using CoreUtilsTest = ProductHome;

// Skips the two mark bytes before decoding, so that the mark does not turn up as a character in
// the compared text. The checks are EXPECT and not ASSERT because a fatal gtest assertion can't be
// used in a function that returns a value.
std::string ReportText(const std::string& bytes) {
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));  // UTF-16LE with its mark
  return ToUTF8(TEncoding::Unicode()->GetString(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                                                bytes.size() - 2));
}

TEST_F(CoreUtilsTest, ProductFilesLieInTheXdgFolders) {
  EXPECT_EQ(ToUTF8(GetProductIniFileName()), root_ + "/etc-xdg/Keldra/Taskelo5/Taskelo5.ini");
  EXPECT_EQ(ToUTF8(GetProductUserIniFileName()), root_ + "/config/Taskelo5/Taskelo5.ini");
  EXPECT_EQ(ToUTF8(GetZBUserVariablesIniFileName()), root_ + "/config/Taskelo5/UserVariables.ini");
  EXPECT_EQ(ToUTF8(GetUserPersistentVarFile()), root_ + "/config/Taskelo5/PersistentVars.xml");
  EXPECT_EQ(ToUTF8(GetBugReportFileName()), root_ + "/tmp/taskelo BugReport.txt");
}

TEST_F(CoreUtilsTest, DefaultProjectDirIsCreatedOrEmptyWhenItCannotBe) {
  const std::string expected = root_ + "/Documents/Taskelo Projects/";
  EXPECT_EQ(ToUTF8(GetDefaultProjectDir()), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  // A plain file stands where a parent folder is needed, so creating the folder fails for root as
  // well, which a test based on permissions could not promise.
  Spit(root_ + "/blocker", "file");
  Set("XDG_DOCUMENTS_DIR", root_ + "/blocker/Documents");
  EXPECT_EQ(GetDefaultProjectDir(), u"");
}

// A fresh install has no machine file yet; failing every save of the machine groups until
// someone creates the file by hand would be wrong: a file that can be created is writable.
TEST_F(CoreUtilsTest, MissingMachineIniIsWritableWhenItCanBeCreated) {
  ASSERT_FALSE(std::filesystem::exists(MachineIni()));
  EXPECT_TRUE(IsStavorINIWritable());
  Spit(root_ + "/not-a-folder", "file");
  // The new folder also gives the machine file a new name, so the answer kept for the first name
  // does not apply here.
  Set("XDG_CONFIG_DIRS", root_ + "/not-a-folder/xdg");
  EXPECT_FALSE(IsStavorINIWritable());
}

// The answer is kept per file name for the process; each test's settings folders are its own.
TEST_F(CoreUtilsTest, MachineIniWritabilityIsTestedOnce) {
  Spit(MachineIni(), "[Stavor]\n");
  EXPECT_TRUE(IsStavorINIWritable());
  std::filesystem::remove(MachineIni());
  EXPECT_TRUE(IsStavorINIWritable());
}

TEST_F(CoreUtilsTest, GlobalErrorReportingNeedsAnInstalledProcedure) {
  try {
    ReportGlobalError(u"boom");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to report global error : boom");
  }
  // Static, because a lambda that converts to a plain function pointer cannot capture; it reaches
  // only variables of static storage.
  static String seen;
  static void (*const reporter)(const String&) = [](const String& t) { seen = t; };
  static void (*const other)(const String&) = [](const String&) {};
  AssignGlobalErrorReportingProcedure(reporter);
  ReportGlobalError(u"first");
  EXPECT_EQ(seen, u"first");
  RemoveGlobalErrorReportingProcedure(other);  // another procedure: stays installed
  RemoveGlobalErrorReportingProcedure([](const String&) {});
  ReportGlobalError(u"second");
  EXPECT_EQ(seen, u"second");
  RemoveGlobalErrorReportingProcedure(reporter);
  EXPECT_THROW(ReportGlobalError(u"third"), Exception);
}

TEST_F(CoreUtilsTest, StackTraceIsEmptyWithoutAProcedure) {
  EXPECT_EQ(GetStackTrace(true, false, true), u"");
  // Each true flag leaves its own letter, so "ac" shows that the three flags arrive unchanged and
  // in order.
  AssignStackTraceProc([](bool a, bool b, bool c) { return String(a ? u"a" : u"") + (b ? u"b" : u"") + (c ? u"c" : u""); });
  EXPECT_EQ(GetStackTrace(true, false, true), u"ac");
  AssignStackTraceProc(nullptr);
  EXPECT_EQ(GetStackTrace(true, true, true), u"");
}

TEST_F(CoreUtilsTest, NewestBugReportComesFirst) {
  WriteBugReportFile(u"first report");
  WriteBugReportFile(u"second report");
  const std::string text = ReportText(Slurp(root_ + "/tmp/taskelo BugReport.txt"));
  EXPECT_EQ(text, "second report\r\nfirst report\r\n");
}

TEST_F(CoreUtilsTest, OldReportIsTrimmedOnlyWhenLongerThanTheLimit) {
  const std::string file = root_ + "/tmp/taskelo BugReport.txt";
  // Exactly the limit of 0x80000 (524288) characters, the longest old text that is kept whole.
  const String exact(0x80000, u'x');
  TBytes bytes = TEncoding::Unicode()->GetPreamble();
  TBytes body = TEncoding::Unicode()->GetBytes(exact);
  bytes.insert(bytes.end(), body.begin(), body.end());
  Spit(file, std::string(bytes.begin(), bytes.end()));
  WriteBugReportFile(u"new");
  std::string text = ReportText(Slurp(file));
  EXPECT_EQ(text.find("trimmed"), std::string::npos);
  // "new" and its line break (3 + 2), the whole old text, and the break after it. All of it is
  // ASCII, so UTF-8 bytes and characters count alike.
  EXPECT_EQ(text.size(), 3 + 2 + 0x80000 + 2u);

  // Now the old text is one line plus "new": longer than the limit.
  WriteBugReportFile(u"newer");
  text = ReportText(Slurp(file));
  EXPECT_EQ(text.substr(0, 7), "newer\r\n");
  EXPECT_NE(text.find("\r\n(Excess information trimmed.)\r\n"), std::string::npos);
  // The old text is now 5 + 524288 + 2 characters, so it is cut to 524288. Before it stand "newer"
  // and a break (5 + 2), after it a break, the notice of 29 characters and a last break.
  EXPECT_EQ(text.size(), 5 + 2 + 0x80000 + 2 + 29 + 2u);
}

// The temporary folder is shared: a planted link must not make the report overwrite its target.
TEST_F(CoreUtilsTest, BugReportNeverWritesThroughALink) {
  const std::string victim = root_ + "/victim.txt";
  Spit(victim, "precious");
  std::filesystem::create_symlink(victim, root_ + "/tmp/taskelo BugReport.txt");
  WriteBugReportFile(u"report");
  EXPECT_EQ(Slurp(victim), "precious");
}

TEST_F(CoreUtilsTest, UnreadableOldReportLeavesOnlyTheNewText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string file = root_ + "/tmp/taskelo BugReport.txt";
  Spit(file, "old");
  ::chmod(file.c_str(), 0200);
  // Mode 0200 lets the owner write the file but not read it. Mode 0600 afterwards lets Slurp read
  // the result.
  WriteBugReportFile(u"only");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(ReportText(Slurp(file)), "only\r\n");
}

TEST(CoreConstantsTest, InEditorFlagIsFalseUntilSetAndStaysSet) {
  // The statement runs in a child process, so the flag set there does not reach the other tests.
  // The exit code brings the result back: 0 only if the flag was false before and true after.
  EXPECT_EXIT(
      {
        const bool before = _ISIDE();
        SetIsIDE();
        std::exit(!before && _ISIDE() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace taskelo
