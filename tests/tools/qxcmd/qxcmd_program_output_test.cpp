// A program's output of any size, through qxcmd and a program-running package action: output
// that nothing reads is not kept (qxcmd's peak memory stays far below the output's size), and
// output an event cannot take fails the action, naming the program and the size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qxcmd_dir_test.h"

namespace {

// A package action that runs /bin/sh -c with the Command property; the other events as given.
std::string Package(const std::string& beforeExecute, const std::string& onStdOut) {
  const auto script = [](const std::string& name, const std::string& code) {
    return "<script name=\"" + name + "\"><scriptcode><![CDATA[" + code + "]]></scriptcode></script>";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Output\" zbversion=\"80\">"
         "<action name=\"Shell\" category=\"Tests\" id=\"{5A000000-0000-0000-0000-0000000000D1}\" "
         "serialize-as=\"action.outputtest.shell\" type=\"Script\" base=\"Execute Program Action\" "
         "language=\"JavaScript\"><properties><property name=\"Command\" type=\"string\"/></properties><scripts>" +
         script("GetExecutablePath", "return '/bin/sh';") + script("GetStartDir", "return '';") +
         script("GetEnvironmentBlock", "return true;") +
         script("GetCommandLine", "CommandLine.Add('-c'); CommandLine.Add(Context.Properties.Command); return true;") +
         script("BeforeExecute", beforeExecute + " return true;") +
         (onStdOut.empty() ? std::string() : script("OnStdOut", onStdOut)) +
         script("OnInterpretResult", "return iRes == 0;") + script("OnSuccess", "return true;") +
         script("OnFailure", "return false;") + "</scripts></action></zbactionpackage>\n";
}

std::string Project(const std::string& command) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
         "      trootaction\r\n      begin\r\n        action.outputtest.shell\r\n        begin\r\n"
         "          actiontypeid = {5A000000-0000-0000-0000-0000000000D1}\r\n          as.Command = \"" +
         command + "\"\r\n        end\r\n      end\r\n    end\r\n  end\r\nend\r\n";
}

// Runs qxcmd in dir with its output dropped: its exit code and its peak resident set in KB.
std::pair<int, long> RunMeasured(const std::filesystem::path& dir, const std::string& project) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    execl(TASKELO_QXCMD_PATH, TASKELO_QXCMD_PATH, project.c_str(), "--packages:packages", nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

using QxcmdProgramOutputTest = QxcmdDirTest;

// 100 MB of output that no event reads adds little to qxcmd's peak: it is read and dropped as it
// comes (it used to be kept several times over, in wide text).
TEST_F(QxcmdProgramOutputTest, OutputThatNothingReadsIsNotKept) {
  std::filesystem::create_directory(Dir / "packages");
  Write("packages/output.pkg", Package("", ""));
  Write("floor.qxp5", Project("true"));
  Write("big.qxp5", Project("yes 0123456789012345678901234567890123456789 | head -c 100000000"));
  const auto [floorCode, floorKB] = RunMeasured(Dir, "floor.qxp5");
  ASSERT_EQ(floorCode, 0);
  const auto [code, peakKB] = RunMeasured(Dir, "big.qxp5");
  ASSERT_EQ(code, 0);
  EXPECT_LT(peakKB - floorKB, 30 * 1024) << "peak " << peakKB << " KB, floor " << floorKB << " KB";
}

// An output event that cannot take what it is given fails the action, naming the event, the size
// and the program, and so does the run (the text was once lost while the run reported success):
// a line its script refuses, with live capture, and an output whose copies outgrow JavaScript's
// heap (256 MB), collected for OnStdOut.
TEST_F(QxcmdProgramOutputTest, OutputAnEventCannotTakeFailsTheAction) {
  struct TCase {
    const char* Name;
    const char* BeforeExecute;
    const char* OnStdOut;
    const char* Command;
    const char* Said;
  } const cases[] = {
      {"live", "LiveCapture = true;",
       "if (Data.length > 1000000) throw new Error('too long for me'); Context.SendMessage('got ' + Data.length);",
       "head -c 2097152 /dev/zero | tr -c x x; echo; echo after",
       "Error: OnStdOut failed on a line of 2097152 bytes of the output of /bin/sh: "},
      {"whole", "",
       "var copies = []; for (var i = 0; i < 16; i++) copies.push(Data + i); Context.SendMessage('got ' + copies.length);",
       "head -c 20971520 /dev/zero | tr -c x x; echo", "Error: OnStdOut failed on the 20971522 bytes of the output of /bin/sh: "},
  };
  std::filesystem::create_directory(Dir / "packages");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("packages/output.pkg", Package(c.BeforeExecute, c.OnStdOut));
    Write("p.qxp5", Project(c.Command));
    const auto run = Run("p.qxp5 --packages:packages");
    EXPECT_EQ(run.ExitCode, 1) << run.Output.substr(0, 4000);
    EXPECT_TRUE(run.Has(c.Said)) << run.Output.substr(0, 4000);
    EXPECT_FALSE(run.Has("got ")) << run.Output.substr(0, 4000);
    EXPECT_TRUE(run.Has("Shell ... Failed")) << run.Output.substr(0, 4000);
  }
}

}  // namespace
