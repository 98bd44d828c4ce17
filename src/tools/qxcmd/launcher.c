/* qxcmd's launcher: the program users start as "qxcmd". It is linked statically against the C
 * library alone, so the loader has nothing to map before its first instruction runs, and the
 * first thing it does (its entry point, before the C library's start-up) is block the stop signals
 * (SIGINT, SIGTERM, SIGHUP). Then it replaces itself with the runner
 * (QXCMD_RUNNER, beside it), keeping its arguments. A blocked signal stays pending across exec:
 * the runner installs its handlers and unblocks the signals (a pre-initialiser that runs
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
