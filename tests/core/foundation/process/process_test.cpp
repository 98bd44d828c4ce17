/*
 * Runs real programs such as sh, seq, yes and sleep through TZBProcess and checks the exit code,
 * the captured text and the time-out flag that come back. A test sets up the object first and then
 * calls Execute, which blocks until the program ends, is killed or is left running, so tests that
 * step in meanwhile do it from a second thread. Output arrives either in batches at a call-back
 * such as Recorder or as lines in a string list. A program killed by time-out, event or Terminate
 * yields 1001, one left running 259. The dialog monitor tests replace the window system with a
 * scripted probe and step through its polls.
 */
#include "core/foundation/process/process_impl.h"
#include "core/foundation/process/error_dialog_monitor.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/init/core_init.h"
#include "core/base/exceptions.h"
#include "core/foundation/services/ioc.h"
#include "core/base/sync.h"
#include "core/base/io/system_utils.h"

namespace taskelo {
namespace {

namespace fs = std::filesystem;

// Records the batches a process hands over, with the stream each came on.
class Recorder : public TInterfacedObject, public virtual IStdIOCallback {
 public:
  bool RequiresSync() override { return false; }
  void OnStdOutData(const IProcessPtr& process, const String& text) override { Add(process, u"out", text); }
  void OnStdErrData(const IProcessPtr& process, const String& text) override { Add(process, u"err", text); }

  // Returns a copy made under the lock, with the batches of one stream in the order they arrived.
  // How the two streams were interleaved is lost here.
  std::vector<String> Batches(const String& stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<String> r;
    for (auto& [s, t] : batches_)
      if (s == stream) r.push_back(t);
    return r;
  }
  bool SawProcess() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saw_process_;
  }
  // Empty means no batch raises. It is read outside the lock, so set it before Execute or between
  // two runs.
  String throw_on;  // raise when a batch equals this

 private:
  // Stores the batch before it raises, so a refused batch is still on record. The inner scope
  // gives the lock back before the exception leaves.
  void Add(const IProcessPtr& process, const String& stream, const String& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.emplace_back(stream, text);
      // Stays true once one batch came with a process; later batches cannot reset it.
      saw_process_ = saw_process_ || process != nullptr;
    }
    if (!throw_on.empty() && text == throw_on) throw Exception(u"call-back failed");
  }
  std::mutex mutex_;
  std::vector<std::pair<String, String>> batches_;
  bool saw_process_ = false;
};

// The script is put between double quotes, so it must not contain a double quote itself. Dollar
// signs are left for sh to expand, which the tests rely on for $! and $$.
std::shared_ptr<TZBProcess> Shell(const String& script) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/sh");
  p->SetParams(u"-c \"" + script + u"\"");
  return p;
}

// Whether a process is gone (or a zombie waiting for its new parent to reap it).
bool Gone(pid_t pid) {
  // Death by signal takes a moment, so it looks up to 200 times with a Sleep(10) between looks
  // before it reports the process as still there.
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No readable stat entry means that the process has been reaped.
    if (!std::getline(stat, text)) return true;
    // The program name stands in brackets and may itself hold blanks or brackets, so the search is
    // for the last one. In "123 (sleep) Z 1" the bracket is at 10 and the state letter two further
    // on, at 12.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    Sleep(10);
  }
  return false;
}

TEST(Process, OneLineReachesTheCallBackAtOnceAndTheExitCodeIsReturned) {
  auto p = Shell(u"echo hello; echo oops >&2; exit 3");
  auto rec = std::make_shared<Recorder>();
  p->SetCallBack(rec);
  EXPECT_EQ(p->Execute(), 3u);
  EXPECT_EQ(p->GetLastReturn(), 3u);
  // The line end is cut off before the hand-over: echo writes "hello" plus a newline, the batch is
  // just "hello".
  EXPECT_EQ(rec->Batches(u"out"), std::vector<String>{u"hello"});
  EXPECT_EQ(rec->Batches(u"err"), std::vector<String>{u"oops"});
  EXPECT_TRUE(rec->SawProcess());
  EXPECT_FALSE(p->GetTimedOut());
  EXPECT_NE(p->GetProcessID(), 0u);
}

