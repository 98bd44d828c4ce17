// The program execution base over real child programs: streamed output, exit codes, the
// OnInterpretResult script, parameters in the log, terminating a program with its children.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "builtin_fixture.h"
#include "core/actions/action_script.h"
#include "core/actions/command_line.h"
#include "core/actions/exec_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/io/path.h"
#include "core/base/io/system_utils.h"

namespace taskelo {

// The smallest concrete program action: a test chooses the program and, if it likes, a secret.
class TTestExecAction : public TZBExecuteAbstractAction {
  TASKELO_META_CLASS(TTestExecAction, TZBExecuteAbstractAction)
  String Program;
  String Secret;

 protected:
  String GetExecutablePath() override { return Program; }
  // An empty Secret adds no -p at all. Parameters set through SetExtraCmdLineParamsAtEnd follow
  // these, as in: first -p "two words" last.
  bool GetCommandLine(ICommandLineBuilder& builder) override {
    builder.AddArgument(u"first", u"", qtNone);
    if (!Secret.empty()) builder.AddPasswordArgument(u"-p", Secret, qtAutoDouble);
    return true;
  }
};

TASKELO_DEFINE_META(TTestExecAction, TZBExecuteAbstractAction) { (void)meta; }

namespace {

using namespace test_support;

// The folder is made on the first call and shared by the tests of this process, so script names
// must differ or one test overwrites another's script.
std::string ScratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/taskelo_exec_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// A script file run directly (its own interpreter line), never handed to a shell as a text.
String WriteScript(const std::string& name, const std::string& body) {
  const std::string path = ScratchDir() + "/" + name;
  // The temporary stream closes at the end of this statement. The script is then complete and no
  // longer open for writing, which Linux requires before it will execute a file.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return FromUTF8(path);
}

// The secret holds a space and must still reach the program as one argument. The output may be
// logged as one joined message or line by line, so either form is accepted. The log shows the
// mask, while LastCommandLine keeps the real text.
TEST(ExecAction, OutputIsStreamedLineByLineAndArgumentsArriveAsAnArgv) {
  TBuiltinTree t;
  auto a = std::make_shared<TTestExecAction>();
  a->Program = WriteScript("echo.sh", "for a in \"$@\"; do echo \"arg:$a\"; done\necho done\n");
  a->Secret = u"two words";
  a->SetExtraCmdLineParamsAtEnd(u"last");
  EXPECT_TRUE(t.Run(a));
  const auto lines = t.ctx->Lines();
  EXPECT_TRUE(Contains(lines, u"Information: arg:first\r\narg:two words\r\narg:last\r\ndone") ||
              Contains(lines, u"Information: arg:first"))
      << lines.size();
  EXPECT_TRUE(Contains(lines, u"Information: Parameters: first -p **** last"));
  for (const auto& l : lines) EXPECT_EQ(l.find(u"Parameters: first -p \"two"), String::npos);
  EXPECT_EQ(a->LastCommandLine(), u"first -p \"two words\" last");
}

// Exit code 3 fails the action by default, and the message names the program and the code.
TEST(ExecAction, ExitCodeRules) {
  TBuiltinTree t;
  auto a = std::make_shared<TTestExecAction>();
  a->Program = WriteScript("three.sh", "exit 3\n");
  EXPECT_FALSE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Action Failed\r\n" + a->Program + u" returned : 3"));

  // The script has the last word.
  t.ctx->Clear();
  a->GetScriptByName(u"OnInterpretResult")->SetScript(u"ActionResult = true;");
  // The hook does the script's work here: it puts true into the ActionResult parameter, so the
  // same exit code 3 now counts as success.
  t.ctx->ExecuteScriptHook = [](const IZBActionPtr& action, const String& name, Variant&) {
    if (name == u"OnInterpretResult")
      action->GetScriptByName(name)->GetParams()->GetParamByName(u"ActionResult")->SetValue(Variant(true));
    return true;
  };
  EXPECT_TRUE(t.Run(a));
}

// A bare name is looked up along the search path. For a full path in a missing folder the error
// speaks of the starting directory, although the test sets none. An empty program has a message of
// its own.
TEST(ExecAction, ProgramChecks) {
  TBuiltinTree t;
  auto bare = std::make_shared<TTestExecAction>();
  bare->Program = u"true";  // found along the search path
  EXPECT_TRUE(t.Run(bare));

  auto missing = std::make_shared<TTestExecAction>();
  missing->Program = u"/nonexistent/folder/prog";
  EXPECT_FALSE(t.Run(missing));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Error: The specified starting directory does not exist."));

  auto empty = std::make_shared<TTestExecAction>();
  EXPECT_FALSE(t.Run(empty));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Target executable not specified."));
}

TEST(ExecAction, EnvironmentLinesWithoutEqualsAreSkippedAndParametersCanBeHidden) {
  TBuiltinTree t;
  auto a = std::make_shared<TTestExecAction>();
  a->Program = WriteScript("env.sh", "echo \"foo=$TASKELO_FOO\"\n");
  a->SetEnvironmentVariables(u"TASKELO_FOO=bar\r\nNOEQUALS");
  // Switching this off hides the starting directory line along with the parameters.
  a->SetLogProcessParameters(false);
  EXPECT_TRUE(t.Run(a));
  const auto lines = t.ctx->Lines();
  EXPECT_TRUE(Contains(lines, u"Information: foo=bar"));
  for (const auto& l : lines) {
    EXPECT_FALSE(StartsStr(u"Information: Parameters: ", l));
    EXPECT_FALSE(StartsStr(u"Information: Starting Directory: ", l));
  }
}

// The script puts a sleep in the background, writes down its process ID and waits, so Run blocks
// until the second thread terminates the action. Both the script and the sleep have to die.
TEST(ExecAction, TerminatingKillsTheProgramAndItsChildren) {
  TBuiltinTree t;
  auto a = std::make_shared<TTestExecAction>();
  const std::string pidFile = ScratchDir() + "/child.pid";
  a->Program = WriteScript("sleepy.sh", "sleep 60 &\necho $! > " + pidFile + "\necho started\nwait\n");
  std::thread killer([&] {
    // Waits at most 200 times 25 ms, or 5 seconds, for the file, then terminates in any case so
    // that Run can't hang for the full sleep.
    for (int i = 0; i < 200 && !std::ifstream(pidFile).good(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The shell creates the file before echo fills it, so a short pause lets the number arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a->TerminateAction();
  });
  EXPECT_FALSE(t.Run(a));
  killer.join();
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Process was terminated."));
  int childPid = 0;
  std::ifstream(pidFile) >> childPid;
  ASSERT_GT(childPid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child still
    // counts until it has been reaped, hence the polling for up to 2 seconds.
    gone = kill(childPid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

// The process is created by the action but executed directly, so its timeout can be replaced
// before Execute. The message still says 1 minute because it uses the action's own setting, not
// the 50 given to the process.
TEST(ExecAction, AProgramKilledForItsTimeOutSaysSo) {
  TBuiltinTree t;
  auto a = std::make_shared<TTestExecAction>();
  a->SetEnableTimeout(true);
  a->SetTimeoutLength(1);
  IProcessPtr process = a->NewActionProcess();
  process->SetExecutable(WriteScript("slow.sh", "sleep 30\n"));
  process->SetTimeout(50);  // the minute is shortened: the kill leaves the terminated code behind
  process->SetTerminateOnTimeout(true);
  process->Execute();
  ASSERT_TRUE(process->GetTimedOut());
  String message;
  EXPECT_FALSE(a->CheckProcessCleanExit(process, message));
  EXPECT_EQ(message, u"Execution timed out after 1 minutes.");
  EXPECT_TRUE(a->GetTimedOut());
}

// The limit is in minutes and the time spent in milliseconds: 60000 - 50000 leaves 10000. An
// overspent budget gives 1 instead of going below zero. 100000 minutes are 6,000,000,000 ms, too
// many for 32 bits, and are capped at 0xFFFFFFFE; 71582 minutes make 4,294,920,000 and still fit.
TEST(ExecAction, OneTimeBudgetForAllProcessesOfAnExecution) {
  EXPECT_EQ(TZBMultiExecAction::RemainingTimeout(1, 50000), 10000u);
  EXPECT_EQ(TZBMultiExecAction::RemainingTimeout(1, 70000), 1u);
  // Long limits are computed in 64 bits: 100,000 minutes do not wrap.
  EXPECT_EQ(TZBMultiExecAction::RemainingTimeout(100000, 0), 0xFFFFFFFEu);
  EXPECT_EQ(TZBMultiExecAction::RemainingTimeout(71582, 0), 4294920000u);
}

// Before Loaded a mask is kept just as given, even with processors this machine lacks. Afterwards
// the setter cuts it down to the system's mask.
TEST(ExecAction, ProcessorAffinityIsLimitedOnlyAfterLoading) {
  TTestExecAction a;
  a.SetProcessorAffinity(0xFFFFFFFFu);
  EXPECT_EQ(a.GetProcessorAffinity(), 0xFFFFFFFFu);
  a.Loaded();
  a.SetProcessorAffinity(0xFFFFFFFFu);
  EXPECT_EQ(a.GetProcessorAffinity(), 0xFFFFFFFFu & static_cast<std::uint32_t>(TSystemUtils::GetSystemProcessorAffinity()));
}

}  // namespace
}  // namespace taskelo
