#!/usr/bin/env bash
# The work qxcmd does per action, counted by callgrind (instructions are repeatable on a busy
# machine, where wall time is not): the project of bench/qxcmd_vs_ant.sh with N flat Set Variable
# actions, and the same with one action; (N run - one-action run) / (N - 1), for all threads
# together and for each thread, named by what it runs. User-space instructions only.
# Usage: bash bench/qxcmd_instructions.sh [qxcmd binary] [actions (2000)]
set -euo pipefail
cd "$(dirname "$0")/.."
# The runner itself (build/src/qxcmd is the launcher that only starts it; callgrind would stop there).
qxcmd=$(realpath "${1:-build/src/qxcmd-run}")
count=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The project generator of the wall-clock script.
eval "$(sed -n '/^project() {/,/^}/p' bench/qxcmd_vs_ant.sh)"
project "$count" 1 > "$work/many.qxp5"
project 1 1 > "$work/one.qxp5"

run() {  # $1 project name; leaves one callgrind file per thread of each process
  # The process ID in the name: qxcmd forks its program keeper, which callgrind follows, and the
  # keeper's file would otherwise take the name of the runner's main thread.
  (cd "$work" && valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.$1.%p" \
    "$qxcmd" "$1.qxp5" > "$work/$1.out" 2>&1) || { tail -20 "$work/$1.out" >&2; exit 1; }
}
run many
run one

# Each thread's total and what it is: the first function of ours on its stack that says so.
threads() {  # $1 project name
  local f role runner
  # The runner is the process whose threads run the list. The other, the program keeper, only
  # waits; its file holds the runner's start-up up to the fork (callgrind copies the counts into
  # the child), so it is left out.
  runner=$(grep -l 'fn=.*TProjectTask::CommandProcessing' "$work"/cg."$1".*-*) || true
  runner=${runner%%$'\n'*}
  [[ -n $runner ]] || { echo "qxcmd_instructions: no callgrind file of the run of $1.qxp5" >&2; exit 1; }
  for f in "${runner%-*}"-*; do
    role=other
    if grep -q 'fn=([0-9]*) main$' "$f"; then role=main
    elif grep -q 'fn=.*TProjectTask::CommandProcessing' "$f"; then role=running
    elif grep -q 'fn=.*BatchWriterLoop' "$f"; then role=log-writer
    elif grep -q 'fn=.*TConsolePrinter' "$f"; then role=console
    elif grep -q 'fn=.*TZBLogReceiver' "$f"; then role=log-receiver
    fi
    echo "$role $(awk '/^(summary|totals):/ {print $2; exit}' "$f")"
  done
}
threads many > "$work/many.txt"
threads one > "$work/one.txt"
awk -v n="$count" 'FNR == 1 { file++ } file == 1 { many[$1] += $2; all1 += $2 } file == 2 { one[$1] += $2; all2 += $2 }
END {
  printf "%d flat actions: %.1f M instructions, one action: %.1f M\n", n, all1 / 1e6, all2 / 1e6
  printf "per action, all threads  %8.0f\n", (all1 - all2) / (n - 1)
  for (r in many) printf "  %-22s %8.0f\n", r, (many[r] - one[r]) / (n - 1)
}' "$work/many.txt" "$work/one.txt"
