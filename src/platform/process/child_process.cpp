#include "platform/process/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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
#include "platform/process/program_keeper.h"

namespace taskelo {

int OpenProcessHandle(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

namespace {

// Signals a host of ours may ignore (a broken pipe is an error return; a file-size limit too) but
// that a program started from it gets as a program started from a shell does: ignored
// dispositions would otherwise pass through exec.
constexpr int kSignalsWeIgnore[] = {SIGPIPE, SIGXFSZ};

struct ChildReport {
  int stage;
  int error;
};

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

// The programs owned now (program_keeper.h): each entry 0, KEEPER_STARTING while a start is under
// way, or an owned program's identifier. It lies in memory shared with the program keeper (mapped
// before the keeper forks, or handed over by the launcher that started the keeper:
// AdoptProgramKeeper), which reads it once this process has ended. A program started while every
// entry is taken is not listed: it still ends with its owner, but not with a killed host.
std::atomic<KeeperTable*> g_table{nullptr};

KeeperTable* OwnedTable() {
  if (KeeperTable* table = g_table.load(std::memory_order_acquire)) return table;
  void* p = mmap(nullptr, sizeof(KeeperTable), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* fresh = static_cast<KeeperTable*>(p);
  fresh->magic = KEEPER_MAGIC;
  KeeperTable* expected = nullptr;
  if (g_table.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  munmap(p, sizeof(KeeperTable));
  return expected;
}

// Takes an entry for a start; -1 when none is free.
int ReserveSlot(KeeperTable* table) {
  if (!table) return -1;
  static std::atomic<unsigned> next{0};
  const unsigned start = next.fetch_add(1, std::memory_order_relaxed);
  for (unsigned i = 0; i < KEEPER_SLOTS; ++i) {
    const int slot = static_cast<int>((start + i) % KEEPER_SLOTS);
    pid_t free = 0;
    if (__atomic_compare_exchange_n(&table->slots[slot], &free, KEEPER_STARTING, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_RELAXED))
      return slot;
  }
  return -1;
}

// Drops an entry that holds value (a program once it has ended, before it is reaped, or let go of;
// KEEPER_STARTING for a start that failed); nothing when it is not there any more (taken by
// EndProgramsNow).
void Disown(int slot, pid_t value) {
  if (slot < 0) return;
  __atomic_compare_exchange_n(&OwnedTable()->slots[slot], &value, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

std::atomic<pid_t> g_keeper{0};

// Tells the keeper that this process ends by itself (exit, not a kill or a crash): what a script
// started and left running was meant to go on.
void MarkOwnEnd() {
  if (KeeperTable* table = g_table.load(std::memory_order_acquire))
    __atomic_store_n(&table->ownEnd, 1, __ATOMIC_SEQ_CST);
}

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

// The kernel's form of a signal's action (rt_sigaction; the same on x86-64 and AArch64).
struct TKernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  std::uint64_t mask;
};

// What the started child does before the program runs, prepared in full beforehand.
struct TChildStart {
  const char* program;
  char* const* argv;
  char* const* env;
  int sources[3];            // a descriptor for standard input, output and error, or kInheritHandle
  const char* startDir;      // null: this process's folder
  const cpu_set_t* cpus;     // null: the affinity stays
  bool setNice;
  int nice;
  bool setUser;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  std::size_t groupCount;
  int report;                // the write end of the report pipe (closed by the exec)
};

// The started child. Unless a thread sanitizer must see a fork, it shares this process's memory
// (CLONE_VM) and runs on a stack of the starting thread's, which waits (CLONE_VFORK) until the
// program runs or the start has failed: nothing is copied. So it makes system calls only, through
// syscall() (no library state, no lock, no sanitizer's interceptor, which would take the shared
// memory for its own), and writes nothing of this process's but the report and errno.
__attribute__((no_sanitize_address, noinline)) int StartChild(void* arg) {
  const TChildStart* s = static_cast<const TChildStart*>(arg);
  int stage = static_cast<int>(TSpawnStage::ssSystem);
  // No handler of this process may run in the child: each signal it handles gets its default
  // action (all are blocked until the exec), and so do those it ignores that a program must meet
  // as it would from a shell.
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    TKernelSigaction old{};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof(std::uint64_t)) != 0) continue;
    const auto handler = reinterpret_cast<std::uintptr_t>(old.handler);
    bool ours = false;
    for (int ignored : kSignalsWeIgnore) ours = ours || sig == ignored;
    if (handler > 1 || ours) {
      TKernelSigaction dfl{};
      syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(std::uint64_t));
    }
  }
  if (syscall(SYS_setsid) < 0) goto failed;
  {
    // Sources in 0..2 are lifted first, so that no dup onto 0..2 overwrites one still to come.
    int lifted[3];
    for (int i = 0; i < 3; ++i) {
      lifted[i] = s->sources[i];
      if (lifted[i] >= 0 && lifted[i] <= 2)
        lifted[i] = static_cast<int>(syscall(SYS_fcntl, lifted[i], F_DUPFD_CLOEXEC, 3));
      if (s->sources[i] != kInheritHandle && lifted[i] < 0) goto failed;
    }
    for (int i = 0; i < 3; ++i)
      if (s->sources[i] != kInheritHandle && syscall(SYS_dup3, lifted[i], i, 0) < 0) goto failed;
  }
  // Every other descriptor closes at the exec.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit lim{};
    const int max = syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &lim) == 0 && lim.rlim_cur < 65536
                        ? static_cast<int>(lim.rlim_cur)
                        : 65536;
    for (int fd = 3; fd < max; ++fd) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  }
  stage = static_cast<int>(TSpawnStage::ssStartDir);
  if (s->startDir && syscall(SYS_chdir, s->startDir) != 0) goto failed;
  stage = static_cast<int>(TSpawnStage::ssAffinity);
  if (s->cpus && syscall(SYS_sched_setaffinity, 0, sizeof(cpu_set_t), s->cpus) != 0) goto failed;
  if (s->setNice) syscall(SYS_setpriority, PRIO_PROCESS, 0, s->nice);
  stage = static_cast<int>(TSpawnStage::ssUser);
  // The calls themselves, not the library's: those would change every thread of this process.
  if (s->setUser && (syscall(SYS_setgroups, s->groupCount, s->groups) != 0 || syscall(SYS_setgid, s->gid) != 0 ||
                     syscall(SYS_setuid, s->uid) != 0))
    goto failed;
  {
    const std::uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  }
  stage = static_cast<int>(TSpawnStage::ssExec);
  syscall(SYS_execve, s->program, s->argv, s->env);
failed:
  ChildReport r{stage, errno};
  syscall(SYS_write, s->report, &r, sizeof r);
  syscall(SYS_exit_group, 127);
  return 127;
}

