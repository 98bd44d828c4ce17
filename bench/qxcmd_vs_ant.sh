#!/usr/bin/env bash
# The whole console path side by side: qxcmd running a generated project of trivial actions (each
# sets a variable from a text with a reference and logs a line; its log title holds a reference
# too) against Apache Ant running a build file of as many <echo> tasks writing to a log. Needs
# Debian's "ant" (benchmark only, never in CI).
#
# Every size runs in two shapes: flat (one action list / target) and chained (ten lists / targets
# of a tenth each, each depending on the one before). Each tool also runs the same shape with one
# action per list: that is its start-up (for Ant, the JVM and Ant itself; for qxcmd, the process,
# InitCore, loading and the run log). The rest of the whole run, divided by the other actions, is
# the cost per action once both are up. Every figure is the best of $runs runs; the two tools are
# run alternately, so a busy machine moves both alike. The run log archive is written in every
# qxcmd run (removed between runs, so each starts from the same file).
# Usage: bash bench/qxcmd_vs_ant.sh [qxcmd binary] [counts (comma-separated)] [runs] [second qxcmd]
# With a second qxcmd binary the two builds are timed side by side as well (before / after).
set -euo pipefail
cd "$(dirname "$0")/.."
qxcmd=$(realpath "${1:-build/src/qxcmd}")
counts=${2:-100,1000,10000}
runs=${3:-5}
qxcmd2=${4:-}
[[ -n $qxcmd2 ]] && qxcmd2=$(realpath "$qxcmd2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# $1 = actions per list, $2 = number of lists (list k depends on list k-1; the last is Default).
project() {
  local per=$1 lists=$2 k i
  printf 'project\r\nbegin\r\n  name = Bench\r\n  targets\r\n  begin\r\n'
  for ((k = 1; k <= lists; k++)); do
    printf '    target\r\n    begin\r\n'
    if ((k == lists)); then printf '      name = Default\r\n'; else printf '      name = L%d\r\n' "$k"; fi
    printf '      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E%02d}\r\n' "$k"
    if ((k > 1)); then
      printf '      target.dependencies\r\n      begin\r\n        target.dependency\r\n        begin\r\n'
      printf '          targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E%02d}\r\n' "$((k - 1))"
      printf '          enabled = true\r\n        end\r\n      end\r\n'
    fi
    printf '      trootaction\r\n      begin\r\n'
    for ((i = 1; i <= per; i++)); do
      printf '        action.variable.set\r\n        begin\r\n'
      printf '          newvalue = "step %d of %%PROJ%%"\r\n          variablename = MSG\r\n        end\r\n' "$i"
    done
    printf '      end\r\n    end\r\n'
  done
  printf '  end\r\n  variables\r\n  begin\r\n    name = Project\r\n'
  printf '    variable\r\n    begin\r\n      name = MSG\r\n    end\r\n'
  printf '    variable\r\n    begin\r\n      name = PROJ\r\n      defaultvalue = Bench\r\n    end\r\n  end\r\nend'
}

buildfile() {  # $1 = tasks per target, $2 = number of targets (each depends on the one before)
  local per=$1 lists=$2 k i
  echo "<project name=\"bench\" default=\"t$lists\"><property name=\"proj\" value=\"bench\"/>"
  for ((k = 1; k <= lists; k++)); do
    if ((k > 1)); then echo "<target name=\"t$k\" depends=\"t$((k - 1))\">"; else echo "<target name=\"t$k\">"; fi
    for ((i = 1; i <= per; i++)); do echo "<echo message=\"step $i of \${proj}\"/>"; done
    echo '</target>'
  done
  echo '</project>'
}

now() { date +%s%N; }
# Runs "$@" once (after removing the run log of the project it runs) and prints the wall time in ns.
timed() {
  rm -f "$work"/*.log5
  local t0 t1
  t0=$(now)
  "$@" > "$work/out.txt" 2>&1 || true
  t1=$(now)
  echo $((t1 - t0))
}
min() { if [[ -z $1 || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi; }
ms() { echo "scale=1; $1 / 1000000" | bc -l; }
us() { echo "scale=1; $1 / 1000" | bc -l; }
ratio() { if (($2 > 0)); then echo "scale=1; $1 / $2" | bc -l; else echo n/a; fi; }

printf '%-8s %-8s %-7s %10s %10s %12s %12s %8s %8s\n' actions shape tool "whole ms" "start ms" "per act us" \
  "lines" "x whole" "x/act"
IFS=, read -r -a sizes <<< "$counts"
for count in "${sizes[@]}"; do
  for shape in flat chained; do
    lists=1
    [[ $shape == chained ]] && lists=10
    per=$((count / lists))
    project "$per" "$lists" > "$work/bench.qxp5"
    project 1 "$lists" > "$work/one.qxp5"
    buildfile "$per" "$lists" > "$work/build.xml"
    buildfile 1 "$lists" > "$work/one.xml"
    qa="" qo="" q2a="" q2o="" aa="" ao=""
    for ((r = 0; r < runs; r++)); do
      qa=$(min "$qa" "$(timed "$qxcmd" "$work/bench.qxp5")")
      lines=$(wc -l < "$work/out.txt")
      aa=$(min "$aa" "$(timed ant -q -f "$work/build.xml" -logfile "$work/ant.log")")
      qo=$(min "$qo" "$(timed "$qxcmd" "$work/one.qxp5")")
      ao=$(min "$ao" "$(timed ant -q -f "$work/one.xml" -logfile /dev/null)")
      if [[ -n $qxcmd2 ]]; then
        q2a=$(min "$q2a" "$(timed "$qxcmd2" "$work/bench.qxp5")")
        q2o=$(min "$q2o" "$(timed "$qxcmd2" "$work/one.qxp5")")
      fi
    done
    n=$((count - lists))
    row() {  # tool whole one
      local per_act=$(((${2} - ${3}) / n))
      local a_act=$(((aa - ao) / n))
      printf '%-8s %-8s %-7s %10s %10s %12s %12s %8s %8s\n' "$count" "$shape" "$1" "$(ms "$2")" "$(ms "$3")" \
        "$(us "$per_act")" "${4:-}" "$(ratio "$aa" "$2")" "$(ratio "$a_act" "$per_act")"
    }
    row qxcmd "$qa" "$qo" "$lines"
    [[ -n $qxcmd2 ]] && row qxcmd2 "$q2a" "$q2o"
    row ant "$aa" "$ao"
  done
done
echo "x whole: Ant's whole run / this tool's; x/act: Ant's cost per action / this tool's."
