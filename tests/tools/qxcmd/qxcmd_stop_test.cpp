// Stopping a run of the console runner with real signals: qxcmd runs as a child process, the test
// waits until the run has reached the part that would never end by itself (a long Delay, a
// program with a child of its own, an endless script in a condition, an event script or a package
// action), sends SIGINT or SIGTERM, and checks that the run ended with 8 "RUNABORTED", said so,
// ended what was running and left the run in its archive as stopped.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../core/foundation/utils/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every wait of these tests is bounded; a run that is not stopped fails, it never hangs the suite.
constexpr milliseconds cReachLimit{20000};
constexpr milliseconds cStopLimit{10000};

// qxcmd as a child process whose output is read as it comes (line-buffered through stdbuf).
class TLiveQxcmd {
 public:
  ~TLiveQxcmd() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FFd >= 0) close(FFd);
  }

  // pendingStop: the child starts with a SIGINT already pending (blocked until qxcmd is ready).
  // lineBuffered false: qxcmd's output goes to the pipe as qxcmd writes it, without stdbuf.
  // Returns once the child has replaced itself with the program (or failed to).
  // env: "NAME=value" entries set for the child only.
  bool Start(const std::string& dir, const std::vector<std::string>& args, bool pendingStop = false,
             bool lineBuffered = true, const std::vector<std::string>& env = {}) {
    int fds[2];
    int started[2];
    if (pipe(fds) != 0) return false;
    if (pipe2(started, O_CLOEXEC) != 0) return false;
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      close(started[0]);
      for (const auto& e : env)
        if (!e.empty()) putenv(const_cast<char*>(e.c_str()));
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (OwnGroup) setpgid(0, 0);
      if (pendingStop) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        kill(getpid(), SIGINT);
      }
      std::vector<char*> argv{const_cast<char*>("stdbuf"), const_cast<char*>("-oL"),
                              const_cast<char*>(TASKELO_QXCMD_PATH)};
      if (!lineBuffered) argv.erase(argv.begin(), argv.begin() + 2);
      for (auto w = Wrapper.rbegin(); w != Wrapper.rend(); ++w) argv.insert(argv.begin(), const_cast<char*>(w->c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    close(started[1]);
    // The write end closes with the exec: the read ends then.
    char byte;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    FFd = fds[0];
    return FPid > 0;
  }

  // qxcmd on a pseudo-terminal of its own, as started from an interactive terminal: it leads the
  // terminal's session and is its foreground process group; its output is what the terminal shows.
  bool StartInTerminal(const std::string& dir, const std::vector<std::string>& args) {
    FPid = forkpty(&FFd, nullptr, nullptr, nullptr);
    if (FPid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::vector<char*> argv{const_cast<char*>(TASKELO_QXCMD_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return FPid > 0;
  }

  // The terminal closes (its master side), as when a terminal window or an ssh session goes away.
  void HangUp() {
    close(FFd);
    FFd = -1;
  }

  // Reads until the output holds text; false when the limit passed or the output ended first.
  bool WaitFor(const std::string& text, milliseconds limit = cReachLimit) {
    const auto until = Clock::now() + limit;
    while (Output.find(text) == std::string::npos)
      if (!ReadSome(until)) return false;
    return true;
  }

  void Signal(int sig) { kill(FPid, sig); }
  // Sends the signal and waits until it is no longer pending (the process has taken it), so that
  // a signal sent next is one more, not merged with this one.
  bool SignalTaken(int sig, milliseconds limit = cReachLimit) {
    kill(FPid, sig);
    const std::uint64_t bit = std::uint64_t{1} << (sig - 1);
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::yield()) {
      std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
      std::uint64_t pending = 0;
      for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
          pending |= std::stoull(line.substr(7), nullptr, 16);
      if ((pending & bit) == 0) return true;
    }
    return false;
  }
  // To the child's process group (OwnGroup): what a terminal's Ctrl+C, or a kill of the group, does.
  void SignalGroup(int sig) { kill(-FPid, sig); }
  pid_t Pid() const { return FPid; }

  // The reader goes away, as "| head -1" does once it has its line.
  void CloseOutput() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

  // Waits until the program's own first instructions have run: the stop signals are blocked (the
  // launcher's entry) or handled (the runner's handlers). Before that the kernel is still replacing
  // the caller's image with qxcmd, and a signal acts as the caller's image left it.
  bool WaitUntilItsOwnCodeRuns(milliseconds limit = cReachLimit) {
    const std::uint64_t stops = (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
      std::uint64_t blocked = 0, caught = 0;
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
      }
      if ((blocked & stops) == stops || (caught & stops) == stops) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Reads to the end and reaps the child; -1 when it did not end within the limit (it is killed).
  int Finish(milliseconds limit = cStopLimit) {
    const auto until = Clock::now() + limit;
    while (ReadSome(until)) {
    }
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (Clock::now() >= until) return -1;  // the destructor kills it
      std::this_thread::sleep_for(milliseconds(10));
    }
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Output;
  // Set before Start: the child leads a process group of its own; words that come before the
  // command (a shell that starts qxcmd, which is then "$0").
  bool OwnGroup = false;
  std::vector<std::string> Wrapper;

 private:
  bool ReadSome(Clock::time_point until) {
    if (FFd < 0) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0 || FFd < 0) return false;
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(FFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    Output.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t FPid = -1;
  int FFd = -1;
};

// The BuildStopped flag of the newest run in a run-log archive; -1 when there is none.
int NewestRunStopped(const std::filesystem::path& archive, const std::string& projectName) {
  sqlite3* db = nullptr;
  int stopped = -1;
  if (sqlite3_open_v2(archive.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    const std::string sql = "select BuildStopped from \"" + projectName + ":ZBBuildHistory\" order by StartTime desc limit 1";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
      stopped = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return stopped;
}

// The process ID a program wrote to file; 0 when none came within the limit.
int WaitForPidFile(const std::filesystem::path& file) {
  int pid = 0;
  for (auto until = Clock::now() + cReachLimit; pid <= 0 && Clock::now() < until;) {
    std::ifstream(file) >> pid;
    if (pid <= 0) std::this_thread::sleep_for(milliseconds(20));
  }
  return pid;
}

// Whether a process runs: a killed one that nobody has reaped yet (a zombie) has ended.
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether the process has ended within the limit; it is killed when it has not.
bool EndsSoon(int pid) {
  bool gone = false;
  for (auto until = Clock::now() + cStopLimit; !gone && Clock::now() < until;) {
    gone = !Running(pid);
    if (!gone) std::this_thread::sleep_for(milliseconds(20));
  }
  if (!gone) kill(pid, SIGKILL);
  return gone;
}

std::string Project(const std::string& actions) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
         "      trootaction\r\n      begin\r\n" +
         actions +
         "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n    variable\r\n"
         "    begin\r\n      name = Ready\r\n      variablescope = vtProject\r\n    end\r\n  end\r\nend\r\n";
}

const char* const cSetReady =
    "        action.variable.set\r\n        begin\r\n          newvalue = go\r\n          variablename = Ready\r\n"
    "        end\r\n";

std::string Delay(int ms, const std::string& scripts = {}) {
  return "        action.delay\r\n        begin\r\n          delay = " + std::to_string(ms) + "\r\n" + scripts +
         "        end\r\n";
}

// A script event of an action (Condition, BeforeAction ...), its lines as written.
std::string Script(const std::string& name, const std::string& language, const std::vector<std::string>& lines) {
  std::string body;
  for (const auto& l : lines) body += "              " + l + "\r\n";
  return "          tbuildscript\r\n          begin\r\n            name = " + name + "\r\n            scriptlanguage = " +
         language + "\r\n            script >\r\n              beginscript\r\n" + body +
         "              endscript\r\n          end\r\n";
}

std::string PackageAction(const std::string& name, const std::string& id, const std::string& serializeAs,
                          const std::string& base, const std::string& scripts,
                          const std::string& language = "JavaScript") {
  return "<action name=\"" + name + "\" category=\"Tests\" id=\"" + id + "\" serialize-as=\"" + serializeAs +
         "\" type=\"Script\" base=\"" + base + "\" language=\"" + language + "\"><scripts>" + scripts +
         "</scripts></action>";
}

std::string PackageScript(const std::string& name, const std::string& code) {
  return "<script name=\"" + name + "\"><scriptcode><![CDATA[" + code + "]]></scriptcode></script>";
}

std::string UseAction(const std::string& serializeAs, const std::string& id) {
  return "        " + serializeAs + "\r\n        begin\r\n          actiontypeid = " + id + "\r\n        end\r\n";
}

class QxcmdStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A package with endless JavaScript and Python actions and a program action whose program
    // starts a child of its own and writes the child's process ID.
    std::filesystem::create_directory(Dir / "packages");
    const std::string sleeper = "sleep 60 & echo $! > " + (Dir / "sleeper.pid").string() + "; wait";
    std::ofstream(Dir / "packages" / "stop.pkg")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Stop tests\" zbversion=\"80\">"
        << PackageAction("Loop", "{5A000000-0000-0000-0000-0000000000A1}", "action.stoptest.loop", "Standard Action",
                         PackageScript("OnExecute", "Context.SendMessage('looping'); while (true) {} return true;"))
        << PackageAction("Loop Python", "{5A000000-0000-0000-0000-0000000000A2}", "action.stoptest.looppy",
                         "Standard Action",
                         PackageScript("OnExecute", "Context.SendMessage('looping')\nwhile True:\n    pass\nreturn True"),
                         "Python")
        << PackageAction("Nap Python", "{5A000000-0000-0000-0000-0000000000A4}", "action.stoptest.nappy",
                         "Standard Action",
                         PackageScript("OnExecute", "Context.SendMessage('napping')\n"
                                                    "__import__('select').select([], [], [], 2)\nreturn True"),
                         "Python")
        << PackageAction("Sleep Python", "{5A000000-0000-0000-0000-0000000000A5}", "action.stoptest.sleeppy",
                         "Standard Action",
                         PackageScript("OnExecute", "Context.SendMessage('sleeping')\nimport time\ntime.sleep(30)\n"
                                                    "return True"),
                         "Python")
        << PackageAction("Sleep", "{5A000000-0000-0000-0000-0000000000A6}", "action.stoptest.sleep", "Standard Action",
                         PackageScript("OnExecute", "Context.SendMessage('sleeping'); Sleep(30000); return true;"))
        << PackageAction("Ask", "{5A000000-0000-0000-0000-0000000000A7}", "action.stoptest.ask",
                         "Execute Program Action",
                         PackageScript("GetExecutablePath", "return '/bin/sh';") + PackageScript("GetStartDir", "return '';") +
                             PackageScript("GetEnvironmentBlock", "return true;") +
                             PackageScript("GetCommandLine", "CommandLine.Add('-c'); CommandLine.Add(\"printf 'answer? ' "
                                                             ">/dev/tty; read x </dev/tty\"); return true;") +
                             PackageScript("BeforeExecute", "return true;") +
                             PackageScript("OnInterpretResult", "return iRes == 0;") +
                             PackageScript("OnSuccess", "return true;") + PackageScript("OnFailure", "return false;"))
        << PackageAction("Sleepy", "{5A000000-0000-0000-0000-0000000000A3}", "action.stoptest.sleepy",
                         "Execute Program Action",
                         PackageScript("GetExecutablePath", "return '/bin/sh';") + PackageScript("GetStartDir", "return '';") +
                             PackageScript("GetEnvironmentBlock", "return true;") +
                             PackageScript("GetCommandLine", "CommandLine.Add('-c'); CommandLine.Add('" + sleeper +
                                                                 "'); return true;") +
                             PackageScript("BeforeExecute", "return true;") +
                             PackageScript("OnInterpretResult", "return iRes == 0;") +
                             PackageScript("OnSuccess", "return true;") + PackageScript("OnFailure", "return false;"))
        << "</zbactionpackage>\n";
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }

  taskelo::utils_test::TempDir Temp;
  std::filesystem::path Dir{Temp.path()};
};

struct TStopCase {
  const char* Name;
  std::string Actions;
  const char* Reached;  // the output line that says the endless part runs now
  int Signal;
};

TEST_F(QxcmdStopTest, ASignalEndsWhatRunsNowAndTheRunAsAborted) {
  const TStopCase cases[] = {
      {"delay", std::string(cSetReady) + Delay(60000), "Info: Delay 1 minute", SIGINT},
      {"delay_term", std::string(cSetReady) + Delay(60000), "Info: Delay 1 minute", SIGTERM},
      {"delay_hup", std::string(cSetReady) + Delay(60000), "Info: Delay 1 minute", SIGHUP},
      {"condition_js", Delay(10, Script("Condition", "JavaScript", {"while (true) {}"})), "Info: Condition : ", SIGINT},
      {"condition_py", Delay(10, Script("Condition", "Python", {"all(True for _ in iter(int, 1))"})),
       "Info: Condition : ", SIGINT},
      {"before_py", Delay(10, Script("BeforeAction", "Python", {"print('looping')", "while True:", "    pass"})),
       "Info: looping", SIGTERM},
      {"package_js", UseAction("action.stoptest.loop", "{5A000000-0000-0000-0000-0000000000A1}"), "Info: looping",
       SIGINT},
      {"package_py", UseAction("action.stoptest.looppy", "{5A000000-0000-0000-0000-0000000000A2}"), "Info: looping",
       SIGTERM},
      // A script that waits in a sleep: the stop ends the sleep.
      {"sleep_condition_py", Delay(10, Script("Condition", "Python", {"__import__('time').sleep(30) or True"})),
       "Info: Condition : ", SIGINT},
      {"sleep_before_py", Delay(10, Script("BeforeAction", "Python", {"print('sleeping')", "from time import sleep",
                                                                      "sleep(30)"})),
       "Info: sleeping", SIGTERM},
      {"sleep_package_py", UseAction("action.stoptest.sleeppy", "{5A000000-0000-0000-0000-0000000000A5}"),
       "Info: sleeping", SIGINT},
      {"sleep_condition_js", Delay(10, Script("Condition", "JavaScript", {"Sleep(30000) || true"})),
       "Info: Condition : ", SIGINT},
      {"sleep_package_js", UseAction("action.stoptest.sleep", "{5A000000-0000-0000-0000-0000000000A6}"),
       "Info: sleeping", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = std::string(c.Name) + ".qxp5";
    Write(file, Project(c.Actions));
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {file, "--packages:packages"}));
    ASSERT_TRUE(child.WaitFor(c.Reached)) << child.Output;
    child.Signal(c.Signal);
    EXPECT_EQ(child.Finish(), 8) << child.Output;
    EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
    EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
    EXPECT_EQ(NewestRunStopped(Dir / (std::string(c.Name) + ".log5"), c.Name), 1) << child.Output;
  }
}

// A native call that nothing interrupts (a select without descriptors) ends a Python script only
// when it returns: the run winds up slowly, and a second signal ends qxcmd at once.
const char* const cUninterruptible = "__import__('select').select([], [], [], 60) or True";

TEST_F(QxcmdStopTest, ASecondSignalWhileTheRunWindsUpEndsAtOnce) {
  Write("slow.qxp5", Project(Delay(10, Script("Condition", "Python", {cUninterruptible}))));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"slow.qxp5"}));
  ASSERT_TRUE(child.WaitFor("Info: Condition : ")) << child.Output;
  child.Signal(SIGINT);
  ASSERT_TRUE(child.WaitFor("Stopping the run ...")) << child.Output;
  child.Signal(SIGINT);
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
}