// Twenty lines at no more than eight a batch need at least three batches. How many really come
// depends on timing, so the test joins the batches and checks the limit on each one.
TEST(Process, QuickLinesArriveInOrderedBatchesOfAtMostEight) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/usr/bin/seq");
  p->SetParams(u"1 20");
  auto rec = std::make_shared<Recorder>();
  p->SetCallBack(rec);
  EXPECT_EQ(p->Execute(), 0u);
  std::vector<String> all;
  for (const String& batch : rec->Batches(u"out")) {
    std::vector<String> lines = SplitLines(batch);
    EXPECT_LE(lines.size(), 8u);
    EXPECT_FALSE(batch.ends_with(u"\r\n"));
    all.insert(all.end(), lines.begin(), lines.end());
  }
  // Stops the test on a wrong count, since the next loop reads entries 0 to 19. Comparing entry i
  // with i + 1 then shows that nothing was lost, doubled or reordered between batches.
  ASSERT_EQ(all.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], IntToStr(i + 1));
}

// Each "echo $!" prints the id of the child just started, so the output lists the two processes to
// look for. The second one is outside the shell's process group, where a signal to the group alone
// would not reach it. The closing "wait" keeps the shell alive until the time-out.
TEST(Process, TimeoutKillsTheProgramAndItsDirectChildren) {
  // One child in the program's group, one that left for a session of its own.
  auto p = Shell(u"sleep 30 & echo $!; setsid sleep 30 & echo $!; wait");
  TStringList out;
  p->SetTimeout(300);
  EXPECT_EQ(p->Execute(out), 1001u);
  EXPECT_TRUE(p->GetTimedOut());
  EXPECT_EQ(p->GetTerminateReturnCode(), 1001);
  // The ids are parsed from these two lines, so the test cannot go on without both.
  ASSERT_EQ(out.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const pid_t child = static_cast<pid_t>(std::stoi(ToUTF8(out[i])));
    EXPECT_TRUE(Gone(child)) << "child " << child;
  }
  // The id stays readable after the program has ended.
  EXPECT_TRUE(Gone(static_cast<pid_t>(p->GetProcessID())));
}

TEST(Process, TimeoutWithoutTerminateLeavesTheProgramRunning) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/sleep");
  p->SetParams(u"5");
  p->SetTimeout(100);
  p->SetTerminateOnTimeout(false);
  TStringList out;
  EXPECT_EQ(p->Execute(out), 259u);
  EXPECT_TRUE(p->GetTimedOut());
  const pid_t pid = static_cast<pid_t>(p->GetProcessID());
  // Signal 0 delivers nothing and only reports whether the process exists. The real signal
  // afterwards keeps the sleeper from outliving the test.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
}

// A program left running that never stops writing must not keep the wind-up reading for ever.
TEST(Process, WindUpDoesNotWaitForAWriterLeftRunning) {
  // Counts batches without keeping them: the program writes without end.
  class Counter : public TInterfacedObject, public virtual IStdIOCallback {
   public:
    bool RequiresSync() override { return false; }
    void OnStdOutData(const IProcessPtr&, const String&) override { ++batches; }
    void OnStdErrData(const IProcessPtr&, const String&) override {}
    std::atomic<int> batches{0};
  };
  auto counter = std::make_shared<Counter>();
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/usr/bin/yes");
  p->SetCallBack(counter);
  p->SetTimeout(100);
  p->SetTerminateOnTimeout(false);
  EXPECT_EQ(p->Execute(), 259u);
  // At least one batch shows that output was flowing when the time-out struck, so the wind-up had
  // a busy writer to leave behind.
  EXPECT_GT(counter->batches.load(), 0);
  kill(static_cast<pid_t>(p->GetProcessID()), SIGKILL);
}

// A program that writes without pause (faster than its lines are cut and handed over) keeps its
// output always ready to read: its time-out must still end it.
TEST(Process, TheTimeOutEndsAProgramThatNeverStopsWriting) {
  // Drops everything, because keeping the output of an endless writer would fill memory.
  class Sink : public TInterfacedObject, public virtual IStdIOCallback {
   public:
    bool RequiresSync() override { return false; }
    void OnStdOutData(const IProcessPtr&, const String&) override {}
    void OnStdErrData(const IProcessPtr&, const String&) override {}
  };
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/usr/bin/yes");
  p->SetCallBack(std::make_shared<Sink>());
  p->SetTimeout(200);
  // Execute runs on a thread of its own so that the wait for it can be limited to 60 seconds. If
  // the time-out failed to work, a direct call would hang the whole test run.
  auto done = std::async(std::launch::async, [&] { return p->Execute(); });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    kill(static_cast<pid_t>(p->GetProcessID()), SIGKILL);  // so the test ends
    ADD_FAILURE() << "the time-out did not end the program";
  }
  // Blocks until Execute returns, which is why the branch above kills the program first when it is
  // late.
  EXPECT_EQ(done.get(), 1001u);
  EXPECT_TRUE(p->GetTimedOut());
}

