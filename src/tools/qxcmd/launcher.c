/* qxcmd's launcher: the program users start as "qxcmd". It is linked statically against the C
 * library alone, so the loader has nothing to map before its first instruction runs, and the
 * first thing it does (its entry point, before the C library's start-up) is block the stop signals
 * (SIGINT, SIGTERM, SIGHUP). Then it starts the program keeper and replaces itself with the runner
 * (QXCMD_RUNNER, beside it), keeping its arguments. A blocked signal stays pending across exec:
 * the runner installs its handlers and unblocks the signals (a pre-initialiser that runs
 * before any library's initialiser), so a stop that comes while the dynamic loader maps and
 * relocates the runner's libraries is a stop of the run, not the end of the process.
 *
 * The program keeper (platform/process/program_keeper.h) ends the run's programs once the runner
 * has ended in any way, also killed with SIGKILL. It is started here, in this small process's own
 * memory, which it keeps when this process executes the runner (forked from the runner, it would
 * copy the runner's memory map, and every page the runner's threads then wrote), and shares the
 * table of the runner's programs with it through a memory file whose descriptor the runner finds
 * in QXCMD_PROGRAM_KEEPER (it maps the table and removes the entry: AdoptProgramKeeper). Built with QXCMD_WITHOUT_KEEPER, the launcher
 * starts none and tells the runner so (bench/qxcmd_keeper_cost.sh measures the keeper's cost so).
 *
 * As process 1 (the command of a container) the launcher stays: it runs the runner as its child,
 * in a process group of its own that takes the terminal's foreground, hands it every signal it is
 * sent, reaps every process that is handed to it (what ends after its parent did), and ends with
 * the runner's exit status. The runner then needs no keeper: when process 1 ends, every process
 * of the container ends with it. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/process/program_keeper.h"

#ifndef QXCMD_RUNNER
#error "QXCMD_RUNNER (the runner's file name, in the launcher's folder) comes from the build"
#endif

/* The entry point (the link's -e): it blocks the three signals with one system call and goes on to
 * the C library's own entry, _start, with the registers the kernel set, so nothing comes before
 * the block (the C library's start-up in a static program asks the processor for its features and
 * resolves its indirect functions: a tenth of a millisecond or more in a virtual machine). */
#if defined(__x86_64__)
__asm__(
    "  .text\n"
    "  .globl QxcmdEntry\n"
    "  .type QxcmdEntry, @function\n"
    "QxcmdEntry:\n"
    "  mov $14, %eax\n"             /* rt_sigprocmask */
    "  xor %edi, %edi\n"            /* SIG_BLOCK */
    "  lea QxcmdStopSignals(%rip), %rsi\n"
    "  xor %edx, %edx\n"            /* no old set; %rdx is also _start's "no exit function" */
    "  mov $8, %r10d\n"             /* the kernel's signal set size */
    "  syscall\n"
    "  xor %edx, %edx\n"
    "  jmp _start\n"
    "  .size QxcmdEntry, .-QxcmdEntry\n"
    "  .section .rodata\n"
    "  .balign 8\n"
    "QxcmdStopSignals:\n"
    "  .quad (1 << (1 - 1)) | (1 << (2 - 1)) | (1 << (15 - 1))\n" /* SIGHUP, SIGINT, SIGTERM */
    "  .text\n");
#elif defined(__aarch64__)
__asm__(
    "  .text\n"
    "  .globl QxcmdEntry\n"
    "  .type QxcmdEntry, %function\n"
    "QxcmdEntry:\n"
    "  mov x8, #135\n"              /* rt_sigprocmask */
    "  mov x0, #0\n"                /* SIG_BLOCK */
    "  adr x1, QxcmdStopSignals\n"
    "  mov x2, #0\n"                /* no old set */
    "  mov x3, #8\n"                /* the kernel's signal set size */
    "  svc #0\n"
    "  mov x0, #0\n"                /* _start's "no exit function" */
    "  b _start\n"
    "  .balign 8\n"
    "QxcmdStopSignals:\n"
    "  .quad (1 << (1 - 1)) | (1 << (2 - 1)) | (1 << (15 - 1))\n" /* SIGHUP, SIGINT, SIGTERM */
    "  .size QxcmdEntry, .-QxcmdEntry\n");
