// The thin operating-system layer under child-process execution: starting a program (a child that
// shares this process's memory until its exec; never through a shell), waiting on it through a
// pidfd, and killing it with its process group. Where the kernel has no pidfd (before Linux 5.3,
// or under a tool that does not know the call), a thread that waits for the program's end without
// reaping it makes an eventfd readable in its place.
//
// Every child leads a session of its own (and so a process group): killing the group also ends
// the programs it started (unless they moved to a group of their own; its direct children are then
// looked up and killed one by one), and it has no controlling terminal, so a program that asks the
// terminal (opens /dev/tty to read a password) fails at once instead of being stopped for ever as a
// background job. A child is always reaped: by the owner that waits for it, or by a background
// reaper once its owner lets go while it still runs.
//
// A child that is owned (from its creation until it has ended, or its owner lets go while it still
// runs) is listed in a table shared with the program keeper, when the host has one
// (StartProgramKeeper, AdoptProgramKeeper): a process of its own that ends those programs, each with
// its process group, once the host has ended in any way, also killed with SIGKILL.
//
// Command lines keep the platform's form (one text, arguments split by the rules of the
// Windows C runtime), because the settings and project files that feed them were written so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/strings.h"

namespace taskelo {

// Exit code reported while a program still runs.
constexpr std::uint32_t STILL_ACTIVE = 259;

// Why a start failed: the stage names what the child could not do before the program ran.
enum class TSpawnStage { ssExecutable, ssStartDir, ssAffinity, ssUser, ssExec, ssSystem };

class ESpawnError : public Exception {
 public:
  ESpawnError(TSpawnStage stage, int errorCode, String message)
      : Exception(std::move(message)), FStage(stage), FErrorCode(errorCode) {}
  const char16_t* ClassName() const noexcept override { return u"ESpawnError"; }
  TSpawnStage Stage() const noexcept { return FStage; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  TSpawnStage FStage;
  int FErrorCode;
};

// Standard handles of a child: a descriptor of this process, or one of these.
constexpr int kInheritHandle = -1;  // the child shares this process's descriptor
constexpr int kNullHandle = -2;     // /dev/null

struct TSpawnParams {
  std::string program;             // resolved path of the executable
  std::vector<std::string> argv;   // argv[0] included
  bool replaceEnvironment = false;  // false: the child inherits this process's environment
                                    // (a bare program name is found along the PATH it gets)
  std::vector<std::string> environment;  // NAME=value entries, used when replaceEnvironment
  std::string startDir;            // empty: this process's current folder
  int stdIn = kNullHandle;
  int stdOut = kInheritHandle;
  int stdErr = kInheritHandle;
  std::uint64_t affinity = 0;      // 0 leaves the processor affinity alone
  bool setNice = false;            // apply nice (failure to raise priority is ignored)
  int nice = 0;
  bool setUser = false;            // switch to uid/gid/groups before exec (root only)
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// One started child. Thread-safe: one thread may wait while another kills it.
class TChildProcess {
 public:
  // Starts the program. Raises ESpawnError with the stage that failed and its errno; no child
  // is left behind on failure.
  static std::unique_ptr<TChildProcess> Spawn(const TSpawnParams& params);

  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const noexcept { return FPid; }
  // A descriptor that becomes readable when the program ends.
  int Handle() const noexcept { return FPidfd; }

  // Whether the program has ended; reaps it then and gives its exit code: the exit status, the
  // code given to Kill when it was killed, or 128 + the signal that ended it otherwise.
  bool TryGetExitCode(std::uint32_t& exitCode);
  // Kills the program's process group, its direct children outside that group, and the program
  // itself, and records exitCode as its exit code. Nothing happens once it has been reaped.
  void Kill(std::uint32_t exitCode);
  // Waits up to timeoutMs for the program to end after a kill; true when it has been reaped.
  bool WaitForExit(std::uint32_t timeoutMs);
  // The program's wait status as waitpid gives it (the exit status in the second byte, or the
  // signal that ended it); valid once TryGetExitCode answered true, 0 when it could not be read.
  int WaitStatus();