// Output to a pipe reaches it as it is printed, and a second signal's immediate end loses none of
// it: every line printed before the end is there, then the return code.
TEST_F(QxcmdStopTest, NoPrintedLineIsLostWhenASecondSignalEndsAtOnce) {
  Write("slow.qxp5", Project(Delay(10, Script("Condition", "Python", {cUninterruptible}))));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"slow.qxp5"}, false, false));
  ASSERT_TRUE(child.WaitFor("Info: Condition : ")) << child.Output;
  child.Signal(SIGINT);
  ASSERT_TRUE(child.WaitFor("Stopping the run ...")) << child.Output;
  child.Signal(SIGINT);
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  const auto project = child.Output.find("Project: slow.qxp5");
  const auto stopping = child.Output.find("Stopping the run ...");
  const auto code = child.Output.find("Return code: 8 (RUNABORTED)");
  ASSERT_NE(project, std::string::npos) << child.Output;
  EXPECT_LT(project, stopping) << child.Output;
  EXPECT_LT(stopping, code) << child.Output;
  EXPECT_NE(code, std::string::npos) << child.Output;
}

// A stop (SIGINT, or a hang-up: SIGHUP) ends a running program with its own children.
TEST_F(QxcmdStopTest, ARunningProgramEndsWithItsChildren) {
  Write("program.qxp5", Project(UseAction("action.stoptest.sleepy", "{5A000000-0000-0000-0000-0000000000A3}")));
  for (int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    std::filesystem::remove(Dir / "sleeper.pid");
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"program.qxp5", "--packages:packages"}));
    const int sleeper = WaitForPidFile(Dir / "sleeper.pid");
    ASSERT_GT(sleeper, 0) << child.Output;
    child.Signal(sig);
    EXPECT_EQ(child.Finish(), 8) << child.Output;
    EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
    EXPECT_TRUE(EndsSoon(sleeper)) << "the program's own child still runs";
    EXPECT_EQ(NewestRunStopped(Dir / "program.log5", "program"), 1);
  }
}