#endif

/* Also blocked by the C library's call, before main, always: where the entry above is not built
 * (or the link does not make it the entry), this is the first code of ours that runs
 * (pre-initialisers come before the other initialisers); after it, blocking again costs nothing. */
static void BlockStopSignals(int argc, char** argv, char** envp) {
  (void)argc;
  (void)argv;
  (void)envp;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGHUP);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, NULL);
}
__attribute__((used, section(".preinit_array"))) static void (*const g_blockStopSignals)(int, char**, char**) =
    BlockStopSignals;

/* Said as the runner says its codes: 10 "INITERROR", qxcmd could not start. */
static int CannotStart(const char* file, int error) {
  fprintf(stderr, "Error: qxcmd cannot start: %s: %s\nReturn code: 10 (INITERROR)\n", file, strerror(error));
  return 10;
}

#define KEEPER_VARIABLE "QXCMD_PROGRAM_KEEPER"

#ifndef QXCMD_WITHOUT_KEEPER
/* What the keeper starts with. */
static struct {
  KeeperTable* table;
  pid_t host;
  int hostHandle;
} g_keeper;
/* The keeper's stack and state (pages never touched cost nothing). */
static char g_keeperStack[65536] __attribute__((aligned(64)));
static KeeperState g_keeperState;

static int KeeperMain(void* unused) {
  (void)unused;
  /* Until the launcher has executed the runner, it goes on beside the keeper in this memory: the
   * keeper writes only what is its own (its stack, its state, its process's settings and
   * descriptors) and calls nothing that allocates. */
  KeeperBecome("qx-keeper", g_keeper.hostHandle, 0);
  if (g_keeper.hostHandle < 0) prctl(PR_SET_PDEATHSIG, SIGUSR1);
  KeeperRun(g_keeper.table, g_keeper.host, g_keeper.hostHandle, SIGUSR1, &g_keeperState);
  _exit(0);
}

/* Starts the keeper and shares its table with the runner to come; returns the arguments to execute
 * the runner with. The keeper shares this process's memory (CLONE_VM) and keeps it when this
 * process executes the runner: nothing is copied, not even this small process's page tables (a
 * fork cost the keeper about a millisecond before its first instruction). Its command line is then
 * this process's argument area, renamed once the arguments are copied for the runner. Without a
 * keeper (a call that failed) the runner starts one of its own. */