 private:
  TChildProcess(pid_t pid, int pidfd, bool isPidfd, int slot);
  // Takes a just-started child listed in slot (-1: not listed): opens its pidfd, or its stand-in
  // without one (or kills and reaps it, raising, when neither can be had).
  static std::unique_ptr<TChildProcess> Adopt(pid_t pid, int slot);
  bool ReapLocked(bool block);

  const pid_t FPid;
  const int FPidfd;    // a pidfd, or the eventfd that stands in for one
  const bool FIsPidfd;
  std::mutex FMutex;
  bool FReaped = false;         // guarded by FMutex
  bool FKilled = false;         // guarded by FMutex
  std::uint32_t FKillCode = 0;  // guarded by FMutex
  std::uint32_t FExitCode = 0;  // guarded by FMutex
  int FWaitStatus = 0;          // guarded by FMutex
  int FOwnedSlot = -1;          // its entry in the table of owned programs; guarded by FMutex
};

// Starts the program keeper: a process forked from this one, with every signal blocked, in a
// process group of its own (a kill of this process's group does not reach it) and named name (its process name and its whole
// command line: what finds the host by its command line, as pkill -f does, does not find it), that
// waits for this process to end and then kills every program still owned, with its process group
// and direct children. When this process did not end by itself (exit) but was killed or crashed,
// the keeper also kills every process this one started on its own that is still in its session
// (what a script started: the keeper looks at this process's children every 50 ms), with what
// those started in the session. Call it early, before the threads start (a fork copies this
// process's memory map, and every page written while the keeper starts). False when it could not
// be started (the programs then outlive a hard kill, as without it).
TASKELO_API bool StartProgramKeeper(const char* name);
// For a host whose launcher started the keeper before it (qxcmd's, which starts it in its own small
// memory, then executes the host): takes the table the launcher shares with it through
// the environment entry variable (a descriptor of it, which is closed), and removes the entry. The
// value "none" says that no keeper is wanted (the launcher guards the host itself). False when
// there is no such entry, or it names nothing the launcher made: call StartProgramKeeper then.
TASKELO_API bool AdoptProgramKeeper(const char* variable);
// For a host about to end at once: kills every owned program now, with its process group and
// direct children (dropping them from the table), and every other process below this one that is
// still in its session (what a script started on its own: Python's subprocess, a fork), parents
// before children; not the keeper, nor a program let go of (it left for a session of its own).
// Safe to call from any thread. Its cost follows the processes it ends (each one's children lists),
// not the machine's processes.
TASKELO_API void EndProgramsNow();

// A pidfd for a process (readable once it has ended), -1 with errno set when it cannot be
// opened.
int OpenProcessHandle(pid_t pid);

// Splits a command line into arguments by the rules of the Windows C runtime: blanks and tabs
// separate; double quotes group; 2n backslashes before a quote give n backslashes and the quote
// toggles grouping, 2n+1 give n backslashes and a literal quote; "" inside a group is a literal
// quote. The first argument is read by the program-name rule: quoted up to the next quote, or
// up to the first blank, backslashes taken literally.
std::vector<String> SplitCommandLine(StringView commandLine);

// One argument as a command line holds it so that SplitCommandLine gives it back unchanged (not
// as the first, program-name argument): as it stands when it has no blank, tab or double quote
// and is not empty; otherwise in double quotes, each quote escaped with a backslash and the
// backslashes before a quote or the closing quote doubled.
String QuoteCommandLineArgument(StringView argument);

// The path to run for program: a name without a slash is looked up along a search path (this
// process's PATH, or the one given; empty entries are skipped); a relative path is made
// absolute against the current folder. Empty when no executable file is found.
std::string ResolveExecutable(const std::string& program);
std::string ResolveExecutable(const std::string& program, const char* searchPath);
// The folders a search goes through for a PATH value: the value itself, or the system's default
// folders when it is missing (null) or empty.
std::string EffectiveSearchPath(const char* path);
// The value of the PATH entry of an environment (NAME=value entries, names exact); null when it
// has none.
const char* SearchPathEntry(const std::vector<std::string>& environment);

}  // namespace taskelo