// A reader of the output that goes away (qxcmd p.qxp5 | head -1) stops the run as a signal does:
// qxcmd is not killed by SIGPIPE at its next line, the program ends with its child, and the
// archive has the run as stopped.
TEST_F(QxcmdStopTest, AReaderThatGoesAwayStopsTheRun) {
  const std::string ticker = "sleep 60 & echo $! > " + (Dir / "ticker.pid").string() +
                             "; while :; do echo tick; sleep 0.05; done";
  std::ofstream(Dir / "packages" / "ticker.pkg")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Ticker\" zbversion=\"80\">"
      << PackageAction("Ticker", "{5A000000-0000-0000-0000-0000000000C1}", "action.stoptest.ticker",
                       "Execute Program Action",
                       PackageScript("GetExecutablePath", "return '/bin/sh';") + PackageScript("GetStartDir", "return '';") +
                           PackageScript("GetEnvironmentBlock", "return true;") +
                           PackageScript("GetCommandLine",
                                         "CommandLine.Add('-c'); CommandLine.Add('" + ticker + "'); return true;") +
                           PackageScript("BeforeExecute", "LiveCapture = true; return true;") +
                           PackageScript("OnStdOut", "Context.SendMessage(Data);") +
                           PackageScript("OnInterpretResult", "return iRes == 0;") +
                           PackageScript("OnSuccess", "return true;") + PackageScript("OnFailure", "return false;"))
      << "</zbactionpackage>\n";
  Write("ticker.qxp5", Project(UseAction("action.stoptest.ticker", "{5A000000-0000-0000-0000-0000000000C1}")));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"ticker.qxp5", "--packages:packages"}, false, false));
  ASSERT_TRUE(child.WaitFor("Info: tick")) << child.Output;
  const int program = WaitForPidFile(Dir / "ticker.pid");
  ASSERT_GT(program, 0) << child.Output;
  child.CloseOutput();
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  EXPECT_TRUE(EndsSoon(program)) << "the program's own child still runs";
  EXPECT_EQ(NewestRunStopped(Dir / "ticker.log5", "ticker"), 1);
}

// A script that waits for a program it started (RunProcess) ends at the stop, and so does the
// program.
TEST_F(QxcmdStopTest, AScriptsProgramEndsWithTheScript) {
  const std::pair<const char*, const char*> calls[] = {
      {"Python", "RunProcess('/bin/sh', '-c \"echo $$ > prog.pid; exec sleep 30\"', True, True, '')"},
      {"JavaScript", "RunProcess('/bin/sh', '-c \"echo $$ > prog.pid; exec sleep 30\"', true, true, '');"}};
  for (const auto& [language, call] : calls) {
    SCOPED_TRACE(language);
    std::filesystem::remove(Dir / "prog.pid");
    Write("prog.qxp5", Project(Delay(10, Script("BeforeAction", language, {call}))));
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"prog.qxp5"}));
    const int program = WaitForPidFile(Dir / "prog.pid");
    ASSERT_GT(program, 0) << child.Output;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Finish(), 8) << child.Output;
    EXPECT_NE(child.Output.find("Script execution interrupted."), std::string::npos) << child.Output;
    EXPECT_TRUE(EndsSoon(program)) << "the script's program still runs";
  }
}