// The program prints a line straight away, yet the recorder must stay empty: without waiting, no
// output is handed over. The 259 says that the program was left running.
TEST(Process, NotWaitingReturnsAtOnceAndCapturesNothing) {
  auto p = Shell(u"echo early; sleep 5");
  auto rec = std::make_shared<Recorder>();
  p->SetCallBack(rec);
  p->SetWaitForCompletion(false);
  EXPECT_EQ(p->Execute(), 259u);
  const pid_t pid = static_cast<pid_t>(p->GetProcessID());
  EXPECT_EQ(kill(pid, 0), 0);  // still running: Execute did not wait
  kill(pid, SIGKILL);
  // A zombie counts as gone here, so the check does not depend on who reaps the program or when.
  EXPECT_TRUE(Gone(pid));
  EXPECT_TRUE(rec->Batches(u"out").empty());
}

TEST(Process, TerminateEventKillsTheProgram) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/sleep");
  p->SetParams(u"30");
  TEvent stop(true, false);
  p->SetTerminateEvent(&stop);
  std::thread t([&] {
    Sleep(100);
    stop.SetEvent();
  });
  TStringList out;
  EXPECT_EQ(p->Execute(out), 1001u);
  // The event gives the same 1001 as a time-out, so this flag is what tells the two apart.
  EXPECT_FALSE(p->GetTimedOut());
  t.join();
}

TEST(Process, TerminateFromAnotherThread) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/sleep");
  p->SetParams(u"30");
  // The id is 0 until the program has started, so the thread polls it before it calls Terminate.
  // The further Sleep(50) gives Execute time to settle into its wait.
  std::thread t([&] {
    while (p->GetProcessID() == 0) Sleep(5);
    Sleep(50);
    p->Terminate();
  });
  TStringList out;
  EXPECT_EQ(p->Execute(out), 1001u);
  t.join();
}

// A kernel without pidfd_open (before Linux 5.3, or a tool that does not know the call): the
// program's end is still awaited as an event, its output read to the end, its code returned,
// and a terminate still ends it. Run in a process of its own, where the call is made to fail.
bool InstallFilter(sock_filter* filter, unsigned short length) {
  sock_fprog program{length, filter};
  // The first call must succeed before the second: without extra rights the kernel accepts a
  // filter only from a process that has given up gaining new privileges. A filter cannot be taken
  // off again and passes to child processes, so call this only in a process that is about to end.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether this process may filter its own system calls (a container may forbid it).
bool CanFilterSystemCalls() {
  // The trial is made in a child, because even a filter that allows everything would stay on the
  // test process for good. The child's exit status brings back the answer.
  const pid_t pid = fork();
  if (pid == 0) {
    sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    // Leaves without running the exit handlers and buffer flushes that the child copied from the
    // test process.
    _exit(InstallFilter(allow, 1) ? 0 : 1);
  }
  int status = 0;
  // A failed fork gives -1 and stops at the first condition, before waitpid could take -1 to mean
  // any child.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Never returns: each way out is an _exit, and its code tells the step that failed. 2 is the
// filter, 3 its effect, 4 the plain run, 5 the terminate event, and 0 means that all passed.
void RunWithoutProcessDescriptors() {
  // Loads the number of the system call and compares it with pidfd_open. On a match the jump skips
  // nothing and the next rule fails the call with ENOSYS; otherwise it skips that one rule and
  // lands on the one that allows the call.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (!InstallFilter(filter, static_cast<unsigned short>(sizeof filter / sizeof filter[0]))) _exit(2);
  // Makes sure that the filter really bites; otherwise the rest would pass by the normal route and
  // prove nothing.
  if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) _exit(3);
  auto p = Shell(u"echo hello; exit 3");
  auto rec = std::make_shared<Recorder>();
  p->SetCallBack(rec);
  if (p->Execute() != 3u || rec->Batches(u"out") != std::vector<String>{u"hello"}) _exit(4);
  auto sleeper = std::make_shared<TZBProcess>();
  sleeper->SetExecutable(u"/bin/sleep");
  sleeper->SetParams(u"30");
  TEvent stop(true, false);
  sleeper->SetTerminateEvent(&stop);
  std::thread t([&] {
    while (sleeper->GetProcessID() == 0) Sleep(5);
    stop.SetEvent();
  });
  TStringList out;
  const std::uint32_t code = sleeper->Execute(out);
  t.join();
  _exit(code == 1001u ? 0 : 5);
}

TEST(Process, WithoutProcessDescriptorsTheEndIsStillAwaited) {
  if (!CanFilterSystemCalls()) GTEST_SKIP() << "system calls cannot be filtered here";
  // In this style the test binary is started afresh for the statement instead of only being
  // forked, so the child does not inherit a copy of a process with threads running. The filter
  // ends with that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutProcessDescriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(Process, QuotedExecutableIsStoredPlainAndQuotedAgainWhenItHasABlank) {
  auto p = std::make_shared<TZBProcess>();
  // Surrounding quotes are dropped when the path is stored and put back only for a path with a
  // blank, so callers may pass either form. Empty parameters add no trailing blank.
  p->SetExecutable(u"\"/bin/echo\"");
  EXPECT_EQ(p->GetExecutable(), u"/bin/echo");
  EXPECT_EQ(BuildProcessCommandLine(u"/my dir/prog", u"a b"), u"\"/my dir/prog\" a b");
  EXPECT_EQ(BuildProcessCommandLine(u"/bin/echo", u""), u"/bin/echo");

  // The blanks in the folder and link names force the quoting in a real run. The process id keeps
  // test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("taskelo proc " + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/bin/echo", dir / "my echo");
  p->SetExecutable(u"\"" + FromUTF8((dir / "my echo").string()) + u"\"");
  // Echo joins its arguments with one blank, so the two blanks survive only if the quoted part
  // reaches it as a single argument.
  p->SetParams(u"\"two  words\" x");
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"two  words x"});
  fs::remove_all(dir);
}

