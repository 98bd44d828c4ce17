#include "platform/process/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/format.h"
#include "core/base/io/process_environment.h"

namespace taskelo {

int OpenProcessHandle(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

namespace {

// Signals a host of ours may ignore (a broken pipe is an error return; a file-size limit too) but
// that a program started from it gets as a program started from a shell does: ignored
// dispositions would otherwise pass through exec.
constexpr int kSignalsWeIgnore[] = {SIGPIPE, SIGXFSZ};

int SignalProcessHandle(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

struct ChildReport {
  int stage;
  int error;
};

// Async-signal-safe: runs in the forked child only.
[[noreturn]] void ChildFail(int reportFd, TSpawnStage stage) {
  ChildReport r{static_cast<int>(stage), errno};
  ssize_t ignored = write(reportFd, &r, sizeof r);
  (void)ignored;
  _exit(127);
}

// Moves fd to a descriptor of 3 or more so the dup2 calls onto 0..2 cannot overwrite a source.
int LiftFd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void MarkAllCloseOnExec() {
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit lim{};
  int max = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? static_cast<int>(lim.rlim_cur) : 65536;
  for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

// The parent and session identifiers in /proc/<pid>/stat: the fourth and sixth fields, after the
// command name in parentheses (which may itself hold blanks and parentheses). False when the
// process is gone.
bool ParentAndSession(const char* pidText, pid_t& parent, pid_t& session) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pidText);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* close_paren = std::strrchr(buf, ')');
  if (!close_paren) return false;
  char state = 0;
  int ppid = -1, group = -1, sid = -1;
  if (std::sscanf(close_paren + 1, " %c %d %d %d", &state, &ppid, &group, &sid) != 4) return false;
  parent = ppid;
  session = sid;
  return true;
}

pid_t ParentOf(const char* pidText) {
  pid_t parent = -1, session = -1;
  return ParentAndSession(pidText, parent, session) ? parent : -1;
}

std::vector<pid_t> DirectChildren(pid_t parent) {
  std::vector<pid_t> result;
  DIR* d = opendir("/proc");
  if (!d) return result;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (ParentOf(e->d_name) == parent) result.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(d);
  return result;
}

// Kills a program that has not been reaped (so pid is still its own) with its process tree. Its
// direct children are found first (once the program dies they are handed to another parent), but
// killed last: the program and its group go first, so a program (a shell script) never sees a
// child die and goes on to its next command before it is killed itself. pidfd: the program's, or
// -1 to signal it by its identifier.
void KillProgramTree(pid_t pid, int pidfd) {
  const auto children = DirectChildren(pid);
  kill(-pid, SIGKILL);
  if (pidfd >= 0)
    SignalProcessHandle(pidfd, SIGKILL);
  else
    kill(pid, SIGKILL);
  for (pid_t child : children) kill(child, SIGKILL);
}

// The programs owned now: each entry 0 or an owned program's identifier. It lies in memory shared
// with the program keeper (mapped before the keeper forks), which reads it once this process has
// ended. A program started while every entry is taken is not listed: it still ends with its owner,
// but not with a killed host.
constexpr int kOwnedSlots = 4096;
pid_t* OwnedTable() {
  static pid_t* const table = [] {
    void* p = mmap(nullptr, kOwnedSlots * sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<pid_t*>(p);
  }();
  return table;
}

// Lists a program; its entry, or -1 when it could not be listed.
int Own(pid_t pid) {
  pid_t* table = OwnedTable();
  if (!table) return -1;
  static std::atomic<unsigned> next{0};
  const unsigned start = next.fetch_add(1, std::memory_order_relaxed);
  for (unsigned i = 0; i < kOwnedSlots; ++i) {
    const int slot = static_cast<int>((start + i) % kOwnedSlots);
    pid_t free = 0;
    if (__atomic_compare_exchange_n(&table[slot], &free, pid, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return slot;
  }
  return -1;
}

// Drops a program from the table (once reaped, or let go of); nothing when it is not there any
// more (taken by EndProgramsNow).
void Disown(int slot, pid_t pid) {
  if (slot < 0) return;
  pid_t expected = pid;
  __atomic_compare_exchange_n(&OwnedTable()[slot], &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

// Takes every program out of the table and kills it with its tree. Only system calls and the
// look-up of direct children: the keeper runs it after a fork.
void KillEveryOwnedProgram() {
  pid_t* table = OwnedTable();
  if (!table) return;
  for (int slot = 0; slot < kOwnedSlots; ++slot)
    if (const pid_t pid = __atomic_exchange_n(&table[slot], 0, __ATOMIC_SEQ_CST); pid > 0) KillProgramTree(pid, -1);
}

std::atomic<pid_t> g_keeper{0};

// The processes below root that are in this process's session, parents before children; what lies
// below a process of another session, and skip with what lies below it, are left out.
std::vector<pid_t> DescendantsInSession(pid_t root, pid_t skip) {
  const pid_t session = getsid(0);
  std::vector<std::pair<pid_t, pid_t>> all;  // (process, parent) in the session
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      pid_t parent = -1, sid = -1;
      if (ParentAndSession(e->d_name, parent, sid) && sid == session)
        all.emplace_back(static_cast<pid_t>(std::atoi(e->d_name)), parent);
    }
    closedir(d);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == found[i] && pid != skip) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// A descriptor that becomes readable when the child ends, for kernels without pidfd_open: a
// thread waits for the end without reaping (the owner reaps, so the identifier stays the child's
// until then) and writes to an eventfd. The thread writes to a copy of its own, so the owner may
// close the descriptor at any time.
int ExitEventFor(pid_t pid) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  try {
    std::thread([pid, own] {
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      const std::uint64_t one = 1;
      while (write(own, &one, sizeof one) < 0 && errno == EINTR) {
      }
      close(own);
    }).detach();
  } catch (...) {
    close(own);
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the program through posix_spawn, which does not copy this process's memory map: the
// child borrows it until the exec (a copy of a large, many-threaded process costs more than most
// programs it runs, and every page this process writes meanwhile is copied again). It offers the
// session, the signal mask and dispositions, the standard handles, the folder and closing
// every other descriptor; a start that needs more (affinity, priority, another user) forks.
// Returns false, with nothing started, when a standard handle source lies in 0..2 (the order of
// the dup2 actions could overwrite it): the fork path lifts those first.
bool SpawnWithoutCopy(const char* program, char* const* argv, char* const* env, const int (&sources)[3],
                      const std::string& startDir, pid_t& pid) {
  for (int fd : sources)
    if (fd >= 0 && fd <= 2) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    throw ESpawnError(TSpawnStage::ssSystem, rc, SysErrorMessage(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw ESpawnError(TSpawnStage::ssSystem, rc, SysErrorMessage(rc));
  }
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i)
    if (sources[i] != kInheritHandle) rc = posix_spawn_file_actions_adddup2(&actions, sources[i], i);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !startDir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, startDir.c_str());
  sigset_t none, ours;
  sigemptyset(&none);
  sigemptyset(&ours);
  for (int sig : kSignalsWeIgnore) sigaddset(&ours, sig);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &ours);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawn(&pid, program, &actions, &attr, argv, env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw ESpawnError(TSpawnStage::ssExec, rc, SysErrorMessage(rc));
  return true;
}

}  // namespace

std::unique_ptr<TChildProcess> TChildProcess::Spawn(const TSpawnParams& params) {
  // The environment the program gets: the one given, or this process's as it stands, copied under
  // the lock its writers hold (a variable set on another thread may move environ meanwhile).
  std::vector<std::string> inherited;
  if (!params.replaceEnvironment) inherited = ProcessEnvironmentCopy();
  const std::vector<std::string>& environment = params.replaceEnvironment ? params.environment : inherited;
  // A bare name is found along the PATH the program itself gets.
  const char* searchPath = SearchPathEntry(environment);
  const std::string program = ResolveExecutable(params.program, searchPath);
  if (program.empty()) {
    String message = SysErrorMessage(ENOENT) + u" : " + FromUTF8(params.program);
    if (params.program.find('/') == std::string::npos)
      message += u" (looked for along PATH " + FromUTF8(EffectiveSearchPath(searchPath)) + u")";
    throw ESpawnError(TSpawnStage::ssExecutable, ENOENT, message);
  }

  // Everything the child needs is prepared here: after fork it may only make system calls.
  std::vector<std::string> args = params.argv;
  if (args.empty()) args.push_back(params.program);
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(environment);
  char* const* env = envp.data();

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (unsigned bit = 0; bit < 64 && bit < CPU_SETSIZE; ++bit)
    if (params.affinity & (std::uint64_t{1} << bit)) CPU_SET(bit, &cpus);

  int nullFd = -1;
  if (params.stdIn == kNullHandle || params.stdOut == kNullHandle || params.stdErr == kNullHandle) {
    nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) throw ESpawnError(TSpawnStage::ssSystem, errno, SysErrorMessage(errno));
  }
  auto pick = [nullFd](int fd) { return fd == kNullHandle ? nullFd : fd; };
  const int sources[3] = {pick(params.stdIn), pick(params.stdOut), pick(params.stdErr)};

  pid_t spawned = -1;
  bool done = false;
  if (params.affinity == 0 && !params.setNice && !params.setUser) {
    try {
      done = SpawnWithoutCopy(program.c_str(), argv.data(), env, sources, params.startDir, spawned);
    } catch (...) {
      if (nullFd >= 0) close(nullFd);
      throw;
    }
  }
  if (done) {
    if (nullFd >= 0) close(nullFd);
    return Adopt(spawned);
  }

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    if (nullFd >= 0) close(nullFd);
    throw ESpawnError(TSpawnStage::ssSystem, err, SysErrorMessage(err));
  }

  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : kSignalsWeIgnore) sigaction(sig, &dfl, nullptr);
    if (setsid() < 0) ChildFail(report[1], TSpawnStage::ssSystem);
    int lifted[3];
    for (int i = 0; i < 3; ++i) lifted[i] = sources[i] == kInheritHandle ? kInheritHandle : LiftFd(sources[i]);
    for (int i = 0; i < 3; ++i) {
      if (lifted[i] == kInheritHandle) continue;
      if (lifted[i] < 0 || dup2(lifted[i], i) < 0) ChildFail(report[1], TSpawnStage::ssSystem);
    }
    MarkAllCloseOnExec();
    if (!params.startDir.empty() && chdir(params.startDir.c_str()) != 0)
      ChildFail(report[1], TSpawnStage::ssStartDir);
    if (params.affinity != 0 && sched_setaffinity(0, sizeof cpus, &cpus) != 0)
      ChildFail(report[1], TSpawnStage::ssAffinity);
    if (params.setNice) setpriority(PRIO_PROCESS, 0, params.nice);
    if (params.setUser) {
      if (setgroups(params.groups.size(), params.groups.data()) != 0 || setgid(params.gid) != 0 ||
          setuid(params.uid) != 0)
        ChildFail(report[1], TSpawnStage::ssUser);
    }
    execve(program.c_str(), argv.data(), env);
    ChildFail(report[1], TSpawnStage::ssExec);
  }

  const int forkErr = errno;
  close(report[1]);
  if (nullFd >= 0) close(nullFd);
  if (pid < 0) {
    close(report[0]);
    throw ESpawnError(TSpawnStage::ssSystem, forkErr, SysErrorMessage(forkErr));
  }
  // The child's session (and group) exists once the report pipe closes: at its exec.
  ChildReport r{};
  ssize_t got;
  do {
    got = read(report[0], &r, sizeof r);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof r)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ESpawnError(static_cast<TSpawnStage>(r.stage), r.error, SysErrorMessage(r.error));
  }

  return Adopt(pid);
}

std::unique_ptr<TChildProcess> TChildProcess::Adopt(pid_t pid) {
  int pidfd = OpenProcessHandle(pid);
  const bool isPidfd = pidfd >= 0;
  if (!isPidfd && errno == ENOSYS) pidfd = ExitEventFor(pid);
  if (pidfd < 0) {
    int err = errno;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ESpawnError(TSpawnStage::ssSystem, err, SysErrorMessage(err));
  }
  return std::unique_ptr<TChildProcess>(new TChildProcess(pid, pidfd, isPidfd));
}

TChildProcess::TChildProcess(pid_t pid, int pidfd, bool isPidfd)
    : FPid(pid), FPidfd(pidfd), FIsPidfd(isPidfd), FOwnedSlot(Own(pid)) {}

TChildProcess::~TChildProcess() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FReaped && !ReapLocked(false)) {
      // A program let go of while it runs was started to go on: it is no longer ours to end.
      Disown(FOwnedSlot, FPid);
      ReapInBackground(FPid);
    }
  }
  close(FPidfd);
}