static char** StartKeeper(int argc, char** argv) {
  if (argc < 1) return argv;
  char* const begin = argv[0];
  char* const end = argv[argc - 1] + strlen(argv[argc - 1]) + 1;
  for (int i = 0; i < argc; ++i)
    if (argv[i] < begin || argv[i] >= end) return argv;
  char* const copy = malloc((size_t)(end - begin));
  char** const args = malloc(((size_t)argc + 1) * sizeof *args);
  if (!copy || !args) return argv;
  int fd = memfd_create("qx-keeper", MFD_CLOEXEC);
  /* Never on a standard descriptor that was closed at the start: the runner would take the table
   * for its output, and a closed output must stay one it can report. */
  if (fd >= 0 && fd < 3) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = high;
  }
  if (fd < 0) return argv;
  KeeperTable* table = MAP_FAILED;
  if (ftruncate(fd, sizeof(KeeperTable)) == 0)
    table = (KeeperTable*)mmap(NULL, sizeof(KeeperTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (table == MAP_FAILED) {
    close(fd);
    return argv;
  }
  memcpy(copy, begin, (size_t)(end - begin));
  for (int i = 0; i < argc; ++i) args[i] = copy + (argv[i] - begin);
  args[argc] = NULL;
  table->magic = KEEPER_MAGIC;
  g_keeper.table = table;
  g_keeper.host = getpid();
  /* The keeper learns of the runner's end through a pidfd of this process (without one, through a
   * parent-death signal: this thread becomes the runner's main thread). */
  g_keeper.hostHandle = (int)syscall(SYS_pidfd_open, g_keeper.host, 0);
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  const pid_t keeper = clone(KeeperMain, g_keeperStack + sizeof g_keeperStack, CLONE_VM | SIGCHLD, NULL);
  sigprocmask(SIG_SETMASK, &old, NULL);
  if (g_keeper.hostHandle >= 0) close(g_keeper.hostHandle);
  if (keeper < 0) {
    close(fd);
    return argv;
  }
  table->keeper = keeper;
  KeeperName(begin, end, "qx-keeper");
  /* The descriptor passes to the runner, which maps the table and closes it. */
  char value[24];
  *KeeperPutNumber(value, (unsigned long long)fd) = 0;
  if (fcntl(fd, F_SETFD, 0) == 0) setenv(KEEPER_VARIABLE, value, 1);
  return args;
}
#endif

/* The signals process 1 hands to the runner: all but those that the kernel sends for a fault of
 * the receiver's own, the ones a terminal sends to a background job, and a child's end. */
static int Forwarded(int sig) {
  switch (sig) {
    case SIGCHLD: case SIGFPE: case SIGILL: case SIGSEGV: case SIGBUS: case SIGABRT: case SIGTRAP:
    case SIGSYS: case SIGTTIN: case SIGTTOU: case SIGKILL: case SIGSTOP:
      return 0;
    default:
      return 1;
  }
}

/* Process 1: the runner is a child; this process reaps whatever is handed to it and hands on the
 * signals it is sent. Its exit status is the runner's (128 + the signal that ended it). */
static int RunAsInit(const char* runner, char** argv) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  const int foreground = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
  const pid_t child = fork();
  if (child < 0) return CannotStart("fork", errno);
  if (child == 0) {
    /* A Ctrl+C of the terminal reaches the runner alone, once (not also as a signal handed on). */
    setpgid(0, 0);
    if (foreground) tcsetpgrp(STDIN_FILENO, getpid());
    /* The stop signals stay blocked, as the entry left them, until the runner handles them. */
    sigprocmask(SIG_SETMASK, &old, NULL);
    setenv(KEEPER_VARIABLE, "none", 1);
    execv(runner, argv);
    _exit(CannotStart(runner, errno));
  }
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&all, &info);
    if (sig < 0) continue;
    if (sig != SIGCHLD) {
      if (Forwarded(sig)) kill(child, sig);
      continue;
    }
    int status = 0;
    for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG)) > 0;) {
      if (ended != child) continue;
      /* The terminal goes back to the group that had it (every signal is blocked here, SIGTTOU too). */
      if (foreground) tcsetpgrp(STDIN_FILENO, getpgrp());
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
}

int main(int argc, char** argv) {
  /* The runner lies beside this program's own file (found through links, as the kernel knows it). */
  char runner[4096];
  const size_t name = sizeof QXCMD_RUNNER;
  const ssize_t n = readlink("/proc/self/exe", runner, sizeof runner - name);
  if (n <= 0 || (size_t)n >= sizeof runner - name) return CannotStart("/proc/self/exe", errno);
  runner[n] = '\0';
  char* slash = strrchr(runner, '/');
  if (!slash) {
    return CannotStart(runner, ENOENT);
  }
  memcpy(slash + 1, QXCMD_RUNNER, name);
  /* Only what the launcher sets reaches the runner. */
  unsetenv(KEEPER_VARIABLE);
  if (getpid() == 1) return RunAsInit(runner, argv);
#ifdef QXCMD_WITHOUT_KEEPER
  (void)argc;
  setenv(KEEPER_VARIABLE, "none", 1);
#else
  argv = StartKeeper(argc, argv);
#endif
  execv(runner, argv);
  /* Read at once: until this process executes the runner, the keeper shares its memory, errno
   * included. */
  const int error = errno;
  return CannotStart(runner, error);
}