#if defined(__SANITIZE_THREAD__)
#define TASKELO_FORK_LIKE_START 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TASKELO_FORK_LIKE_START 1
#endif
#endif

// Creates the child (StartChild) and writes its identifier to *entry before the child runs
// (CLONE_PARENT_SETTID: the kernel does, as it creates it). The thread sanitizer's interceptor
// takes every clone for a fork: under it the child gets a copy of this process's memory instead.
pid_t CloneChild(TChildStart& start, pid_t* entry) {
#ifdef TASKELO_FORK_LIKE_START
  constexpr int flags = CLONE_PARENT_SETTID | SIGCHLD;
  constexpr std::size_t stackSize = 262144;  // the sanitizer's own work after the fork runs on it
#else
  constexpr int flags = CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | SIGCHLD;
  constexpr std::size_t stackSize = 32768;
#endif
  // The child's stack, in this thread's frame: this thread waits while the child uses it.
  alignas(64) char stack[stackSize];
  // No handler of this process may run on the child's side before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int saved = errno;
  const pid_t pid = clone(StartChild, stack + sizeof stack, flags, &start, entry, nullptr, nullptr);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = pid < 0 ? err : saved;
  return pid;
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

  // Everything the child needs is prepared here: it may only make system calls.
  std::vector<std::string> args = params.argv;
  if (args.empty()) args.push_back(params.program);
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(environment);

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

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    if (nullFd >= 0) close(nullFd);
    throw ESpawnError(TSpawnStage::ssSystem, err, SysErrorMessage(err));
  }
  TChildStart start{program.c_str(),
                    argv.data(),
                    envp.data(),
                    {pick(params.stdIn), pick(params.stdOut), pick(params.stdErr)},
                    params.startDir.empty() ? nullptr : params.startDir.c_str(),
                    params.affinity != 0 ? &cpus : nullptr,
                    params.setNice,
                    params.nice,
                    params.setUser,
                    params.uid,
                    params.gid,
                    params.groups.data(),
                    params.groups.size(),
                    report[1]};

  // The program is listed from its creation: a host killed at any moment of the start leaves it to
  // the keeper.
  KeeperTable* table = OwnedTable();
  const int slot = ReserveSlot(table);
  pid_t unlisted = 0;
  const pid_t pid = CloneChild(start, slot >= 0 ? &table->slots[slot] : &unlisted);
  const int cloneErr = errno;
  close(report[1]);
  if (nullFd >= 0) close(nullFd);
  if (pid < 0) {
    close(report[0]);
    Disown(slot, KEEPER_STARTING);
    throw ESpawnError(TSpawnStage::ssSystem, cloneErr, SysErrorMessage(cloneErr));
  }
  // The report pipe's write end closes with the exec: a report comes only from a start that failed.
  ChildReport r{};
  ssize_t got;
  do {
    got = read(report[0], &r, sizeof r);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof r)) {
    Disown(slot, pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ESpawnError(static_cast<TSpawnStage>(r.stage), r.error, SysErrorMessage(r.error));
  }
  return Adopt(pid, slot);
}