// A program action whose program (a shell) starts a child of its own, writes the child's process ID
// to <tag>.pid, waits for it and then writes <tag>.done: a program the stop did not end would
// write that file when its child ends. The tag is a path without blanks.
const char* const cTaggedProgramPackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Tagged\" zbversion=\"80\">"
    "<action name=\"Tagged\" category=\"Tests\" id=\"{5A000000-0000-0000-0000-0000000000B1}\" "
    "serialize-as=\"action.stoptest.tagged\" type=\"Script\" base=\"Execute Program Action\" language=\"JavaScript\">"
    "<properties><property name=\"Tag\" type=\"string\"/></properties><scripts>"
    "<script name=\"GetExecutablePath\"><scriptcode><![CDATA[return '/bin/sh';]]></scriptcode></script>"
    "<script name=\"GetStartDir\"><scriptcode><![CDATA[return '';]]></scriptcode></script>"
    "<script name=\"GetEnvironmentBlock\"><scriptcode><![CDATA[return true;]]></scriptcode></script>"
    "<script name=\"GetCommandLine\"><scriptcode><![CDATA[var t = Context.Properties.Tag; CommandLine.Add('-c');"
    "CommandLine.Add('sleep 60 & echo $! > ' + t + '.pid; wait; echo done > ' + t + '.done'); return true;]]>"
    "</scriptcode></script>"
    "<script name=\"BeforeExecute\"><scriptcode><![CDATA[return true;]]></scriptcode></script>"
    "<script name=\"OnInterpretResult\"><scriptcode><![CDATA[return iRes == 0;]]></scriptcode></script>"
    "<script name=\"OnSuccess\"><scriptcode><![CDATA[return true;]]></scriptcode></script>"
    "<script name=\"OnFailure\"><scriptcode><![CDATA[return false;]]></scriptcode></script>"
    "</scripts></action></zbactionpackage>\n";

std::string Tagged(const std::string& tag) {
  return "        action.stoptest.tagged\r\n        begin\r\n          actiontypeid = "
         "{5A000000-0000-0000-0000-0000000000B1}\r\n          as.Tag = " + tag + "\r\n        end\r\n";
}

std::string CallList(const std::string& id) {
  return "        action.target.execute\r\n        begin\r\n          actionlistid = \"" + id + "\"\r\n        end\r\n";
}

std::string Parallel(const std::string& children) {
  return "        action.group.parallel\r\n        begin\r\n" + children + "        end\r\n";
}

std::string ListID(int n) {
  char id[64];
  std::snprintf(id, sizeof id, "{8B1C7E20-4F3A-4C6D-8E9B-%012d}", n);
  return id;
}

std::string ListOf(const std::string& name, int n, const std::string& actions) {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + ListID(n) +
         "\r\n      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

std::string ProjectOfLists(const std::string& lists) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" + lists + "  end\r\nend\r\n";
}

// A stop while the branches of a parallel group run programs in lists they call, at any depth of
// calls, of included projects and of parallel groups inside called lists: every program ends
// with its own child, none goes on to finish its work, and qxcmd ends stopped.
TEST_F(QxcmdStopTest, AStopEndsEveryProgramOfEveryBranchAtAnyDepth) {
  std::ofstream(Dir / "packages" / "tagged.pkg") << cTaggedProgramPackage;
  const auto program = [this](const char* tag) { return Tagged((Dir / tag).string()); };
  Write("inc.qxp5", ProjectOfLists(ListOf("Default", 1, CallList(ListID(2))) + ListOf("Inner", 2, program("inc"))));
  const std::string include = "        action.project.include\r\n        begin\r\n          projectfile = \"" +
                              (Dir / "inc.qxp5").string() + "\"\r\n        end\r\n";
  Write("branches.qxp5",
        ProjectOfLists(ListOf("Default", 1, Parallel(CallList(ListID(2)) + CallList(ListID(3)) + include +
                                                     CallList(ListID(5)))) +
                       ListOf("One", 2, program("one")) + ListOf("Two", 3, CallList(ListID(4))) +
                       ListOf("Three", 4, program("three")) +
                       ListOf("Four", 5, Parallel(CallList(ListID(6)) + program("four"))) +
                       ListOf("Five", 6, program("five"))));
  std::vector<std::string> tags{"one", "three", "inc", "four", "five"};
  for (auto& t : tags) t = (Dir / t).string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    for (const auto& t : tags) {
      std::filesystem::remove(t + ".pid");
      std::filesystem::remove(t + ".done");
    }
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"branches.qxp5", "--packages:packages"}));
    std::vector<int> children(tags.size(), 0);
    for (auto until = Clock::now() + cReachLimit; Clock::now() < until;) {
      bool all = true;
      for (std::size_t i = 0; i < tags.size(); ++i) {
        if (children[i] <= 0) std::ifstream(tags[i] + ".pid") >> children[i];
        all = all && children[i] > 0;
      }
      if (all) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    for (std::size_t i = 0; i < tags.size(); ++i) ASSERT_GT(children[i], 0) << tags[i] << "\n" << child.Output;
    child.Signal(attempt % 2 ? SIGTERM : SIGINT);
    EXPECT_EQ(child.Finish(), 8) << child.Output;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      bool gone = false;
      for (auto until = Clock::now() + cStopLimit; !gone && Clock::now() < until;) {
        gone = !Running(children[i]);
        if (!gone) std::this_thread::sleep_for(milliseconds(20));
      }
      EXPECT_TRUE(gone) << "the child of program " << tags[i] << " still runs";
      if (!gone) kill(children[i], SIGKILL);
      EXPECT_FALSE(std::filesystem::exists(tags[i] + ".done")) << tags[i] << " finished its work";
    }
    EXPECT_EQ(NewestRunStopped(Dir / "branches.log5", "branches"), 1) << child.Output;
  }
}

TEST_F(QxcmdStopTest, AStopBeforeTheFirstActionRunsNothing) {
  Write("early.qxp5", Project(std::string(cSetReady) + Delay(60000)));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"early.qxp5"}, true));
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
  EXPECT_EQ(child.Output.find("Variable Ready set to"), std::string::npos) << child.Output;
  EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
}

// A stop that comes while qxcmd starts, also while its libraries set themselves up (before any
// code of qxcmd's main would run), is a stop of the run: qxcmd ends with 8 and says so. The signal
// comes from a library preloaded into qxcmd, whose initialiser runs among the libraries' own: at
// once, or 10, 50 or 100 ms later. Earlier still, from a loader audit module
// (qxcmd_signal_audit.c), which the loader asks for its version before it maps a single library
// of the runner: at once, or after holding the loader up for 1 to 50 ms (a slow loader).
TEST_F(QxcmdStopTest, AStopWhileQxcmdStartsIsAStop) {
  Write("early.qxp5", Project(std::string(cSetReady) + Delay(60000)));
  // Under AddressSanitizer a preloaded library would come before its run-time.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string AsanOptions =
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
  // An audit module brings a copy of the C library into a namespace of its own, which takes part of
  // the reserve for thread-local storage that jemalloc, loaded later, needs: the reserve is raised.
  struct TWay {
    std::string Loads;
    const char* Spec;
    std::vector<int> Delays;
    const char* Reserve;
  } const ways[] = {
      {"LD_PRELOAD=" TASKELO_QXCMD_SIGNAL_SHIM, "QXCMD_TEST_SIGNAL=", {0, 10, 50, 100}, ""},
      {"LD_AUDIT=" TASKELO_QXCMD_SIGNAL_AUDIT, "QXCMD_TEST_AUDIT_SIGNAL=", {0, 1, 5, 10, 20, 50},
       "GLIBC_TUNABLES=glibc.rtld.optional_static_tls=65536"},
  };
  for (const auto& way : ways) {
    for (int ms : way.Delays) {
      for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(way.Loads + " " + std::to_string(ms) + " ms, signal " + std::to_string(sig));
        std::filesystem::remove(Dir / "early.log5");
        TLiveQxcmd child;
        ASSERT_TRUE(child.Start(Dir.string(), {"early.qxp5"}, false, false,
                                {way.Loads,
                                 std::string(way.Spec) + std::to_string(sig) + ":" + std::to_string(ms), AsanOptions,
                                 way.Reserve}));
        EXPECT_EQ(child.Finish(), 8) << child.Output;
        EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
        EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
        if (ms == 0) {
          EXPECT_EQ(child.Output.find("Variable Ready set to"), std::string::npos) << child.Output;
        }
      }
    }
  }
}