bool TChildProcess::ReapLocked(bool block) {
  if (FReaped) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(FPid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  FReaped = true;
  Disown(FOwnedSlot, FPid);
  FWaitStatus = r < 0 ? 0 : status;
  if (r < 0) {
    // Someone else reaped it (a host that ignores SIGCHLD): the code cannot be read.
    FExitCode = static_cast<std::uint32_t>(errno);
  } else if (WIFEXITED(status)) {
    FExitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    FExitCode = FKilled ? FKillCode : static_cast<std::uint32_t>(128 + WTERMSIG(status));
  }
  return true;
}

bool TChildProcess::TryGetExitCode(std::uint32_t& exitCode) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!ReapLocked(false)) return false;
  exitCode = FExitCode;
  return true;
}

void TChildProcess::Kill(std::uint32_t exitCode) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FReaped) return;  // the identifiers may belong to other processes by now
  FKilled = true;
  FKillCode = exitCode;
  // Not reaped yet, so the identifier is still the program's, with or without a pidfd.
  KillProgramTree(FPid, FIsPidfd ? FPidfd : -1);
}

int TChildProcess::WaitStatus() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWaitStatus;
}

bool StartProgramKeeper(const char* name) {
  if (g_keeper.load() > 0) return true;
  if (!OwnedTable()) return false;
  const pid_t host = getpid();
  // No handler of this process may run in the keeper before it has set its own dispositions.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // The keeper: system calls only, then the kill of what is still owned.
    struct sigaction dfl {}, ign {};
    dfl.sa_handler = SIG_DFL;
    ign.sa_handler = SIG_IGN;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current {};
      if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
        sigaction(sig, &dfl, nullptr);
    }
    // What stops or ends the host from a terminal or by name (pkill) leaves the keeper to its work,
    // which ends when the host has ended.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) sigaction(sig, &ign, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_NAME, name);
    close_range(0, ~0u, 0);
    // The host's end sends SIGUSR1 (kept pending: every signal is blocked here); one sent by
    // anyone else while the host lives is not the end.
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, SIGUSR1);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    while (getppid() == host) {
      siginfo_t info{};
      sigwaitinfo(&death, &info);
    }
    KillEveryOwnedProgram();
    _exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return false;
  g_keeper.store(pid);
  return true;
}