std::unique_ptr<TChildProcess> TChildProcess::Adopt(pid_t pid, int slot) {
  int pidfd = OpenProcessHandle(pid);
  const bool isPidfd = pidfd >= 0;
  if (!isPidfd && errno == ENOSYS) pidfd = ExitEventFor(pid);
  if (pidfd < 0) {
    int err = errno;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    Disown(slot, pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ESpawnError(TSpawnStage::ssSystem, err, SysErrorMessage(err));
  }
  return std::unique_ptr<TChildProcess>(new TChildProcess(pid, pidfd, isPidfd, slot));
}

TChildProcess::TChildProcess(pid_t pid, int pidfd, bool isPidfd, int slot)
    : FPid(pid), FPidfd(pidfd), FIsPidfd(isPidfd), FOwnedSlot(slot) {}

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
  // The program leaves the table before it is reaped: from the reap on, its identifier may be
  // another process's, which the keeper must never kill.
  siginfo_t ended{};
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(FPid), &ended, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r == 0 && ended.si_pid == 0) return false;
  Disown(FOwnedSlot, FPid);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(FPid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  FReaped = true;
  FWaitStatus = reaped < 0 ? 0 : status;
  if (reaped < 0) {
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
  KeeperKillProgram(FPid, FIsPidfd ? FPidfd : -1);
}

int TChildProcess::WaitStatus() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWaitStatus;
}

bool StartProgramKeeper(const char* name) {
  if (g_keeper.load() > 0) return true;
  KeeperTable* table = OwnedTable();
  if (!table) return false;
  const pid_t host = getpid();
  // The keeper learns of the host's end through a pidfd of it (without one, a parent-death signal).
  const int hostHandle = OpenProcessHandle(host);
  // No handler of this process may run in the keeper: it keeps every signal blocked.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // The keeper: system calls only.
    KeeperBecome(name, hostHandle, 1);
    if (hostHandle < 0) prctl(PR_SET_PDEATHSIG, SIGUSR1);
    KeeperRun(table, host, hostHandle, SIGUSR1, nullptr);
    _exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (hostHandle >= 0) close(hostHandle);
  if (pid < 0) return false;
  table->keeper = pid;
  g_keeper.store(pid);
  std::atexit(MarkOwnEnd);
  return true;
}

bool AdoptProgramKeeper(const char* variable) {
  std::string value;
  {
    std::lock_guard<std::mutex> lock(ProcessEnvironmentLock());
    const char* v = getenv(variable);
    if (!v) return false;
    value = v;
    unsetenv(variable);
  }
  // The launcher is process 1, where it reaps and guards the run itself: no keeper.
  if (value == "none") return true;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value.c_str(), &end, 10);
  struct stat st {};
  if (errno || end == value.c_str() || *end || fd < 3 || fd > 65535 || fstat(static_cast<int>(fd), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(KeeperTable)))
    return false;
  void* p = mmap(nullptr, sizeof(KeeperTable), PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
  close(static_cast<int>(fd));
  if (p == MAP_FAILED) return false;
  auto* table = static_cast<KeeperTable*>(p);
  KeeperProcess keeper{};
  KeeperTable* expected = nullptr;
  if (table->magic != KEEPER_MAGIC || table->keeper <= 0 || KeeperReadProcess(table->keeper, &keeper) != 0 ||
      keeper.parent != getpid() || !g_table.compare_exchange_strong(expected, table, std::memory_order_acq_rel)) {
    munmap(p, sizeof(KeeperTable));
    return false;
  }
  g_keeper.store(table->keeper);
  std::atexit(MarkOwnEnd);
  return true;
}

void EndProgramsNow() {
  if (KeeperTable* table = g_table.load(std::memory_order_acquire)) KeeperKillListed(table, 0);
  // Twice: a process may have forked while the first pass looked.
  std::vector<pid_t> found(KEEPER_SEEN);
  const pid_t self = getpid(), session = getsid(0);
  for (int pass = 0; pass < 2; ++pass) {
    const int count = KeeperDescendantsInSession(self, session, g_keeper.load(), found.data(), KEEPER_SEEN);
    for (int i = 0; i < count; ++i) kill(found[i], SIGKILL);
  }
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
