#!/usr/bin/env bash
# What the program keeper costs a run: a one-action run of qxcmd (a Delay of 0 ms, its run log
# written as usual), the sides run in turn ROUNDS times:
#   now      the launcher as built (it forks the keeper before it executes the runner)
#   none     the same launcher built with QXCMD_WITHOUT_KEEPER: the same runner, no keeper
#   runner   the runner started without the launcher, which then forks its keeper itself, after its
#            libraries are loaded and set up (as qxcmd did before the launcher started the keeper)
#   before   with BEFORE: the qxcmd of another build
# The two launchers are compiled here with the same command, beside a link to the runner (the
# launcher finds the runner beside itself). For each side: the wall time of the run (qxcmd's start
# to its end), and the processor time (user + system) of qxcmd and of every process it left, the
# keeper included (the driver is a child subreaper, so the keeper is handed to it and counted);
# min and median over the rounds, and the medians' difference to "none".
#
#   bash bench/qxcmd_keeper_cost.sh [QXCMD] [ROUNDS] [BEFORE]
#
# Defaults: build/src/qxcmd, 20 rounds. The load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
qxcmd=$(realpath "${1:-build/src/qxcmd}")
rounds=${2:-20}
before=${3:+$(realpath "$3")}
runner=$(dirname "$qxcmd")/qxcmd-run
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

launcher=(cc -O2 -static -Wl,-e,QxcmdEntry -DQXCMD_RUNNER='"qxcmd-run"' -Isrc src/tools/qxcmd/launcher.c)
"${launcher[@]}" -o "$work/qxcmd"
mkdir "$work/none"
"${launcher[@]}" -DQXCMD_WITHOUT_KEEPER -o "$work/none/qxcmd"
ln -s "$runner" "$work/qxcmd-run"
ln -s "$runner" "$work/none/qxcmd-run"

cat >"$work/driver.c" <<'EOF'
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
/* driver PROJECT-FOLDER COMMAND...: runs the command once; prints wall and processor seconds. */
static double Seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }
int main(int argc, char** argv) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (chdir(argv[1]) != 0) return 1;
  struct rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  /* What the run left (the keeper) ends with it: its processor time counts too. */
  while (wait(NULL) > 0) {
  }
  getrusage(RUSAGE_CHILDREN, &after);
  const double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_stime);
  printf("%.6f %.6f %d\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, cpu,
         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}
EOF
cc -O2 -o "$work/driver" "$work/driver.c"

mkdir "$work/run"
cat >"$work/run/one.qxp5" <<'EOF'
project
begin
  name = One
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
          delay = 0
        end
      end
    end
  end
end
EOF

sides=(now none runner)
declare -A command=([now]="$work/qxcmd" [none]="$work/none/qxcmd" [runner]="$runner")
if [[ -n $before ]]; then
  sides+=(before)
  command[before]=$before
fi
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for side in "${sides[@]}"; do "$work/driver" "$work/run" "${command[$side]}" one.qxp5 >/dev/null; done
# Each round starts with the next side, so that no side always follows the same other one (a run
# after another build's pays for bringing its own libraries back into the processor's caches).
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#sides[@]}; i++)); do
    side=${sides[(r + i) % ${#sides[@]}]}
    read -r wall cpu code < <("$work/driver" "$work/run" "${command[$side]}" one.qxp5)
    [[ $code == 0 ]] || { echo "$side: exit $code" >&2; exit 1; }
    echo "$wall $cpu" >>"$work/$side.times"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# min and median of a column (1 wall, 2 processor) of a side's times, in milliseconds
stat() { sort -g -k"$2","$2" "$work/$1.times" | awk -v c="$2" '{v[NR] = $c * 1000} END {printf "%.1f %.1f", v[1], v[int((NR + 1) / 2)]}'; }
# The median, over the rounds, of a side's processor time less that of "none" in the same round:
# a round's sides run within a fraction of a second, so the machine's load changes little between
# them.
paired() { paste -d' ' "$work/$1.times" "$work/none.times" | awk '{print ($2 - $4) * 1000}' | sort -g |
  awk '{v[NR] = $1} END {printf "%+.1f", v[int((NR + 1) / 2)]}'; }
read -r _ noneWall <<<"$(stat none 1)"
printf '%-7s %-24s %-24s %s\n' side "wall ms (min, median)" "processor ms (min, median)" "against none, paired"
for side in "${sides[@]}"; do
  read -r wmin wmed <<<"$(stat "$side" 1)"
  read -r cmin cmed <<<"$(stat "$side" 2)"
  printf '%-7s %-24s %-24s %s ms processor (median of the rounds), %.2fx wall\n' "$side" "$wmin $wmed" \
    "$cmin $cmed" "$(paired "$side")" "$(echo "$wmed / $noneWall" | bc -l)"
done