// A stop from outside in the first moments after qxcmd was started, from its first instruction on
// (its launcher's entry point, which blocks the signals) and while the loader maps the runner's
// libraries and they set themselves up, is a stop of the run: 8, said, and the archive holds no
// run or a stopped one.
TEST_F(QxcmdStopTest, ASignalRightAfterTheStartIsAStop) {
  Write("early.qxp5", Project(std::string(cSetReady) + Delay(60000)));
  for (int ms : {0, 1, 5, 10, 20, 50}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::to_string(ms) + " ms, signal " + std::to_string(sig));
      std::filesystem::remove(Dir / "early.log5");
      TLiveQxcmd child;
      ASSERT_TRUE(child.Start(Dir.string(), {"early.qxp5"}, false, false));
      ASSERT_TRUE(child.WaitUntilItsOwnCodeRuns());
      if (ms > 0) std::this_thread::sleep_for(milliseconds(ms));
      child.Signal(sig);
      EXPECT_EQ(child.Finish(), 8) << child.Output;
      EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
      EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
      if (std::filesystem::exists(Dir / "early.log5")) {
        EXPECT_NE(NewestRunStopped(Dir / "early.log5", "early"), 0) << child.Output;
      }
    }
  }
}

// A Python script inside a native call that nothing interrupts (a select) ends only when the call
// returns; until then the stop is repeated for what runs, but the action says once that it is
// terminating.
TEST_F(QxcmdStopTest, ARunningActionSaysOnceThatItIsTerminating) {
  Write("nap.qxp5", Project(UseAction("action.stoptest.nappy", "{5A000000-0000-0000-0000-0000000000A4}")));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"nap.qxp5", "--packages:packages"}));
  ASSERT_TRUE(child.WaitFor("Info: napping")) << child.Output;
  child.Signal(SIGINT);
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  std::size_t count = 0;
  for (auto at = child.Output.find("Terminating..."); at != std::string::npos;
       at = child.Output.find("Terminating...", at + 1))
    ++count;
  EXPECT_LE(count, 1u) << child.Output;
}

// Many short actions: a run whose archive takes a while to write and whose page a while to make.
std::string ManyActions(int n) {
  std::string actions;
  for (int i = 0; i < n; ++i)
    actions += "        action.variable.set\r\n        begin\r\n          description = \"Step " + std::to_string(i) +
               "\"\r\n          newvalue = " + std::to_string(i) + "\r\n          variablename = Ready\r\n        end\r\n";
  return actions;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stop after the run has ended, while the archive is written, comes too late to stop the run:
// the archive records the run as it ended and qxcmd's return code says the same.
TEST_F(QxcmdStopTest, AStopAfterTheRunEndedLeavesTheRunsOwnResult) {
  Write("late.qxp5", Project(ManyActions(3000)));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"late.qxp5"}));
  ASSERT_TRUE(child.WaitFor("Action list [Default] completed")) << child.Output;
  child.Signal(SIGINT);
  const int code = child.Finish(milliseconds(60000));
  const int stopped = NewestRunStopped(Dir / "late.log5", "late");
  EXPECT_EQ(stopped, code == 8 ? 1 : 0) << child.Output.substr(child.Output.size() - 500);
  EXPECT_EQ(code, 0) << child.Output.substr(child.Output.size() - 500);
  EXPECT_EQ(stopped, 0);
}

// A stop while the run's page is exported ends the export too: the page from before stays as it
// was (never half a page). qxcmd ends with 8 when the run succeeded (only its page is missing); a
// run that failed keeps its own code, 1 (a CI server must see it failed, not that it was cancelled).
TEST_F(QxcmdStopTest, AStopDuringTheExportLeavesTheOldPage) {
  const std::string failing = "        action.raise\r\n        begin\r\n          exceptionmessage = \"broken\"\r\n"
                              "        end\r\n";
  struct TCase {
    const char* Name;
    std::string Actions;
    int Code;
    const char* Said;
  } const cases[] = {
      {"page", ManyActions(3000), 8, "Return code: 8 (RUNABORTED)"},
      {"failed", ManyActions(3000) + failing, 1, "Return code: 1 (BUILDFAILED)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Name;
    Write(name + ".qxp5", Project(c.Actions));
    std::ofstream(Dir / (name + ".html"), std::ios::binary) << "old page";
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {name + ".qxp5", "--exporthtml:" + name + ".html"}));
    ASSERT_TRUE(child.WaitFor("Exporting the run log to ")) << child.Output;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Finish(), c.Code) << child.Output.substr(child.Output.size() - 500);
    EXPECT_EQ(ReadAll(Dir / (name + ".html")), "old page");
    EXPECT_NE(child.Output.find(c.Said), std::string::npos);
    EXPECT_NE(child.Output.find("Error: the export to "), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
      EXPECT_EQ(entry.path().filename().string().find(name + ".html."), std::string::npos) << entry.path();
  }
}

// The process that last started the given one.
int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  return std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// A terminal that closes (a window, an ssh session that drops) hangs qxcmd up: that is a stop, as
// SIGTERM is. The run ends with 8, its programs with their children, and the archive says stopped.
TEST_F(QxcmdStopTest, AHangUpOfTheTerminalStopsTheRunAndItsPrograms) {
  Write("program.qxp5", Project(UseAction("action.stoptest.sleepy", "{5A000000-0000-0000-0000-0000000000A3}")));
  TLiveQxcmd child;
  ASSERT_TRUE(child.StartInTerminal(Dir.string(), {"program.qxp5", "--packages:packages"}));
  const int sleeper = WaitForPidFile(Dir / "sleeper.pid");
  ASSERT_GT(sleeper, 0) << child.Output;
  const int program = ParentOf(sleeper);
  child.HangUp();
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  EXPECT_TRUE(EndsSoon(sleeper)) << "the program's own child still runs";
  EXPECT_TRUE(EndsSoon(program)) << "the program still runs";
  EXPECT_EQ(NewestRunStopped(Dir / "program.log5", "program"), 1);
}