void EndProgramsNow() {
  KillEveryOwnedProgram();
  // Twice: a process may have forked while the first pass looked.
  for (int pass = 0; pass < 2; ++pass)
    for (pid_t pid : DescendantsInSession(getpid(), g_keeper.load())) kill(pid, SIGKILL);
}

bool TChildProcess::WaitForExit(std::uint32_t timeoutMs) {
  pollfd p{FPidfd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(timeoutMs));
  } while (r < 0 && errno == EINTR);
  std::uint32_t ignored = 0;
  return TryGetExitCode(ignored);
}

std::vector<String> SplitCommandLine(StringView line) {
  std::vector<String> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (i < n && isBlank(line[i])) ++i;
  if (i >= n) return args;

  // The program name: no escapes.
  String first;
  if (line[i] == u'"') {
    ++i;
    while (i < n && line[i] != u'"') first += line[i++];
    if (i < n) ++i;
  }
  while (i < n && !isBlank(line[i])) first += line[i++];
  args.push_back(std::move(first));

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    String arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
          // An even count leaves the quote to the next turn, which toggles grouping.
        } else {
          arg.append(slashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

String QuoteCommandLineArgument(StringView argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == StringView::npos) return String(argument);
  String out = u"\"";
  std::size_t slashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stand.
    out.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  out += u'"';
  return out;
}

std::string EffectiveSearchPath(const char* path) {
  return path && *path ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
}

const char* SearchPathEntry(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment)
    if (entry.compare(0, 5, "PATH=") == 0) return entry.c_str() + 5;
  return nullptr;
}

std::string ResolveExecutable(const std::string& program) {
  return ResolveExecutable(program, ProcessEnvironmentValue("PATH").c_str());
}

std::string ResolveExecutable(const std::string& program, const char* searchPath) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) {
    if (program[0] == '/') return program;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return program;
    return std::string(cwd) + "/" + program;
  }
  const std::string dirs = EffectiveSearchPath(searchPath);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry would mean the current folder; it is skipped, as a path search must not
    // pick up whatever lies in the folder a run happens to be in.
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (!dir.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace taskelo
