// Runs the console runner as a child process and checks what it prints and its exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct TRun {
  std::string Output;
  int ExitCode = -1;
};

TRun RunQxcmd(const std::string& dir, const std::string& args) {
  std::string command = "cd '" + dir + "' && '" TASKELO_QXCMD_PATH "' " + args + " 2>&1";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool Has(const TRun& run, const std::string& line) { return run.Output.find(line) != std::string::npos; }

class QxcmdExample : public ::testing::TestWithParam<const char*> {};

TEST_P(QxcmdExample, RunsTheHelloProjectToSuccess) {
  TRun run = RunQxcmd(TASKELO_SOURCE_DIR, std::string("examples/") + GetParam());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const char* expected[] = {
      "Action list [Prepare]\n",
      "    Info: Variable Status set to: Prepared for Taskelo users\n",
      "Action list [Prepare] completed\n",
      "Action list [Default]\n",
      "    Info: Variable Greeting set to: Hello from Taskelo 1.2.3\n",
      "  Build steps ... Completed\n",
      "    Compile ... Completed\n",
      "      Error: Taskelo 1.2.3 cannot be released today\n",
      "    Fail on purpose ... Failed\n",
      "      Info: Variable Status set to: handled: compiled Taskelo and packaged it\n",
      "Action list [Default] completed\n",
      "Return code: 0 (OK)\n",
  };
  std::size_t at = 0;
  for (const char* line : expected) {
    std::size_t found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    at = found;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, QxcmdExample, ::testing::Values("hello.qxp5", "hello.qxx5"));

class QxcmdOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() /
          ("qxcmd_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }
  static std::string Project(const std::string& actions) {
    return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
           "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
           "      trootaction\r\n      begin\r\n" +
           actions + "      end\r\n    end\r\n  end\r\nend";
  }
  std::filesystem::path Dir;
};

TEST_F(QxcmdOutcomes, AFailingRunExitsWithBuildFailed) {
  Write("fail.qxp5", Project("        action.raise\r\n        begin\r\n          exceptionmessage = Broken\r\n"
                             "        end\r\n"));
  TRun run = RunQxcmd(Dir.string(), "fail.qxp5");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(Has(run, "  Error: Broken\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 1 (BUILDFAILED)\n")) << run.Output;
}

// Conditions run in the script engine of their language inside a real run: JavaScript here.
TEST_F(QxcmdOutcomes, JavaScriptConditionsDecideWhichActionsRun) {
  auto action = [](const std::string& description, const std::string& condition) {
    return "        action.variable.set\r\n        begin\r\n          description = \"" + description +
           "\"\r\n          newvalue = x\r\n          variablename = Answer\r\n          tbuildscript\r\n"
           "          begin\r\n            name = Condition\r\n            scriptlanguage = JavaScript\r\n"
           "            script >\r\n              beginscript\r\n              " +
           condition + "\r\n              endscript\r\n          end\r\n        end\r\n";
  };
  std::string project = Project(action("Holds", "1 + 1 == 2") + action("Fails", "1 + 1 == 3"));
  project.insert(project.rfind("end"), "  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = Answer\r\n"
                                       "    end\r\n  end\r\n");
  Write("cond.qxp5", project);
  TRun run = RunQxcmd(Dir.string(), "cond.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Condition evaluated to True")) << run.Output;
  EXPECT_TRUE(Has(run, "  Holds ... Completed\n")) << run.Output;
  EXPECT_TRUE(Has(run, "  Fails ... Skipped\n")) << run.Output;
}

TEST_F(QxcmdOutcomes, AMissingFileExitsWithFileNotFound) {
  TRun run = RunQxcmd(Dir.string(), "nothere.qxp5");
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_TRUE(Has(run, "Error: File : nothere.qxp5 - does not exist!\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 3 (FILENOTFOUND)\n")) << run.Output;
}

TEST_F(QxcmdOutcomes, AnUnknownActionClassFailsTheLoad) {
  Write("unknown.qxp5", Project("        action.nosuchthing\r\n        begin\r\n        end\r\n"));
  TRun run = RunQxcmd(Dir.string(), "unknown.qxp5");
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  EXPECT_TRUE(Has(run, "action.nosuchthing")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 9 (PROJECTLOADERROR)\n")) << run.Output;
}

TEST_F(QxcmdOutcomes, AnUnknownActionListIsRefusedByName) {
  TRun run = RunQxcmd(TASKELO_SOURCE_DIR, "examples/hello.qxp5 --actionlist:Nope");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_TRUE(Has(run, "Error: Action List [Nope] not found in the project.\n")) << run.Output;
}

TEST_F(QxcmdOutcomes, NamedActionListsRunInTheirOrder) {
  TRun run = RunQxcmd(TASKELO_SOURCE_DIR, "examples/hello.qxp5 --actionlist:Prepare");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Action list [Prepare] completed\n")) << run.Output;
  EXPECT_FALSE(Has(run, "Action list [Default]")) << run.Output;
}

TEST_F(QxcmdOutcomes, AnAbsoluteProjectPathIsTheProject) {
  TRun run = RunQxcmd(Dir.string(), std::string(TASKELO_SOURCE_DIR) + "/examples/hello.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
}

TEST_F(QxcmdOutcomes, AnEmptyMainActionListHasNothingToRun) {
  Write("empty.qxp5", Project(""));
  TRun run = RunQxcmd(Dir.string(), "empty.qxp5");
  EXPECT_EQ(run.ExitCode, 23) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 23 (EMPTYMAINACTIONLIST)\n")) << run.Output;
}

TEST_F(QxcmdOutcomes, NoProjectIsAnInvalidCommandLine) {
  TRun run = RunQxcmd(Dir.string(), "");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 2 (INVALIDARGS)\n")) << run.Output;
}

}  // namespace

namespace {

// The example package's actions run in the example project that uses them.
TEST(QxcmdPackages, TheExamplePackageRunsInItsExampleProject) {
  TRun run = RunQxcmd(TASKELO_SOURCE_DIR, "examples/greeting.qxp5 --packages:examples/packages");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  for (const char* line : {"HELLO, TASKELO USERS!\n", "Iterator initialised with 3 items\n",
                           "Variable Status set to: ship done\n", "Return code: 0 (OK)\n"})
    EXPECT_TRUE(Has(run, line)) << line << "\n" << run.Output;
}

TEST(QxcmdPackages, WithoutItsPackageTheProjectDoesNotLoad) {
  TRun run = RunQxcmd(TASKELO_SOURCE_DIR, "examples/greeting.qxp5 --packages:docs");
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  EXPECT_TRUE(Has(run, "Warning: no action packages in ")) << run.Output;
}

}  // namespace