TEST(Process, ImpersonationNameTakesTheUserAtDomainForm) {
  TZBProcess p;
  // The part before the backslash moves behind an at sign; a name without a backslash is kept as
  // it is.
  p.SetImpersonateUserName(u"DOMAIN\\jane");
  EXPECT_EQ(p.GetImpersonateUserName(), u"jane@DOMAIN");
  p.SetImpersonateUserName(u"jane");
  EXPECT_EQ(p.GetImpersonateUserName(), u"jane");
}

TEST(Process, MissingInputFileRaisesBeforeAnythingStarts) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/cat");
  p->SetInputFile(u"/nonexistent/taskelo-input.txt");
  TStringList out;
  try {
    p->Execute(out);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"IProcess - InputFile not found!");
  }
  // An id still at 0 shows that the file was checked before any program was started.
  EXPECT_EQ(p->GetProcessID(), 0u);
}

TEST(Process, InputFileFeedsStandardInput) {
  const fs::path file = fs::temp_directory_path() / ("taskelo-in-" + std::to_string(getpid()));
  // The temporary stream closes at the end of this statement, so the text is on disk before cat
  // opens the file.
  std::ofstream(file) << "alpha\nbeta\n";
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/cat");
  p->SetInputFile(FromUTF8(file.string()));
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  EXPECT_EQ(out.ToVector(), (std::vector<String>{u"alpha", u"beta"}));
  fs::remove(file);
}

TEST(Process, WriteStringFeedsARunningProgram) {
  auto p = Shell(u"read x; echo got $x");
  p->SetRedirectStdIn(true);
  // Writing to a program that is not running is refused with false and not with an exception,
  // which lets the thread below simply try again.
  EXPECT_FALSE(p->WriteLn(u"early"));  // not running yet
  std::thread t([&] {
    // Tries until a write is accepted, at most 500 times. The shell's "read" waits for a whole
    // line, so WriteLn is needed for its line end.
    for (int i = 0; i < 500 && !p->WriteLn(u"hi"); ++i) Sleep(2);
  });
  TStringList out;
  p->SetTimeout(5000);
  EXPECT_EQ(p->Execute(out), 0u);
  t.join();
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"got hi"});
}

TEST(Process, WithoutStdInRedirectionTheProgramReadsEndOfFile) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/bin/cat");
  // Cat ends only at the end of its input. Had it been left with an open input it would run into
  // this limit, and the flag checked below would show it.
  p->SetTimeout(5000);
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  EXPECT_FALSE(p->GetTimedOut());
}