// A program that asks the terminal (it opens /dev/tty, as ssh, git or sudo do for a password)
// runs without one: it fails at once, instead of being stopped for ever as a background job that
// reads the terminal, and the run goes on to its end.
TEST_F(QxcmdStopTest, AProgramThatAsksTheTerminalFailsInsteadOfHangingTheRun) {
  Write("ask.qxp5", Project(UseAction("action.stoptest.ask", "{5A000000-0000-0000-0000-0000000000A7}")));
  TLiveQxcmd child;
  ASSERT_TRUE(child.StartInTerminal(Dir.string(), {"ask.qxp5", "--packages:packages"}));
  EXPECT_EQ(child.Finish(cReachLimit), 1) << child.Output;
  EXPECT_NE(child.Output.find("Return code: 1 (BUILDFAILED)"), std::string::npos) << child.Output;
}

// A hard kill of qxcmd (SIGKILL to it, or to its process group: a CI agent's last resort) ends the
// programs it runs too, each with its own children.
TEST_F(QxcmdStopTest, AHardKillOfQxcmdEndsItsPrograms) {
  Write("program.qxp5", Project(UseAction("action.stoptest.sleepy", "{5A000000-0000-0000-0000-0000000000A3}")));
  for (bool group : {true, false}) {
    SCOPED_TRACE(group ? "the group" : "qxcmd alone");
    std::filesystem::remove(Dir / "sleeper.pid");
    TLiveQxcmd child;
    child.OwnGroup = true;
    ASSERT_TRUE(child.Start(Dir.string(), {"program.qxp5", "--packages:packages"}));
    const int sleeper = WaitForPidFile(Dir / "sleeper.pid");
    ASSERT_GT(sleeper, 0) << child.Output;
    const int program = ParentOf(sleeper);
    ASSERT_GT(program, 0);
    if (group)
      child.SignalGroup(SIGKILL);
    else
      child.Signal(SIGKILL);
    child.Finish();
    EXPECT_TRUE(EndsSoon(program)) << "the program still runs";
    EXPECT_TRUE(EndsSoon(sleeper)) << "the program's own child still runs";
  }
}

// The processes below pid (its children, theirs, ...), from /proc.
std::vector<int> Descendants(int pid) {
  std::vector<std::pair<int, int>> all;  // (process, parent)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int p = std::stoi(name);
    all.emplace_back(p, ParentOf(p));
  }
  std::vector<int> found{pid};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [p, parent] : all)
      if (parent == found[i]) found.push_back(p);
  found.erase(found.begin());
  return found;
}

std::string CommandLineOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// "pkill -9 -f qxcmd" (or -f with the project's name), as a CI agent's clean-up does, kills
// whatever carries qxcmd's command line (here only within this run's processes, so that other
// tests' runs are not touched): the program keeper has a command line of its own, lives on, and
// ends the programs.
TEST_F(QxcmdStopTest, KillingQxcmdByItsCommandLineStillEndsItsPrograms) {
  Write("program.qxp5", Project(UseAction("action.stoptest.sleepy", "{5A000000-0000-0000-0000-0000000000A3}")));
  for (const char* pattern : {"qxcmd", "program.qxp5"}) {
    SCOPED_TRACE(pattern);
    std::filesystem::remove(Dir / "sleeper.pid");
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"program.qxp5", "--packages:packages"}, false, false));
    const int sleeper = WaitForPidFile(Dir / "sleeper.pid");
    ASSERT_GT(sleeper, 0) << child.Output;
    const int program = ParentOf(sleeper);
    std::vector<int> matched{child.Pid()};
    for (int pid : Descendants(child.Pid()))
      if (CommandLineOf(pid).find(pattern) != std::string::npos) matched.push_back(pid);
    for (int pid : matched) kill(pid, SIGKILL);
    child.Finish();
    EXPECT_TRUE(EndsSoon(program)) << "the program still runs";
    EXPECT_TRUE(EndsSoon(sleeper)) << "the program's own child still runs";
  }
}

// A hard kill of qxcmd alone (not its group) ends what a script started on its own with Python's
// subprocess, with what that started; a process the script started in a session of its own
// (start_new_session: it asked to be left alone) goes on.
TEST_F(QxcmdStopTest, AHardKillOfQxcmdAloneEndsWhatAScriptStarted) {
  Write("popen.qxp5",
        Project(Delay(60000, Script("BeforeAction", "Python",
                                    {"import subprocess",
                                     "a = subprocess.Popen(['sh', '-c', 'sleep 60 & echo $! > grand.pid; wait'])",
                                     "b = subprocess.Popen(['sleep', '60'], start_new_session=True,",
                                     "                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)",
                                     "open('own.pid', 'w').write(str(b.pid))",
                                     "open('popen.pid', 'w').write(str(a.pid))"}))));
  TLiveQxcmd child;
  child.OwnGroup = true;
  ASSERT_TRUE(child.Start(Dir.string(), {"popen.qxp5"}));
  const int popen = WaitForPidFile(Dir / "popen.pid");
  const int grand = WaitForPidFile(Dir / "grand.pid");
  const int own = WaitForPidFile(Dir / "own.pid");
  ASSERT_GT(popen, 0) << child.Output;
  ASSERT_GT(grand, 0) << child.Output;
  ASSERT_GT(own, 0) << child.Output;
  // The keeper looks at qxcmd's children every 50 ms: what was started longer ago is known to it.
  std::this_thread::sleep_for(milliseconds(1000));
  child.Signal(SIGKILL);
  child.Finish();
  EXPECT_TRUE(EndsSoon(popen)) << "the script's process still runs";
  EXPECT_TRUE(EndsSoon(grand)) << "what the script's process started still runs";
  EXPECT_TRUE(Running(own)) << "the process in a session of its own was ended";
  kill(own, SIGKILL);
}

// A hard kill while a parallel group starts its programs leaves none of them running, whatever
// moment of their start it meets: a program is known to the keeper from its creation.
TEST_F(QxcmdStopTest, AHardKillWhileProgramsStartLeavesNoneRunning) {
  constexpr int cPrograms = 200;
  const std::string pids = (Dir / "burst.pids").string();
  std::ofstream(Dir / "packages" / "burst.pkg")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Burst\" zbversion=\"80\">"
      << PackageAction("Burst", "{5A000000-0000-0000-0000-0000000000D1}", "action.stoptest.burst",
                       "Execute Program Action",
                       PackageScript("GetExecutablePath", "return '/bin/sh';") + PackageScript("GetStartDir", "return '';") +
                           PackageScript("GetEnvironmentBlock", "return true;") +
                           PackageScript("GetCommandLine", "CommandLine.Add('-c'); CommandLine.Add('echo $$ >> " + pids +
                                                               "; exec sleep 60'); return true;") +
                           PackageScript("BeforeExecute", "return true;") +
                           PackageScript("OnInterpretResult", "return iRes == 0;") +
                           PackageScript("OnSuccess", "return true;") + PackageScript("OnFailure", "return false;"))
      << "</zbactionpackage>\n";
  std::string burst;
  for (int i = 0; i < cPrograms; ++i)
    burst += UseAction("action.stoptest.burst", "{5A000000-0000-0000-0000-0000000000D1}");
  Write("burst.qxp5", Project(Parallel(burst)));
  // The kill comes once this many programs have said they run: at the start of the burst, in it,
  // and near its end.
  for (int started : {1, cPrograms / 2, cPrograms - 20}) {
    SCOPED_TRACE("killed after " + std::to_string(started) + " programs ran");
    std::filesystem::remove(pids);
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"burst.qxp5", "--packages:packages"}, false, false));
    for (auto until = Clock::now() + cReachLimit; Clock::now() < until;) {
      std::ifstream file(pids);
      if (std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n') >= started) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    child.Signal(SIGKILL);
    child.Finish();
    // A program that outlived qxcmd says so within this time.
    std::this_thread::sleep_for(milliseconds(1000));
    std::ifstream file(pids);
    int count = 0;
    for (int pid; file >> pid; ++count) EXPECT_TRUE(EndsSoon(pid)) << "program " << pid << " still runs";
    EXPECT_GE(count, started);
  }
}

