#!/usr/bin/env bash
# The whole console path side by side: qxcmd running a generated project of 10,000 trivial
# actions (each sets a variable and logs a line) against Apache Ant running a build file of
# 10,000 <echo> tasks writing to a log. Needs Debian's "ant" (benchmark only, never in CI).
#
# Each tool also runs the same file with one action/task: that is its start-up (for Ant, the JVM
# and Ant itself; for qxcmd, the process, InitCore and loading). The steady state is the whole
# run less the start-up: what the remaining actions cost once both are up. Every figure is the
# best of $runs runs.
# Usage: bash bench/qxcmd_vs_ant.sh [qxcmd binary] [count] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
qxcmd=${1:-build/src/qxcmd}
count=${2:-10000}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

project() {  # $1 = number of actions
  printf 'project\r\nbegin\r\n  name = Bench\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n'
  printf '      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n'
  printf '      trootaction\r\n      begin\r\n'
  for ((i = 1; i <= $1; i++)); do
    printf '        action.variable.set\r\n        begin\r\n          newvalue = step%d\r\n' "$i"
    printf '          variablename = V\r\n        end\r\n'
  done
  printf '      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n'
  printf '    variable\r\n    begin\r\n      name = V\r\n    end\r\n  end\r\nend'
}

buildfile() {  # $1 = number of tasks
  echo '<project name="bench" default="run"><target name="run">'
  for ((i = 1; i <= $1; i++)); do echo "<echo message=\"step$i\"/>"; done
  echo '</target></project>'
}

project "$count" > "$work/bench.qxp5"
project 1 > "$work/one.qxp5"
buildfile "$count" > "$work/build.xml"
buildfile 1 > "$work/one.xml"

now() { date +%s.%N; }
# Best wall time of $runs runs of the command.
best() {
  local b="" t0 t1 d
  for ((r = 0; r < runs; r++)); do
    t0=$(now)
    "$@"
    t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [[ -z $b ]] || (($(echo "$d < $b" | bc -l))); then b=$d; fi
  done
  echo "$b"
}

q_all=$(best sh -c "'$qxcmd' '$work/bench.qxp5' > '$work/qxcmd.log'")
q_one=$(best sh -c "'$qxcmd' '$work/one.qxp5' > /dev/null")
a_all=$(best ant -q -f "$work/build.xml" -logfile "$work/ant.log")
a_one=$(best ant -q -f "$work/one.xml" -logfile /dev/null)
q_steady=$(echo "$q_all - $q_one" | bc -l)
a_steady=$(echo "$a_all - $a_one" | bc -l)

printf '%d actions, best of %d runs (%s lines of qxcmd output)\n' "$count" "$runs" "$(wc -l < "$work/qxcmd.log")"
printf '%-8s %10s %10s %14s\n' "" "whole" "start-up" "steady state"
printf '%-8s %9.3fs %9.3fs %13.3fs\n' qxcmd "$q_all" "$q_one" "$q_steady"
printf '%-8s %9.3fs %9.3fs %13.3fs\n' ant "$a_all" "$a_one" "$a_steady"
ratio() { if (($(echo "$2 > 0" | bc -l))); then printf '%.1f' "$(echo "$1 / $2" | bc -l)"; else echo n/a; fi; }
printf 'ratio (ant / qxcmd): whole %s, start-up %s, steady state %s\n' \
  "$(ratio "$a_all" "$q_all")" "$(ratio "$a_one" "$q_one")" "$(ratio "$a_steady" "$q_steady")"