TEST(Process, ExecuteIntoAListTakesBothStreamsAndClearsTheCallBack) {
  auto p = Shell(u"echo one; echo two >&2");
  p->SetCallBack(std::make_shared<Recorder>());
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  // The two streams are separate, so their lines may come in either order; sorting makes the
  // comparison steady.
  out.SetSorted(true);
  EXPECT_EQ(out.ToVector(), (std::vector<String>{u"one", u"two"}));
  // Execute with a list takes the place of the call-back set before and leaves none behind, so a
  // later plain Execute needs it set again.
  EXPECT_EQ(p->GetCallBack(), nullptr);
}

// A program that writes a lot and ends at once must not lose its last lines.
TEST(Process, LargeOutputIsReadToTheEnd) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/usr/bin/seq");
  // These numbers come to 108894 bytes with their line ends, more than the 65536 a Linux pipe
  // holds by default. The output must therefore be read while the program runs, and what is still
  // in the pipe after its end must be read too.
  p->SetParams(u"1 20000");
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  ASSERT_EQ(out.Count(), 20000);
  EXPECT_EQ(out[19999], u"20000");
}

TEST(Process, StartFailures) {
  auto p = std::make_shared<TZBProcess>();
  try {
    p->Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"IProcess - Executable property not set");
  }
  p->SetExecutable(u"/nonexistent/taskelo-prog");
  TStringList out;
  try {
    p->Execute(out);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Failed to execute program. Error : " + SysErrorMessage(ENOENT));
  }
  // After a failed start the last return holds the system's error number in place of an exit code.
  EXPECT_EQ(p->GetLastReturn(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(p->GetLastReturnMessage(), SysErrorMessage(ENOENT));
  // This program exists, so the exception can only come from the missing start folder.
  p->SetExecutable(u"/bin/true");
  p->SetStartDir(u"/nonexistent/taskelo-dir");
  EXPECT_THROW(p->Execute(out), Exception);
}

TEST(Process, EnvironmentOverridesAndStartDir) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/usr/bin/env");
  p->GetEnvironmentVariables().Add(u"TASKELO_X=from override");
  // An override with nothing after the equals sign takes the variable out of the program's
  // environment altogether. The program is given by full path, so it starts without PATH.
  p->GetEnvironmentVariables().Add(u"PATH=");
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  EXPECT_GE(out.IndexOf(u"TASKELO_X=from override"), 0);
  EXPECT_LT(out.IndexOfName(u"PATH"), 0);
  EXPECT_GE(out.IndexOfName(u"HOME"), 0);  // the rest of the environment is passed on

  auto q = std::make_shared<TZBProcess>();
  q->SetExecutable(u"/bin/pwd");
  q->SetStartDir(u"/tmp");
  TStringList dir;
  EXPECT_EQ(q->Execute(dir), 0u);
  EXPECT_EQ(dir.ToVector(), std::vector<String>{u"/tmp"});
}

// A name without a folder is found along the PATH the program gets, not this process's; one
// found nowhere is named with the folders searched.
TEST(Process, ABareNameIsFoundAlongThePathTheProgramGets) {
  const fs::path dir = fs::temp_directory_path() / ("taskelo-path-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path tool = dir / "taskelo-only-here";
  // The script prints the PATH it received, so one line of output proves both that it was found
  // and that the override reached it.
  std::ofstream(tool) << "#!/bin/sh\necho found \"$PATH\"\n";
  fs::permissions(tool, fs::perms::owner_all);
  const String path = FromUTF8(dir.string()) + u":/usr/bin:/bin";

  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"taskelo-only-here");
  p->GetEnvironmentVariables().Add(u"PATH=" + path);
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0u);
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"found " + path});

  // Without the override the search falls back on this process's own PATH, where the new folder is
  // not listed.
  auto q = std::make_shared<TZBProcess>();
  q->SetExecutable(u"taskelo-only-here");  // not on this process's PATH
  try {
    q->Execute(out);
    ADD_FAILURE() << "started";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"taskelo-only-here"), String::npos) << ToUTF8(e.Message());
    EXPECT_NE(e.Message().find(u"looked for along PATH"), String::npos) << ToUTF8(e.Message());
  }
  EXPECT_EQ(q->GetLastReturn(), static_cast<std::uint32_t>(ENOENT));
  fs::remove_all(dir);
}