// The words that start a command as process 1 of a process namespace of its own, as a container
// does; none when this machine gives none.
std::vector<std::string> ContainerWords() {
  const std::vector<std::string> words{"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc"};
  std::string probe;
  for (const auto& word : words) probe += word + " ";
  return std::system((probe + "true >/dev/null 2>&1").c_str()) == 0 ? words : std::vector<std::string>{};
}

// qxcmd as process 1 (the command of a container) reaps what is handed to it: the orphans of the
// processes its programs and scripts start, which end after their parents did, leave no zombie.
// The run's own end is qxcmd's exit status.
TEST_F(QxcmdStopTest, AsProcessOneQxcmdReapsOrphans) {
  const std::vector<std::string> container = ContainerWords();
  if (container.empty()) GTEST_SKIP() << "no process namespace to be had here";
  Write("orphans.sh",
        "for i in $(seq 20); do ( sleep 0.2 & ); done\n"
        "sleep 1\n"
        "grep -l '^State:.Z' /proc/[0-9]*/status 2>/dev/null | wc -l > zombies\n");
  Write("orphans.qxp5", Project(Delay(10, Script("BeforeAction", "Python",
                                                 {"import subprocess", "subprocess.run(['sh', 'orphans.sh'])"}))));
  TLiveQxcmd child;
  child.Wrapper = container;
  ASSERT_TRUE(child.Start(Dir.string(), {"orphans.qxp5"}, false, false));
  EXPECT_EQ(child.Finish(cReachLimit), 0) << child.Output;
  EXPECT_NE(child.Output.find("Return code: 0 (OK)"), std::string::npos) << child.Output;
  EXPECT_EQ(ReadAll(Dir / "zombies"), "0\n");
}

// As process 1, qxcmd takes a stop signal sent to it (docker stop's SIGTERM) as a stop of the run.
TEST_F(QxcmdStopTest, AsProcessOneQxcmdTakesAStop) {
  const std::vector<std::string> container = ContainerWords();
  if (container.empty()) GTEST_SKIP() << "no process namespace to be had here";
  Write("long.qxp5", Project(Delay(60000)));
  TLiveQxcmd child;
  child.Wrapper = container;
  ASSERT_TRUE(child.Start(Dir.string(), {"long.qxp5"}, false, false));
  ASSERT_TRUE(child.WaitFor("Info: Delay 1 minute")) << child.Output;
  const std::vector<int> inside = Descendants(child.Pid());
  ASSERT_FALSE(inside.empty());
  kill(inside.front(), SIGTERM);  // process 1 of the namespace: the first the wrapper started
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
}

// A second signal ends qxcmd at once: also what a script started on its own (Python's subprocess,
// waited for in a native call) ends, and the archive records the run as stopped before the end.
TEST_F(QxcmdStopTest, ASecondSignalEndsWhatAScriptStartedAndRecordsTheStop) {
  Write("sub.qxp5", Project(Delay(10, Script("BeforeAction", "Python",
                                             {"import subprocess",
                                              "subprocess.run(['sh', '-c', 'echo $$ > sub.pid; exec sleep 30'])"}))));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"sub.qxp5"}));
  const int sub = WaitForPidFile(Dir / "sub.pid");
  ASSERT_GT(sub, 0) << child.Output;
  child.Signal(SIGINT);
  ASSERT_TRUE(child.WaitFor("Stopping the run ...")) << child.Output;
  child.Signal(SIGINT);
  EXPECT_EQ(child.Finish(), 8) << child.Output;
  EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
  EXPECT_TRUE(EndsSoon(sub)) << "the script's program still runs";
  EXPECT_EQ(NewestRunStopped(Dir / "sub.log5", "sub"), 1) << child.Output;
}

// The newest run in a run-log archive: whether its end is recorded, its result and whether it
// was stopped; Ended false when there is no run.
struct TRecordedRun {
  bool Ended = false;
  int Result = -1;
  int Stopped = -1;
};

TRecordedRun NewestRun(const std::filesystem::path& archive, const std::string& projectName) {
  TRecordedRun run;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(archive.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    const std::string sql = "select EndTime is not null and EndTime > 0, Result, BuildStopped from \"" + projectName +
                            ":ZBBuildHistory\" order by LogID desc limit 1";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
      run = {sqlite3_column_int(statement, 0) != 0, sqlite3_column_int(statement, 1), sqlite3_column_int(statement, 2)};
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return run;
}

// A second signal while the run's end is on its way to the archive (the writes of the run log are
// made slow, as on a busy disk) still leaves the run recorded: as it ended when it had ended, as
// stopped when the first signal stopped it. The end at once used to find no archive once the
// final write had begun, and the run stayed without an end while the console said 8.
TEST_F(QxcmdStopTest, ASecondSignalWhileTheRunsEndIsWrittenLeavesTheRunRecorded) {
  Write("ended.qxp5", Project(ManyActions(20)));
  Write("stopped.qxp5",
        Project(Delay(10, Script("BeforeAction", "Python", {"import time", "print('sleeping')", "time.sleep(30)"}))));
  struct TCase {
    const char* Name;
    bool StopFirst;      // the first signal stops the run; else it comes after the run's end
    const char* Closed;  // the console's line for the run's end
  } const cases[] = {
      {"ended", false, "Action list [Default] completed"},
      {"stopped", true, "Action list [Default] stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Name;
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {name + ".qxp5"}, false, false,
                            {"LD_PRELOAD=" TASKELO_QXCMD_SLOW_WAL_SHIM, "QXCMD_TEST_SLOW_WAL_MS=20"}));
    if (c.StopFirst) {
      ASSERT_TRUE(child.WaitFor("Info: sleeping")) << child.Output;
      child.Signal(SIGTERM);
    }
    ASSERT_TRUE(child.WaitFor(c.Closed)) << child.Output;
    if (!c.StopFirst) {
      ASSERT_TRUE(child.SignalTaken(SIGTERM)) << child.Output;
    }
    child.Signal(SIGTERM);
    const int code = child.Finish();
    EXPECT_EQ(code, 8) << child.Output;
    const TRecordedRun run = NewestRun(Dir / (name + ".log5"), name);
    EXPECT_TRUE(run.Ended) << child.Output;
    if (c.StopFirst) {
      EXPECT_EQ(run.Stopped, 1) << child.Output;
    } else {
      EXPECT_TRUE((run.Result == 1 && run.Stopped == 0) || run.Stopped == 1) << run.Result << " " << run.Stopped;
    }
  }
}

