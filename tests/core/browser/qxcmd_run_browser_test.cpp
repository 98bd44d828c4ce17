// The product path end to end: the console runner runs the example project, records the run
// and exports it as an HTML page; Chromium renders the page with the run's actions, their
// statuses and the failure listed.
#include <gtest/gtest.h>

#include <filesystem>

#include "../foundation/utils/temp_dir.h"
#include "chromium.h"
#include "support/child_run.h"

namespace taskelo {
namespace {

TEST(QxcmdRunInBrowser, TheExportedRunRendersWithItsActions) {
  std::string chromium = browser_test::FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh installs it)";
  utils_test::TempDir dir;
  // The example includes greeter.qxp5 from its own folder.
  for (const char* name : {"hello.qxp5", "greeter.qxp5"})
    std::filesystem::copy_file(std::filesystem::path(TASKELO_SOURCE_DIR) / "examples" / name, dir.File(name));
  auto run = test_support::RunQxcmd(dir.path(), "hello.qxp5 --exporthtml:hello.html");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  std::string dom = browser_test::DumpDom(chromium, dir.File("hello.html"), dir.File("profile"));
  ASSERT_FALSE(dom.empty()) << "Chromium rendered nothing";
  EXPECT_EQ(browser_test::RenderProblem(dom), "");
  for (const char* text : {"Greet", "Build steps", "Compile", "Package", "Fail on purpose", "Record the failure",
                           "Taskelo 1.2.3 cannot be released today", ">Completed<", ">Failed<", "class=\"errors\""})
    EXPECT_NE(dom.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace taskelo