// The output ends when the program's last holder closes it; a program it left running with the
// pipe still open does not hold the execution up.
TEST(Process, AChildLeftRunningWithTheOutputOpenDoesNotHoldTheEnd) {
  // The background sleep inherits the output pipe and keeps it open for 30 seconds after the shell
  // has ended. Waiting for the end of the pipe would take that long, so the 20-second limit tells
  // the two behaviours apart.
  auto p = Shell(u"echo first; sleep 30 & echo $!; echo last");
  auto rec = std::make_shared<Recorder>();
  p->SetCallBack(rec);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p->Execute(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // far below the sleep
  std::vector<String> lines;
  // How lines are grouped into batches depends on timing, so they are laid out flat first. The
  // middle line is the id of the sleeper, needed to remove it at the end.
  for (const String& batch : rec->Batches(u"out"))
    for (const String& line : SplitLines(batch)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"first");
  EXPECT_EQ(lines[2], u"last");
  kill(static_cast<pid_t>(std::stoi(ToUTF8(lines[1]))), SIGKILL);
}

// The environment built for a list of overrides is built again when the list or this process's
// environment changes.
TEST(Process, TheEnvironmentFollowsChangesOfOverridesAndOfThisProcess) {
  // Makes a new process object on each call, so an environment carried over from an earlier call
  // could not come from the object itself. With "a" set here and an override of 1 the shell prints
  // "a-1".
  auto valuesSeen = [](const String& override) {
    auto p = std::make_shared<TZBProcess>();
    p->SetExecutable(u"/bin/sh");
    p->SetParams(u"-c \"echo $TASKELO_SEEN-$TASKELO_OVERRIDE\"");
    p->GetEnvironmentVariables().Add(override);
    TStringList out;
    EXPECT_EQ(p->Execute(out), 0u);
    return out.Count() == 1 ? out[0] : String();
  };
  setenv("TASKELO_SEEN", "a", 1);
  EXPECT_EQ(valuesSeen(u"TASKELO_OVERRIDE=1"), u"a-1");
  // The same call again with nothing changed must give the same answer. After it, first this
  // process's variable changes, then the override, then the variable goes away, which leaves "-2".
  EXPECT_EQ(valuesSeen(u"TASKELO_OVERRIDE=1"), u"a-1");
  setenv("TASKELO_SEEN", "b", 1);
  EXPECT_EQ(valuesSeen(u"TASKELO_OVERRIDE=1"), u"b-1");
  EXPECT_EQ(valuesSeen(u"TASKELO_OVERRIDE=2"), u"b-2");
  unsetenv("TASKELO_SEEN");
  EXPECT_EQ(valuesSeen(u"TASKELO_OVERRIDE=2"), u"-2");
}

TEST(Process, PlainExecutionWithoutCallBackReturnsTheExitCode) {
  auto p = Shell(u"exit 7");
  EXPECT_EQ(p->Execute(), 7u);
  auto q = Shell(u"kill -TERM $$");
  // The shell kills itself with SIGTERM, number 15, so the result is 128 + 15 = 143, the way
  // shells report death by a signal.
  EXPECT_EQ(q->Execute(), 128u + SIGTERM);
}

TEST(Process, AffinityMaskOutsideTheMachineIsRefusedBeforeStarting) {
  const std::uint64_t system = TSystemUtils::GetSystemProcessorAffinity();
  std::uint32_t outside = 0;
  // Looks from bit 31 down for a processor the machine lacks. With four processors, mask 0xF, it
  // stops at once with 0x80000000; with all 32 present it finds none and the test is skipped.
  for (int bit = 31; bit >= 0 && outside == 0; --bit)
    if (!(system & (std::uint64_t{1} << bit))) outside = std::uint32_t{1} << bit;
  if (outside == 0) GTEST_SKIP() << "every processor bit exists here";
  auto p = Shell(u"exit 0");
  p->SetProcessorAffinity(outside);
  try {
    p->Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Process affinity mask " + UIntToStr(outside) + u" is not valid on this system.");
  }
  EXPECT_EQ(p->GetProcessID(), 0u);

  p->SetProcessorAffinity(1);
  p->SetThreadPriority(tpBelowNormal);
  EXPECT_EQ(p->Execute(), 0u);
}

TEST(Process, RunAsAnotherUser) {
  auto p = std::make_shared<TZBProcess>();
  p->SetExecutable(u"/usr/bin/id");
  p->SetParams(u"-u");
  p->SetImpersonateUser(true);
  p->SetImpersonateUserName(u"taskelo-no-such-user");
  TStringList out;
  // Changing to another user takes root, so for an ordinary user the test ends with the exception.
  if (geteuid() != 0) {
    EXPECT_THROW(p->Execute(out), Exception);
    return;
  }
  try {
    p->Execute(out);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Failed to execute program /usr/bin/id -u as user taskelo-no-such-user. Error : Unknown user.");
  }
  p->SetImpersonateUserName(u"nobody");
  EXPECT_EQ(p->Execute(out), 0u);
  // Expects nobody to have the id 65534.
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"65534"});
}