// A stop signal ignored by whoever started qxcmd stays ignored, as for any console tool: SIGINT
// for a background job of a shell without job control (Ctrl+C is not for it: the shell itself
// ends by it, the job goes on), SIGHUP under nohup. The run goes on to its own end.
TEST_F(QxcmdStopTest, AStopSignalIgnoredAtTheStartStaysIgnored) {
  // The condition waits for a file named go.
  Write("ignored.qxp5",
        Project(Delay(10, Script("Condition", "Python",
                                 {"all(__import__('time').sleep(0.02) is None for _ in "
                                  "iter(lambda: __import__('os').path.exists('go'), True))"}))));
  struct TCase {
    const char* Name;
    std::vector<std::string> Wrapper;
    int Signal;
  } const cases[] = {
      {"background job", {"sh", "-c", "\"$0\" \"$@\" & wait $!"}, SIGINT},
      {"nohup", {"nohup"}, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Dir / "go");
    TLiveQxcmd child;
    child.OwnGroup = true;
    child.Wrapper = c.Wrapper;
    ASSERT_TRUE(child.Start(Dir.string(), {"ignored.qxp5"}));
    ASSERT_TRUE(child.WaitFor("Info: Condition : ")) << child.Output;
    child.SignalGroup(c.Signal);
    // A moment for a signal that is not ignored to act before the run can end.
    std::this_thread::sleep_for(milliseconds(200));
    std::ofstream(Dir / "go") << "go";
    child.Finish();  // the output to its end: qxcmd's own code is the last line
    EXPECT_EQ(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
    EXPECT_NE(child.Output.find("Return code: 0 (OK)"), std::string::npos) << child.Output;
  }
}

// A script's os.system call never makes qxcmd deaf to a stop (the C library's system() would
// ignore SIGINT for the whole process while it waits): a Ctrl+C (SIGINT to the process group) or a
// SIGINT to qxcmd alone stops the run, and the command ends with it.
TEST_F(QxcmdStopTest, AStopEndsAScriptsSystemCall) {
  Write("system.qxp5",
        Project(Delay(10, Script("Condition", "Python",
                                 {"__import__('os').system('echo $$ > system.pid; exec sleep 30') == 0"}))));
  for (bool group : {true, false}) {
    SCOPED_TRACE(group ? "the group" : "qxcmd alone");
    std::filesystem::remove(Dir / "system.pid");
    TLiveQxcmd child;
    child.OwnGroup = true;
    ASSERT_TRUE(child.Start(Dir.string(), {"system.qxp5"}));
    const int command = WaitForPidFile(Dir / "system.pid");
    ASSERT_GT(command, 0) << child.Output;
    if (group)
      child.SignalGroup(SIGINT);
    else
      child.Signal(SIGINT);
    EXPECT_EQ(child.Finish(), 8) << child.Output;
    EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
    EXPECT_TRUE(EndsSoon(command)) << "the command still runs";
    EXPECT_EQ(NewestRunStopped(Dir / "system.log5", "system"), 1) << child.Output;
  }
}

// The running process is called qxcmd, as users know it (pgrep -x qxcmd, ps -C qxcmd, pkill qxcmd),
// and its first argument is the one it was started with.
TEST_F(QxcmdStopTest, TheRunningProcessIsCalledQxcmd) {
  Write("name.qxp5", Project(std::string(cSetReady) + Delay(60000)));
  TLiveQxcmd child;
  ASSERT_TRUE(child.Start(Dir.string(), {"name.qxp5"}, false, false));
  ASSERT_TRUE(child.WaitFor("Info: Delay 1 minute")) << child.Output;
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(child.Pid()) + "/comm"), name);
  EXPECT_EQ(name, "qxcmd");
  std::string first;
  std::getline(std::ifstream("/proc/" + std::to_string(child.Pid()) + "/cmdline"), first, '\0');
  EXPECT_EQ(first, TASKELO_QXCMD_PATH);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Finish(), 8) << child.Output;
}

// Another program that has the run log open (a database browser, the sqlite3 shell: here a
// connection of the test's own inside a read transaction) keeps qxcmd from it. qxcmd says so at
// once, naming the file; a stop ends the wait (8, nothing runs); the wait ends when the other
// program lets go (the run goes on); and it gives up after a few seconds with 5, naming the file.
TEST_F(QxcmdStopTest, ARunLogAnotherProgramHoldsIsSaidAndWaitedForBoundedly) {
  Write("busy.qxp5", Project(cSetReady));
  {
    TLiveQxcmd first;  // makes the run log
    ASSERT_TRUE(first.Start(Dir.string(), {"busy.qxp5"}));
    ASSERT_EQ(first.Finish(), 0) << first.Output;
  }
  const std::string log = (std::filesystem::canonical(Dir) / "busy.log5").string();
  // A reader inside a read transaction, as a database browser keeps one.
  struct TReader {
    sqlite3* Db = nullptr;
    explicit TReader(const std::string& file) {
      if (sqlite3_open(file.c_str(), &Db) != SQLITE_OK) return;
      sqlite3_exec(Db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    void LetGo() {
      if (Db) sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(Db);
      Db = nullptr;
    }
    ~TReader() { LetGo(); }
  };
  const std::string busy = "Warning: the run log " + log + " is busy: another program has it open";
  {
    SCOPED_TRACE("stopped");
    TReader reader(log);
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"busy.qxp5"}));
    ASSERT_TRUE(child.WaitFor(busy)) << child.Output;
    child.Signal(SIGINT);
    EXPECT_EQ(child.Finish(), 8) << child.Output;
    EXPECT_NE(child.Output.find("Stopping the run ..."), std::string::npos) << child.Output;
    EXPECT_NE(child.Output.find("Return code: 8 (RUNABORTED)"), std::string::npos) << child.Output;
    EXPECT_EQ(child.Output.find("Variable Ready set to"), std::string::npos) << child.Output;
  }
  {
    SCOPED_TRACE("let go");
    TReader reader(log);
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"busy.qxp5"}));
    ASSERT_TRUE(child.WaitFor(busy)) << child.Output;
    reader.LetGo();
    EXPECT_EQ(child.Finish(), 0) << child.Output;
    EXPECT_NE(child.Output.find("Info: Variable Ready set to: go"), std::string::npos) << child.Output;
  }
  {
    SCOPED_TRACE("given up");
    TReader reader(log);
    TLiveQxcmd child;
    ASSERT_TRUE(child.Start(Dir.string(), {"busy.qxp5"}));
    EXPECT_EQ(child.Finish(milliseconds(60000)), 5) << child.Output;
    EXPECT_NE(child.Output.find(busy), std::string::npos) << child.Output;
    EXPECT_NE(child.Output.find("Error: the run log " + log + " is locked by another program"), std::string::npos)
        << child.Output;
    EXPECT_NE(child.Output.find("Return code: 5 (LOGFILEPROBLEM)"), std::string::npos) << child.Output;
    EXPECT_EQ(child.Output.find("Variable Ready set to"), std::string::npos) << child.Output;
  }
}

}  // namespace
