/* qxcmd's launcher: the program users start as "qxcmd". It is linked statically against the C
 * library alone, so the loader has nothing to map before its first instruction runs, and the
 * first thing it does is block SIGINT and SIGTERM. Then it replaces itself with the runner
 * (QXCMD_RUNNER, beside it), keeping its arguments. A blocked signal stays pending across exec:
 * the runner installs its handlers and unblocks the two signals (a pre-initialiser that runs
 * before any library's initialiser), so a stop that comes while the dynamic loader maps and
 * relocates the runner's libraries is a stop of the run, not the end of the process. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef QXCMD_RUNNER
#error "QXCMD_RUNNER (the runner's file name, in the launcher's folder) comes from the build"
#endif

static void BlockStopSignals(int argc, char** argv, char** envp) {
  (void)argc;
  (void)argv;
  (void)envp;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, NULL);
}

/* Pre-initialisers run before the C library's other initialisers and before main. */
__attribute__((used, section(".preinit_array"))) static void (*const g_blockStopSignals)(int, char**, char**) =
    BlockStopSignals;

/* Said as the runner says its codes: 10 "INITERROR", qxcmd could not start. */
static int CannotStart(const char* file) {
  fprintf(stderr, "Error: qxcmd cannot start: %s: %s\nReturn code: 10 (INITERROR)\n", file, strerror(errno));
  return 10;
}

int main(int argc, char** argv) {
  (void)argc;
  /* The runner lies beside this program's own file (found through links, as the kernel knows it). */
  char runner[4096];
  const size_t name = sizeof QXCMD_RUNNER;
  const ssize_t n = readlink("/proc/self/exe", runner, sizeof runner - name);
  if (n <= 0 || (size_t)n >= sizeof runner - name) return CannotStart("/proc/self/exe");
  runner[n] = '\0';
  char* slash = strrchr(runner, '/');
  if (!slash) {
    errno = ENOENT;
    return CannotStart(runner);
  }
  memcpy(slash + 1, QXCMD_RUNNER, name);
  execv(runner, argv);
  return CannotStart(runner);
}
