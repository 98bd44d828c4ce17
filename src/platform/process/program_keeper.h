/* The program keeper's own work: what ends a host's programs once the host has ended in any way,
 * also killed with SIGKILL. Two hosts start a keeper: the library (StartProgramKeeper forks one
 * from the host) and qxcmd's launcher (tools/qxcmd/launcher.c), which starts it in its own small
 * memory before it executes the runner, so that the keeper copies nothing of the run's.
 *
 * The keeper and its host share a table of the programs the host owns (memory mapped by both).
 * A start reserves its entry first (KEEPER_STARTING) and the kernel writes the program's process
 * ID into it as it creates the child (CLONE_PARENT_SETTID), before the child runs: a program is
 * listed before it can outlive its host.
 *
 * Written in C with system calls only (no allocation, no locks, no library state): it runs in a
 * child forked from a many-threaded host, and beside the static launcher in its memory. Compiled
 * as C (the launcher) and as C++ (platform/process/child_process.cpp). */
#ifndef TASKELO_PLATFORM_PROCESS_PROGRAM_KEEPER_H
#define TASKELO_PLATFORM_PROCESS_PROGRAM_KEEPER_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define KEEPER_SLOTS 4096
#define KEEPER_MAGIC 0x504b5851u /* "QXKP" */
/* An entry taken by a start under way: the kernel puts the program's ID there as it creates it. */
#define KEEPER_STARTING (-1)
/* How often the keeper looks at the processes its host started without this layer (those of a
 * script: Python's subprocess, a fork), at the least; a look that costs more processor time than a
 * twentieth of this waits longer, so the keeper never takes more than a twentieth of a processor. */
#define KEEPER_LOOK_MS 50

typedef struct KeeperTable {
  uint32_t magic;
  pid_t keeper;  /* the keeper's process ID */
  int ownEnd;    /* set as the host ends by itself (exit), not killed nor crashed */
  pid_t slots[KEEPER_SLOTS]; /* 0 free, KEEPER_STARTING, or an owned program's ID */
} KeeperTable;

/* What /proc/<pid>/stat says of a process. */
typedef struct KeeperProcess {
  pid_t parent;
  pid_t session;
  unsigned long long start; /* in clock ticks after boot */
} KeeperProcess;

static inline char* KeeperPutNumber(char* at, unsigned long long n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + n % 10);
    n /= 10;
  } while (n);
  while (count) *at++ = digits[--count];
  return at;
}

/* "/proc/<pid>/<leaf>", or "/proc/<pid>/task/<tid>/<leaf>" when tid > 0. */
static inline void KeeperProcPath(char* path, pid_t pid, pid_t tid, const char* leaf) {
  memcpy(path, "/proc/", 6);
  char* at = KeeperPutNumber(path + 6, (unsigned long long)pid);
  if (tid > 0) {
    memcpy(at, "/task/", 6);
    at = KeeperPutNumber(at + 6, (unsigned long long)tid);
  }
  *at++ = '/';
  const size_t n = strlen(leaf);
  memcpy(at, leaf, n + 1);
}

