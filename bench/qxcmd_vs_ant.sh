#!/usr/bin/env bash
# The whole console path side by side: qxcmd running a generated project of 10,000 trivial
# actions (each sets a variable and logs a line) against Apache Ant running a build file of
# 10,000 <echo> tasks writing to a log. Needs Debian's "ant" (benchmark only, never in CI).
# Usage: bash bench/qxcmd_vs_ant.sh [qxcmd binary] [count]
set -euo pipefail
cd "$(dirname "$0")/.."
qxcmd=${1:-build/src/qxcmd}
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  printf 'project\r\nbegin\r\n  name = Bench\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n'
  printf '      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n'
  printf '      trootaction\r\n      begin\r\n'
  for ((i = 1; i <= count; i++)); do
    printf '        action.variable.set\r\n        begin\r\n          newvalue = step%d\r\n' "$i"
    printf '          variablename = V\r\n        end\r\n'
  done
  printf '      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n'
  printf '    variable\r\n    begin\r\n      name = V\r\n    end\r\n  end\r\nend'
} > "$work/bench.qxp5"

{
  echo '<project name="bench" default="run"><target name="run">'
  for ((i = 1; i <= count; i++)); do echo "<echo message=\"step$i\"/>"; done
  echo '</target></project>'
} > "$work/build.xml"

now() { date +%s.%N; }
t0=$(now)
"$qxcmd" "$work/bench.qxp5" > "$work/qxcmd.log"
t1=$(now)
ant -q -f "$work/build.xml" -logfile "$work/ant.log"
t2=$(now)
q=$(echo "$t1 - $t0" | bc -l)
a=$(echo "$t2 - $t1" | bc -l)
printf 'qxcmd: %.3f s (%s lines)\nant:   %.3f s\nratio (ant / qxcmd): %.1f\n' "$q" "$(wc -l < "$work/qxcmd.log")" "$a" \
  "$(echo "$a / $q" | bc -l)"
