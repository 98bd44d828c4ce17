#!/usr/bin/env bash
# Signals in the first milliseconds of qxcmd: for each delay, qxcmd is started (fork and exec; the
# delay counts from the moment the exec is seen to happen, when a close-on-exec pipe closes), the
# signal is sent after the delay, and the way qxcmd ended is counted: exit 8 (the stop was taken)
# or killed by the signal. The project runs a one-minute Delay, so every try is a stop.
#
#   bash bench/qxcmd_early_signals.sh [qxcmd] [tries per delay and signal] [busy loops]
#
# Defaults: build/src/qxcmd, 20 tries, no busy loops. Busy loops (shell loops, stopped at the end)
# raise the machine's load for the run; the load is printed before and after.
set -euo pipefail
qxcmd=$(realpath "${1:-build/src/qxcmd}")
tries=${2:-20}
busy=${3:-0}
dir=$(mktemp -d)
loops=()
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

cat > "$dir/early.c" <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  const int tries = atoi(argv[1]), ms = atoi(argv[2]), sig = atoi(argv[3]);
  int stopped = 0, killed = 0, other = 0;
  for (int t = 0; t < tries; ++t) {
    int exec_seen[2];
    if (pipe2(exec_seen, O_CLOEXEC) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv(argv[4], argv + 4);
      _exit(127);
    }
    close(exec_seen[1]);
    char byte;
    while (read(exec_seen[0], &byte, 1) > 0) {
    }
    close(exec_seen[0]);
    if (ms > 0) {
      struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
      nanosleep(&delay, NULL);
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    else if (WEXITSTATUS(status) == 8) ++stopped;
    else ++other;
  }
  printf("%3d ms  %-7s  exit 8: %3d  killed by the signal: %3d  other: %d\n", ms, sig == SIGINT ? "SIGINT" : "SIGTERM",
         stopped, killed, other);
  return 0;
}
EOF
cc -O2 -o "$dir/early" "$dir/early.c"
cat > "$dir/early.qxp5" <<'EOF'
project
begin
  name = Early
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
        action.delay
        begin
          delay = 60000
        end
      end
    end
  end
end
EOF

for ((i = 0; i < busy; ++i)); do
  bash -c 'while :; do :; done' &
  loops+=($!)
done
sleep 2
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cd "$dir"
for ms in 0 1 5 10 20 50; do
  for sig in 2 15; do
    "$dir/early" "$tries" "$ms" "$sig" "$qxcmd" early.qxp5
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