/* Reads a whole small file; its length, or -1. The text ends with a NUL. */
static inline ssize_t KeeperReadFile(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < size - 1) {
    const ssize_t n = read(fd, buffer + got, size - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  buffer[got] = 0;
  return (ssize_t)got;
}

/* Field number `field` of /proc/<pid>/stat (the first is 1), counted after the command name, which
 * may hold blanks and parentheses; 0 when the text ends first. */
static inline unsigned long long KeeperStatField(const char* text, int field) {
  const char* at = strrchr(text, ')');
  if (!at || field < 3) return 0;
  ++at;
  for (int f = 3;; ++f) {
    while (*at == ' ') ++at;
    if (!*at) return 0;
    if (f == field) {
      int negative = *at == '-';
      if (negative) ++at;
      unsigned long long value = 0;
      while (*at >= '0' && *at <= '9') value = value * 10 + (unsigned long long)(*at++ - '0');
      return negative ? (unsigned long long)-(long long)value : value;
    }
    while (*at && *at != ' ') ++at;
  }
}

/* The parent, session and start of a process; -1 when it is gone (or is a zombie: it has ended). */
static inline int KeeperReadProcess(pid_t pid, KeeperProcess* out) {
  char path[64], text[1024];
  KeeperProcPath(path, pid, 0, "stat");
  if (KeeperReadFile(path, text, sizeof text) <= 0) return -1;
  const char* close = strrchr(text, ')');
  if (!close || close[1] != ' ' || close[2] == 'Z' || close[2] == 'X') return -1;
  out->parent = (pid_t)KeeperStatField(text, 4);
  out->session = (pid_t)KeeperStatField(text, 6);
  out->start = KeeperStatField(text, 22);
  return 0;
}

/* Whether the kernel lists each thread's children (/proc/<pid>/task/<tid>/children: Linux 4.2 and
 * later, with CONFIG_PROC_CHILDREN, as every common distribution builds it). */
static inline int KeeperChildrenListed(void) {
  static int listed = 0; /* 0 not known yet, 1 yes, 2 no */
  int known = __atomic_load_n(&listed, __ATOMIC_RELAXED);
  if (!known) {
    char path[64];
    const pid_t self = getpid();
    KeeperProcPath(path, self, self, "children");
    known = access(path, R_OK) == 0 ? 1 : 2;
    __atomic_store_n(&listed, known, __ATOMIC_RELAXED);
  }
  return known == 1;
}

/* Appends the numbers of a text of numbers separated by blanks to out (up to cap); the count. */
static inline int KeeperAppendNumbers(int fd, pid_t* out, int count, int cap) {
  char buffer[4096];
  unsigned long long value = 0;
  int inNumber = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (unsigned long long)(c - '0');
        inNumber = 1;
      } else if (inNumber) {
        if (count < cap) out[count++] = (pid_t)value;
        value = 0;
        inNumber = 0;
      }
    }
  }
  if (inNumber && count < cap) out[count++] = (pid_t)value;
  return count;
}

typedef struct KeeperDirent {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
} KeeperDirent;

/* Calls each(pid, arg) for every numeric entry of a /proc folder. */
static inline void KeeperEachNumber(const char* folder, void (*each)(pid_t, void*), void* arg) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  /* 8-byte aligned, as the kernel's entries are. */
  uint64_t entries[512];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const KeeperDirent* e = (const KeeperDirent*)((const char*)entries + at);
      at += e->reclen;
      if (e->name[0] < '1' || e->name[0] > '9') continue;
      unsigned long long value = 0;
      for (const char* c = e->name; *c >= '0' && *c <= '9'; ++c) value = value * 10 + (unsigned long long)(*c - '0');
      each((pid_t)value, arg);
    }
  }
  close(fd);
}

typedef struct KeeperChildWalk {
  pid_t parent;
  pid_t* out;
  int count;
  int cap;
} KeeperChildWalk;

static inline void KeeperTaskChildren(pid_t tid, void* arg) {
  KeeperChildWalk* walk = (KeeperChildWalk*)arg;
  char path[80];
  KeeperProcPath(path, walk->parent, tid, "children");
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  walk->count = KeeperAppendNumbers(fd, walk->out, walk->count, walk->cap);
  close(fd);
}

static inline void KeeperChildByParent(pid_t pid, void* arg) {
  KeeperChildWalk* walk = (KeeperChildWalk*)arg;
  KeeperProcess p;
  if (walk->count < walk->cap && KeeperReadProcess(pid, &p) == 0 && p.parent == walk->parent)
    walk->out[walk->count++] = pid;
}

/* The direct children of a process (of every thread of it), up to cap; the count. It reads the
 * process's own children lists, so the cost follows its children, not the machine's processes;
 * where the kernel keeps no such lists every process is looked at. */
