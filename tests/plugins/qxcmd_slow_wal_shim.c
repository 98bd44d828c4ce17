// Preloaded into qxcmd by a stop test (LD_PRELOAD): every write to a run log's WAL file (its name
// ends in "-wal") first waits for the milliseconds in QXCMD_TEST_SLOW_WAL_MS, so the run's last
// rows reach the archive well after the console has shown the run's end, as on a machine whose
// disk is busy.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static void PauseBeforeWalWrite(int fd) {
  const char* spec = getenv("QXCMD_TEST_SLOW_WAL_MS");
  if (!spec) return;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 4 || memcmp(path + n - 4, "-wal", 4) != 0) return;
  const long ms = strtol(spec, NULL, 10);
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  static ssize_t (*next)(int, const void*, size_t, off_t);
  if (!next) next = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  PauseBeforeWalWrite(fd);
  return next(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static ssize_t (*next)(int, const void*, size_t, off_t);
  if (!next) next = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  PauseBeforeWalWrite(fd);
  return next(fd, buffer, size, offset);
}