TEST(Process, CallBackErrorIsRaisedAfterWindUp) {
  auto p = Shell(u"echo bad; echo after");
  auto rec = std::make_shared<Recorder>();
  // The first line is handed over at once and so forms a batch of its own, which this value
  // matches exactly.
  rec->throw_on = u"bad";
  p->SetCallBack(rec);
  try {
    p->Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"call-back failed");
  }
  // The execution was wound up: the object runs again.
  rec->throw_on.clear();
  EXPECT_EQ(p->Execute(), 0u);
}

TEST(Process, DialogMonitorFollowsTheProcess) {
  auto p = Shell(u"exit 0");
  EXPECT_EQ(p->GetErrorDialogMonitor(), nullptr);
  p->SetUseDialogMonitor(true);
  EXPECT_EQ(p->Execute(), 0u);
  auto monitor = p->GetErrorDialogMonitor();
  // The monitor stays available after the run, with its watching ended, so its result can still be
  // read.
  ASSERT_NE(monitor, nullptr);
  EXPECT_FALSE(monitor->IsMonitoring());
  EXPECT_EQ(monitor->GetDialogState(), dsNoDialog);
  EXPECT_EQ(monitor->GetDialogText(), u"");
}

TEST(DialogMonitor, WatchesARunningProcessAndRefusesOneThatCannotBeOpened) {
  auto monitor = CreateDialogMonitor(getpid());
  EXPECT_TRUE(monitor->IsMonitoring());
  EXPECT_TRUE(std::dynamic_pointer_cast<IZBDialogMonitorPrivate>(monitor)->Poll());
  // This id is far above 4194304, the highest limit Linux allows for process ids, so no such
  // process can exist.
  auto none = CreateDialogMonitor(0x3FFFFFFF);
  EXPECT_FALSE(none->IsMonitoring());
  EXPECT_EQ(none->GetDialogState(), dsNoDialog);
}

// A scripted window system: which polls show a dialog, whether it obeys close or quit.
class TFakeDialogProbe : public IZBDialogProbe {
 public:
  std::vector<bool> dialogAtPoll;  // one entry per poll; past the end: no dialog
  bool busy = false;               // CPU time changes at every poll
  bool obeysClose = true;
  bool obeysQuit = false;
  std::vector<String> calls;
  // Counted up in ReadRuntime, which must therefore come before FindDialog in each poll. It starts
  // at 0 and the first poll makes it 1.
  int polls = 0;
  int killedWith = 0;

  bool ReadRuntime(pid_t, std::uint32_t& fingerprint) override {
    // Both branches count the poll. A busy process gets a new value each time, an idle one the
    // same 0.
    fingerprint = busy ? static_cast<std::uint32_t>(++polls) : (++polls, 0u);
    return true;
  }
  bool ReadIOCounters(pid_t, std::uint64_t& fingerprint) override {
    fingerprint = 0;  // an idle process's counts never move
    return true;
  }
  bool HasPendingIO(pid_t) override { return false; }
  TZBWindow FindDialog(pid_t) override {
    // Poll 1 reads entry 0. Before any poll the -1 turns into the largest size value, which is
    // past the end and means no dialog.
    const std::size_t i = static_cast<std::size_t>(polls - 1);
    return i < dialogAtPoll.size() && dialogAtPoll[i] ? 42 : 0;
  }
  bool IsDialog(TZBWindow) override { return !closed_; }
  // The empty text is there on purpose: the joined dialog text must keep it as a blank line.
  std::vector<String> WindowTexts(TZBWindow) override { return {u"Error", u"Something failed", u"", u"OK"}; }
  void PostClose(TZBWindow) override {
    calls.push_back(u"close");
    closed_ = obeysClose;
  }
  void PostQuit(TZBWindow) override {
    calls.push_back(u"quit");
    closed_ = obeysQuit;
  }
  // Only notes the code, because the tests pass in the id of the test process itself.
  void Terminate(pid_t, int exitCode) override { killedWith = exitCode; }