static inline int KeeperChildren(pid_t pid, pid_t* out, int cap) {
  KeeperChildWalk walk = {pid, out, 0, cap};
  if (KeeperChildrenListed()) {
    char folder[64];
    KeeperProcPath(folder, pid, 0, "task");
    KeeperEachNumber(folder, KeeperTaskChildren, &walk);
  } else {
    KeeperEachNumber("/proc", KeeperChildByParent, &walk);
  }
  return walk.count;
}

/* Kills a program with its process tree: its process group, the program (through its pidfd when
 * pidfd >= 0), and its direct children, also those that left the group. The children are found
 * first (once the program dies they are handed to another parent) but killed last, so that a
 * program (a shell script) never sees a child die and goes on to its next command. */
static inline void KeeperKillProgram(pid_t pid, int pidfd) {
  pid_t children[1024];
  const int count = KeeperChildren(pid, children, 1024);
  kill(-pid, SIGKILL);
  if (pidfd >= 0)
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, NULL, 0);
  else
    kill(pid, SIGKILL);
  for (int i = 0; i < count; ++i) kill(children[i], SIGKILL);
}

/* The processes below root that are in the given session, parents before children, up to cap;
 * skip and what lies below it are left out, and so is what lies below a process of another
 * session (it left for a session of its own: what it started is not ours). The count. */
static inline int KeeperDescendantsInSession(pid_t root, pid_t session, pid_t skip, pid_t* found, int cap) {
  pid_t children[1024];
  int count = 0;
  for (int i = -1; i < count; ++i) {
    const int n = KeeperChildren(i < 0 ? root : found[i], children, 1024);
    for (int c = 0; c < n && count < cap; ++c) {
      KeeperProcess p;
      if (children[c] != skip && KeeperReadProcess(children[c], &p) == 0 && p.session == session)
        found[count++] = children[c];
    }
  }
  return count;
}

/* Takes every program out of the table and kills it with its tree. hostSession > 0: the host (of
 * that session) has ended, so a listed program that ended since may have left its ID to another
 * process: only a process that leads its own session, as every program started through the table
 * does, or one still in the host's (a program between its creation and its own session) is
 * killed. */
