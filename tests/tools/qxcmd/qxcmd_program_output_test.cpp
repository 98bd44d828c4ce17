// A program's output of any size, through qxcmd and a program-running package action: output
// that nothing reads is not kept (qxcmd's peak memory stays far below the output's size), output
// collected for OnStdOut is held once and reaches the script as the same text, and output an
// event cannot take fails the action, naming the program and the size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qxcmd_dir_test.h"

namespace {

// A sanitizer's allocator keeps freed memory in quarantine and adds its own shadow: the peaks of
// such a build say nothing of what the runner holds, so only the other checks run there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeaksMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPeaksMeasured = false;
#else
constexpr bool kPeaksMeasured = true;
#endif
#else
constexpr bool kPeaksMeasured = true;
#endif

// A package action in language that runs /bin/sh -c with the Command property; BeforeExecute
// runs beforeExecute first, OnStdOut is onStdOut (left out when empty).
std::string Package(const std::string& beforeExecute, const std::string& onStdOut,
                    const std::string& language = "JavaScript") {
  const auto script = [](const std::string& name, const std::string& code) {
    return "<script name=\"" + name + "\"><scriptcode><![CDATA[" + code + "]]></scriptcode></script>";
  };
  const bool js = language == "JavaScript";
  // An event's statements and the value it returns, in the package's language.
  const auto body = [js](const std::string& statements, std::string result) {
    if (js) return statements + " return " + result + ";";
    if (result == "true" || result == "false") result[0] = static_cast<char>(result[0] - 'a' + 'A');
    return statements + "\nreturn " + result;
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Output\" zbversion=\"80\">"
         "<action name=\"Shell\" category=\"Tests\" id=\"{5A000000-0000-0000-0000-0000000000D1}\" "
         "serialize-as=\"action.outputtest.shell\" type=\"Script\" base=\"Execute Program Action\" "
         "language=\"" + language + "\"><properties><property name=\"Command\" type=\"string\"/></properties><scripts>" +
         script("GetExecutablePath", body("", "'/bin/sh'")) + script("GetStartDir", body("", "''")) +
         script("GetEnvironmentBlock", body("", "true")) +
         script("GetCommandLine", body(js ? "CommandLine.Add('-c'); CommandLine.Add(Context.Properties.Command);"
                                          : "CommandLine.Add('-c')\nCommandLine.Add(Context.Properties.Command)",
                                       "true")) +
         script("BeforeExecute", body(beforeExecute, "true")) +
         (onStdOut.empty() ? std::string() : script("OnStdOut", onStdOut)) +
         script("OnInterpretResult", body("", "iRes == 0")) + script("OnSuccess", body("", "true")) +
         script("OnFailure", body("", "false")) + "</scripts></action></zbactionpackage>\n";
}

std::string Project(const std::string& command) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
         "      trootaction\r\n      begin\r\n        action.outputtest.shell\r\n        begin\r\n"
         "          actiontypeid = {5A000000-0000-0000-0000-0000000000D1}\r\n          as.Command = \"" +
         command + "\"\r\n        end\r\n      end\r\n    end\r\n  end\r\nend\r\n";
}

// One run of qxcmd in a folder: its exit code, its peak resident set in KB and what it wrote.
struct TMeasuredRun {
  int Code = -1;
  long PeakKB = 0;
  std::string Output;
};

// limitSeconds: a qxcmd still running then is ended by SIGALRM (0: no limit), so a run that would
// not end by itself fails instead of holding the suite up.
TMeasuredRun RunMeasured(const std::filesystem::path& dir, const std::string& project, unsigned limitSeconds = 0) {
  const std::filesystem::path out = dir / "qxcmd.out";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (limitSeconds != 0) alarm(limitSeconds);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
    execl(TASKELO_QXCMD_PATH, TASKELO_QXCMD_PATH, project.c_str(), "--packages:packages", nullptr);
    _exit(127);
  }
  TMeasuredRun run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.PeakKB = usage.ru_maxrss;
  std::ifstream in(out, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.Output = text.str();
  return run;
}

using QxcmdProgramOutputTest = QxcmdDirTest;

// 100 MB of output that no event reads adds little to qxcmd's peak: it is read and dropped as it
// comes (it used to be kept several times over, in wide text).
TEST_F(QxcmdProgramOutputTest, OutputThatNothingReadsIsNotKept) {
  std::filesystem::create_directory(Dir / "packages");
  Write("packages/output.pkg", Package("", ""));
  Write("floor.qxp5", Project("true"));
  Write("big.qxp5", Project("yes 0123456789012345678901234567890123456789 | head -c 100000000"));
  const TMeasuredRun floor = RunMeasured(Dir, "floor.qxp5");
  ASSERT_EQ(floor.Code, 0) << floor.Output;
  const TMeasuredRun big = RunMeasured(Dir, "big.qxp5");
  ASSERT_EQ(big.Code, 0) << big.Output;
  if (kPeaksMeasured) {
    EXPECT_LT(big.PeakKB - floor.PeakKB, 30 * 1024) << "peak " << big.PeakKB << " KB, floor " << floor.PeakKB << " KB";
  }
}

// Output collected for an OnStdOut that reads Data reaches the script as the text the program
// wrote, each line ended by CR LF (a character beyond U+FFFF as JavaScript's two units, as
// Python's one), and 100 MB of it adds at most about twice its size to qxcmd's peak: the bytes
// held once and the script engine's own copy (it used to add about six times, through wide copies
// on the way to the engine).
TEST_F(QxcmdProgramOutputTest, OutputAnOnStdOutReadsIsHeldOnce) {
  struct TCase {
    const char* Language;
    const char* Units;  // OnStdOut saying "units" and each unit or character of Data in hex
    const char* Bytes;  // OnStdOut saying "bytes: " and Data's length
    const char* Said;   // what Units says of "a\u00e9\u20ac\U0001F600\n"
  } const cases[] = {
      {"JavaScript",
       "var c = []; for (var i = 0; i < Data.length; i++) c.push(Data.charCodeAt(i).toString(16)); "
       "Context.SendMessage('units ' + c.join(' '));",
       "Context.SendMessage('bytes: ' + Data.length);", "units 61 e9 20ac d83d de00 d a\n"},
      {"Python", "Context.SendMessage('units ' + ' '.join('%x' % ord(c) for c in Data))",
       "Context.SendMessage('bytes: ' + str(len(Data)))", "units 61 e9 20ac 1f600 d a\n"},
  };
  // yes writes 41-byte lines; the last one, cut by head, has 16 bytes.
  const long long size = 100000000, lines = size / 41, rest = size % 41;
  const std::string length = std::to_string(lines * 42 + (rest ? rest + 2 : 0));
  std::filesystem::create_directory(Dir / "packages");
  Write("text.txt", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n");
  Write("text.qxp5", Project("cat " + (Dir / "text.txt").string()));
  Write("floor.qxp5", Project("true"));
  Write("big.qxp5", Project("yes 0123456789012345678901234567890123456789 | head -c " + std::to_string(size)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Language);
    Write("packages/output.pkg", Package("", c.Units, c.Language));
    const TMeasuredRun text = RunMeasured(Dir, "text.qxp5");
    EXPECT_EQ(text.Code, 0) << text.Output;
    EXPECT_NE(text.Output.find(c.Said), std::string::npos) << text.Output;
    Write("packages/output.pkg", Package("", c.Bytes, c.Language));
    const TMeasuredRun floor = RunMeasured(Dir, "floor.qxp5");
    ASSERT_EQ(floor.Code, 0) << floor.Output;
    const TMeasuredRun big = RunMeasured(Dir, "big.qxp5");
    ASSERT_EQ(big.Code, 0) << big.Output;
    EXPECT_NE(big.Output.find("bytes: " + length + "\n"), std::string::npos) << big.Output.substr(0, 4000);
    const long added = big.PeakKB - floor.PeakKB;
    if (kPeaksMeasured) {
      EXPECT_LT(added, static_cast<long>(2.5 * static_cast<double>(size) / 1024))
          << "added " << added / 1024 << " MB for " << size / 1000000 << " MB of output (peak " << big.PeakKB
          << " KB, floor " << floor.PeakKB << " KB)";
    }
  }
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

// A line too long to hold (past 32 MB) fails the action at once, naming the program, the stream
// and the limit, whatever reads the output: the program is ended, the line is not held (qxcmd's
// peak stays far below the line's size), and a line that never ends (yes | tr -cd y) ends the
// action as well (it used to grow qxcmd without bound, held several times over).
TEST_F(QxcmdProgramOutputTest, ALineTooLongToHoldFailsTheActionAndIsNotHeld) {
  struct TCase {
    const char* Name;
    const char* BeforeExecute;
    const char* OnStdOut;
    const char* Command;
    const char* Said;
  } const cases[] = {
      {"unread", "", "", "head -c 67108864 /dev/zero | tr -c x x; echo; echo after",
       "Error executing program : A line of the output of /bin/sh grew past 33554432 bytes"},
      {"whole", "", "Context.SendMessage('got ' + Data.length);", "head -c 67108864 /dev/zero | tr -c x x; echo",
       "Error executing program : A line of the output of /bin/sh grew past 33554432 bytes"},
      {"live endless", "LiveCapture = true;", "Context.SendMessage('got ' + Data.length);", "yes | tr -cd y",
       "Error executing program : A line of the output of /bin/sh grew past 33554432 bytes"},
      {"standard error", "", "", "head -c 67108864 /dev/zero | tr -c x x >&2",
       "Error executing program : A line of the standard error of /bin/sh grew past 33554432 bytes"},
  };
  std::filesystem::create_directory(Dir / "packages");
  Write("floor.qxp5", Project("true"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("packages/output.pkg", Package(c.BeforeExecute, c.OnStdOut));
    const TMeasuredRun floor = RunMeasured(Dir, "floor.qxp5");
    ASSERT_EQ(floor.Code, 0) << floor.Output;
    Write("p.qxp5", Project(c.Command));
    const TMeasuredRun run = RunMeasured(Dir, "p.qxp5", 120);
    EXPECT_EQ(run.Code, 1) << run.Output.substr(0, 4000);
    EXPECT_NE(run.Output.find(c.Said), std::string::npos) << run.Output.substr(0, 4000);
    EXPECT_EQ(run.Output.find("got "), std::string::npos) << run.Output.substr(0, 4000);
    EXPECT_NE(run.Output.find("Shell ... Failed"), std::string::npos) << run.Output.substr(0, 4000);
    if (kPeaksMeasured) {
      EXPECT_LT(run.PeakKB - floor.PeakKB, 80 * 1024) << "peak " << run.PeakKB << " KB, floor " << floor.PeakKB << " KB";
    }
  }
}

}  // namespace