 private:
  bool closed_ = false;
};

struct DialogCase {
  const char* name;
  std::vector<bool> dialogAtPoll;
  bool busy;
  bool obeysClose, obeysQuit;
  TZBDialogState state;
  std::vector<String> calls;
  int killedWith;
};

TEST(DialogMonitor, StateMachineOverAScriptedWindowSystem) {
  // A dialog is acted on when two polls in a row show it while the process is idle. In the first
  // row polls 2 and 3 do, so close is sent; true, false, true never gives two in a row. Close
  // comes first, quit if that fails, and then the kill with 995.
  const DialogCase cases[] = {
      {"idle, dialog in two polls, closes", {false, true, true}, false, true, false, dsDialogClosed, {u"close"}, 0},
      {"ignores close, obeys quit", {true, true}, false, false, true, dsDialogClosed, {u"close", u"quit"}, 0},
      {"ignores both: killed", {true, true}, false, false, false, dsDialogKilled, {u"close", u"quit"}, 995},
      {"busy process is never stuck", {true, true, true, true}, true, true, false, dsNoDialog, {}, 0},
      {"seen, gone, seen: counting starts again", {true, false, true}, false, true, false, dsNoDialog, {}, 0},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<TFakeDialogProbe>();
    probe->dialogAtPoll = c.dialogAtPoll;
    probe->busy = c.busy;
    probe->obeysClose = c.obeysClose;
    probe->obeysQuit = c.obeysQuit;
    // Our own process stays alive; the fake probe's Terminate only records.
    auto monitor = std::make_shared<TZBDialogMonitor>(getpid(), probe, TZBDialogMonitorTiming{1, 1});
    // One poll for each scripted entry. Poll must keep returning true, even after a dialog was
    // handled, because the watched process is still alive.
    for (std::size_t i = 0; i < c.dialogAtPoll.size(); ++i) ASSERT_TRUE(monitor->Poll());
    EXPECT_EQ(monitor->GetDialogState(), c.state);
    EXPECT_EQ(probe->calls, c.calls);
    EXPECT_EQ(probe->killedWith, c.killedWith);
    EXPECT_EQ(monitor->GetDialogText(), c.state == dsNoDialog ? u"" : u"Error\r\nSomething failed\r\n\r\nOK");
  }
}

TEST(DialogMonitor, PollingThreadHandlesADialogAndEndsWithTheProcess) {
  // The child only pauses, so it stays idle and alive until the test kills it, and the monitor has
  // a real process whose end it can notice.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    _exit(0);
  }
  auto probe = std::make_shared<TFakeDialogProbe>();
  probe->dialogAtPoll = {true, true};
  auto monitor = CreateDialogMonitor(child, probe, TZBDialogMonitorTiming{5, 1});
  for (int i = 0; i < 2000 && monitor->GetDialogState() == dsNoDialog; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(monitor->GetDialogState(), dsDialogClosed);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been reaped by now, so its id is gone and the polling thread has to stop by
  // itself. The loop gives it up to 2000 rounds of 5 ms, ten seconds.
  for (int i = 0; i < 2000 && monitor->IsMonitoring(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(monitor->IsMonitoring());
}

TEST(Process, RegisteredTransientAtStartUp) {
  RegisterProcessTypes();
  RegisterProcessTypes();  // a second registration is harmless
  IProcessPtr a = TProcess::NewProcess();
  IProcessPtr b = TProcess::NewProcess();
  ASSERT_NE(a, nullptr);
  // Transient means that each request makes a new object. The count of 1 below shows that the
  // registry keeps no reference of its own.
  EXPECT_NE(a, b);
  EXPECT_NE(std::dynamic_pointer_cast<TZBProcess>(a), nullptr);
  EXPECT_EQ(a->GetRefCount(), 1);
  std::vector<String> pending = InitCorePendingSteps();
  EXPECT_EQ(std::find(pending.begin(), pending.end(), u"Process.RegisterTypes"), pending.end());
}

}  // namespace
}  // namespace taskelo