static inline void KeeperKillListed(KeeperTable* table, pid_t hostSession) {
  for (int slot = 0; slot < KEEPER_SLOTS; ++slot) {
    /* An entry of a start under way stays its starter's: its program is listed once created. */
    pid_t pid = __atomic_load_n(&table->slots[slot], __ATOMIC_RELAXED);
    if (pid <= 0 || !__atomic_compare_exchange_n(&table->slots[slot], &pid, 0, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      continue;
    if (hostSession > 0) {
      KeeperProcess p;
      if (KeeperReadProcess(pid, &p) != 0 || (p.session != pid && p.session != hostSession)) {
        kill(-pid, SIGKILL); /* its group outlives it: the ID is not free while the group exists */
        continue;
      }
    }
    KeeperKillProgram(pid, -1);
  }
}

/* In-place sort of process IDs (no allocation: a shell sort). */
static inline void KeeperSort(pid_t* ids, int count) {
  static const int gaps[] = {1750, 701, 301, 132, 57, 23, 10, 4, 1};
  for (unsigned g = 0; g < sizeof gaps / sizeof gaps[0]; ++g)
    for (int i = gaps[g]; i < count; ++i) {
      const pid_t v = ids[i];
      int j = i;
      for (; j >= gaps[g] && ids[j - gaps[g]] > v; j -= gaps[g]) ids[j] = ids[j - gaps[g]];
      ids[j] = v;
    }
}

static inline int KeeperSorted(const pid_t* ids, int count, pid_t id) {
  int low = 0, high = count;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (ids[mid] < id)
      low = mid + 1;
    else
      high = mid;
  }
  return low < count && ids[low] == id;
}

/* The processor time the calling thread has used, in microseconds. */
static inline long long KeeperCpuUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* The keeper's memory: the processes its host started without the table (sorted by ID), which it
 * ends with the host. */
#define KEEPER_KNOWN 4096
#define KEEPER_SEEN 16384
typedef struct KeeperKnown {
  int count;
  pid_t ids[KEEPER_KNOWN];
  pid_t session[KEEPER_KNOWN];
  unsigned long long start[KEEPER_KNOWN];
} KeeperKnown;

typedef struct KeeperState {
  KeeperKnown known[2]; /* the last look's and the one being made */
  int current;
  pid_t seen[KEEPER_SEEN];
  pid_t listed[KEEPER_SLOTS];
  pid_t tree[KEEPER_SEEN];
} KeeperState;

/* One look at the host's children: those in the table are its programs, the others (what a script
 * started, a program let go of, the keeper itself) are remembered with their session and start. */
static inline void KeeperLook(KeeperState* state, const KeeperTable* table, pid_t host) {
  const int seen = KeeperChildren(host, state->seen, KEEPER_SEEN);
  KeeperSort(state->seen, seen);
  int listed = 0;
  for (int slot = 0; slot < KEEPER_SLOTS; ++slot) {
    const pid_t pid = __atomic_load_n(&table->slots[slot], __ATOMIC_RELAXED);
    if (pid > 0) state->listed[listed++] = pid;
  }
  KeeperSort(state->listed, listed);
  const KeeperKnown* before = &state->known[state->current];
  KeeperKnown* now = &state->known[1 - state->current];
  now->count = 0;
  const pid_t self = getpid();
  int b = 0;
  for (int i = 0; i < seen && now->count < KEEPER_KNOWN; ++i) {
    const pid_t pid = state->seen[i];
    if (pid == self || (i > 0 && state->seen[i - 1] == pid) || KeeperSorted(state->listed, listed, pid)) continue;
    while (b < before->count && before->ids[b] < pid) ++b;
    const int n = now->count;
    if (b < before->count && before->ids[b] == pid) {
      now->session[n] = before->session[b];
      now->start[n] = before->start[b];
    } else {
      KeeperProcess p;
      if (KeeperReadProcess(pid, &p) != 0) continue;
      now->session[n] = p.session;
      now->start[n] = p.start;
    }
    now->ids[n] = pid;
    now->count = n + 1;
  }
  state->current = 1 - state->current;
}

/* The host has ended: every program still listed ends with its tree. A host that was killed (or
 * crashed) leaves what it started on its own to the keeper too: every such process still in the
 * host's session (what a script started: Python's subprocess, a fork; not what left for a session
 * of its own) ends, with what it started in the session, parents before children. A host that
 * ended by itself left those as it meant to. */
static inline void KeeperEndAll(KeeperState* state, KeeperTable* table, pid_t session) {
  KeeperKillListed(table, session);
  if (__atomic_load_n(&table->ownEnd, __ATOMIC_SEQ_CST)) return;
  const KeeperKnown* known = &state->known[state->current];
  for (int i = 0; i < known->count; ++i) {
    KeeperProcess p;
    if (known->session[i] != session || KeeperReadProcess(known->ids[i], &p) != 0 || p.session != session ||
        p.start != known->start[i])
      continue;
    const int below = KeeperDescendantsInSession(known->ids[i], session, 0, state->tree, KEEPER_SEEN);
    kill(known->ids[i], SIGKILL);
    for (int t = 0; t < below; ++t) kill(state->tree[t], SIGKILL);
  }
}

/* Writes name over an argument area (what /proc/<pid>/cmdline shows), cleared to its end. */
static inline void KeeperName(char* begin, char* end, const char* name) {
  if (!begin || end <= begin) return;
  const size_t room = (size_t)(end - begin);
  const size_t n = strlen(name) < room ? strlen(name) : room - 1;
  memset(begin, 0, room);
  memcpy(begin, name, n);
}

/* Makes this process the keeper: named name (its process name and, with renameArguments, its whole
 * command line, so that what finds the host by its command line, pkill -f, does not find the
 * keeper), in a process group of its own (a kill of the host's group does not reach it), with no
 * descriptor open but keep (-1: none). Every signal is blocked on entry and stays so (the keeper
 * waits on a descriptor or in sigtimedwait): no handler of the host runs here, and what stops or
 * ends the host from a terminal or by name leaves the keeper to its work. renameArguments: the
 * argument area is this process's own copy of the host's (a fork); the launcher, whose memory the
 * keeper shares until it executes the runner, renames it itself. */
static inline void KeeperBecome(const char* name, int keep, int renameArguments) {
  setpgid(0, 0);
  prctl(PR_SET_NAME, name);
  if (renameArguments) {
    char path[64], text[2048];
    KeeperProcPath(path, getpid(), 0, "stat");
    if (KeeperReadFile(path, text, sizeof text) > 0)
      KeeperName((char*)(uintptr_t)KeeperStatField(text, 48), (char*)(uintptr_t)KeeperStatField(text, 49), name);
  }
  const unsigned first = keep >= 0 ? (unsigned)keep + 1 : 0u;
  if ((keep > 0 && syscall(SYS_close_range, 0u, (unsigned)keep - 1, 0u) != 0) ||
      syscall(SYS_close_range, first, ~0u, 0u) != 0) {
    /* Before Linux 5.9: one by one, as far as descriptors usually go. */
    for (int fd = 0; fd < 65536; ++fd)
      if (fd != keep) close(fd);
  }
}

/* The keeper's life: waits for the host to end, looking at the processes it starts meanwhile, then
 * ends them (KeeperEndAll). hostHandle: a pidfd of the host (readable once it has ended); without
 * one (-1), the end comes as deathSignal, a parent-death signal that is blocked here, and the host
 * is this process's parent until then. memory: zeroed memory of this process's own for its state,
 * or NULL (it is mapped here). */
static inline void KeeperRun(KeeperTable* table, pid_t host, int hostHandle, int deathSignal, KeeperState* memory) {
  const pid_t session = getsid(0);
  if (!memory) {
    void* p = mmap(NULL, sizeof(KeeperState), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memory = p == MAP_FAILED ? NULL : (KeeperState*)p;
  }
  KeeperState* const state = memory;
  /* The last process ID the kernel gave out: while it stays the same no process was created, and
   * the host's children need no new look. */
  const int lastPid = open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
  char last[32] = "", now[32];
  int wait = KEEPER_LOOK_MS;
  sigset_t death;
  sigemptyset(&death);
  if (hostHandle < 0) sigaddset(&death, deathSignal);
  for (int first = 1;; first = 0) {
    /* The first look comes one period after the host's start: it has started nothing before. */
    ssize_t n = lastPid >= 0 ? pread(lastPid, now, sizeof now - 1, 0) : -1;
    if (state && !first && (n < 0 || (now[n] = 0, strcmp(now, last) != 0))) {
      /* The look's cost in processor time: on a busy machine the wall time of a look grows with
       * the wait for a processor, and pacing by it would space the looks out for nothing. */
      const long long began = KeeperCpuUs();
      KeeperLook(state, table, host);
      const long long took = (KeeperCpuUs() - began) * 20 / 1000;
      wait = took > KEEPER_LOOK_MS ? (int)took : KEEPER_LOOK_MS;
      if (n >= 0) memcpy(last, now, (size_t)n + 1);
    }
    if (hostHandle >= 0) {
      struct pollfd p = {hostHandle, POLLIN, 0};
      const int r = poll(&p, 1, wait);
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    } else {
      if (getppid() != host) break;
      struct timespec t = {wait / 1000, (long)(wait % 1000) * 1000000L};
      siginfo_t info;
      sigtimedwait(&death, &info, &t);
      if (getppid() != host) break;
    }
  }
  if (state)
    KeeperEndAll(state, table, session);
  else
    KeeperKillListed(table, session);
}

#endif
