#!/usr/bin/env bash
# The whole console path side by side: qxcmd running a generated project of trivial actions (each
# sets a variable from a text with a reference and logs a line; its log title holds a reference
# too) against Apache Ant running a build file of as many <echo> tasks writing to a log: Debian's
# "ant" (benchmark only; where it is not installed, as in CI, qxcmd's rows are given alone).
#
# Every size runs in two shapes: flat (one action list / target) and chained (ten lists / targets
# of a tenth each, each depending on the one before). Each tool also runs the same shape with one
# action per list: that is its start-up (for Ant, the JVM and Ant itself; for qxcmd, the process,
# InitCore, loading and the run log). The rest of the whole run, divided by the other actions, is
# the cost per action once both are up. Every figure is given as the best and the median of $runs
# runs; the tools are run alternately, so a busy machine moves them alike.
#
# The run log archive: by default every qxcmd run starts from a new one (removed between runs).
# With --keep-archive each qxcmd binary keeps its own archive from run to run, as a user's
# project does (one run more, not timed, fills it first); it then holds up to the log options'
# history count of runs.
# Usage: bash bench/qxcmd_vs_ant.sh [--keep-archive] [qxcmd binary] [counts (comma-separated)] [runs]
#                                   [second qxcmd]
# With a second qxcmd binary the two builds are timed side by side as well (before / after).
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [[ ${1:-} == --keep-archive ]]; then
  keep=1
  shift
fi
qxcmd=$(realpath "${1:-build/src/qxcmd}")
counts=${2:-100,1000,10000}
runs=${3:-5}
qxcmd2=${4:-}
[[ -n $qxcmd2 ]] && qxcmd2=$(realpath "$qxcmd2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
have_ant=1
command -v ant >/dev/null || { have_ant=0; echo "ant is not installed: qxcmd's rows alone"; }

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
# Runs "$@" once and prints the wall time in ns; a run that fails stops the script. Without
# --keep-archive the run logs are removed first, so every run starts from a new archive.
timed() {
  ((keep)) || rm -f "$work"/*/*.log5
  local t0 t1
  t0=$(now)
  "$@" > "$work/out.txt" 2>&1 || { echo "failed: $*" >&2; tail -20 "$work/out.txt" >&2; exit 1; }
  t1=$(now)
  echo $((t1 - t0))
}
# The best and the median of the numbers given.
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
median() {
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  local n=${#sorted[@]}
  if ((n % 2)); then echo "${sorted[n / 2]}"; else echo $(((sorted[n / 2 - 1] + sorted[n / 2]) / 2)); fi
}
ms() { echo "scale=1; $1 / 1000000" | bc -l; }
us() { echo "scale=1; $1 / 1000" | bc -l; }
ratio() { if (($1 > 0 && $2 > 0)); then echo "scale=1; $1 / $2" | bc -l; else echo n/a; fi; }

printf '%-8s %-8s %-7s %9s %9s %9s %9s %11s %7s %7s %7s %7s %7s\n' actions shape tool "best ms" "med ms" \
  "start ms" "st med" "per act us" lines "x best" "x med" "x/act" "x/a med"
IFS=, read -r -a sizes <<< "$counts"
for count in "${sizes[@]}"; do
  for shape in flat chained; do
    lists=1
    [[ $shape == chained ]] && lists=10
    per=$((count / lists))
    # Each qxcmd binary runs its own copy of the projects, so a kept archive is its own.
    for d in q1 q2; do
      rm -rf "${work:?}/$d"
      mkdir -p "$work/$d"
      project "$per" "$lists" > "$work/$d/bench.qxp5"
      project 1 "$lists" > "$work/$d/one.qxp5"
    done
    buildfile "$per" "$lists" > "$work/build.xml"
    buildfile 1 "$lists" > "$work/one.xml"
    if ((keep)); then
      "$qxcmd" "$work/q1/bench.qxp5" > /dev/null 2>&1 || true
      "$qxcmd" "$work/q1/one.qxp5" > /dev/null 2>&1 || true
      if [[ -n $qxcmd2 ]]; then
        "$qxcmd2" "$work/q2/bench.qxp5" > /dev/null 2>&1 || true
        "$qxcmd2" "$work/q2/one.qxp5" > /dev/null 2>&1 || true
      fi
    fi
    qa=() qo=() q2a=() q2o=() aa=() ao=()
    for ((r = 0; r < runs; r++)); do
      qa+=("$(timed "$qxcmd" "$work/q1/bench.qxp5")")
      lines=$(wc -l < "$work/out.txt")
      if ((have_ant)); then aa+=("$(timed ant -q -f "$work/build.xml" -logfile "$work/ant.log")"); fi
      if [[ -n $qxcmd2 ]]; then q2a+=("$(timed "$qxcmd2" "$work/q2/bench.qxp5")"); fi
      qo+=("$(timed "$qxcmd" "$work/q1/one.qxp5")")
      if ((have_ant)); then ao+=("$(timed ant -q -f "$work/one.xml" -logfile /dev/null)"); fi
      if [[ -n $qxcmd2 ]]; then q2o+=("$(timed "$qxcmd2" "$work/q2/one.qxp5")"); fi
    done
    n=$((count - lists))
    ab=0 am=0 a_act=0 a_actm=0
    if ((have_ant)); then
      ab=$(best "${aa[@]}") am=$(median "${aa[@]}")
      a_act=$((($(best "${aa[@]}") - $(best "${ao[@]}")) / n))
      a_actm=$((($(median "${aa[@]}") - $(median "${ao[@]}")) / n))
    fi
    row() {  # tool, then the whole runs' times, "--", the one-action runs' times
      local tool=$1 extra=$2
      shift 2
      local whole=() one=()
      while [[ $1 != -- ]]; do whole+=("$1"); shift; done
      shift
      one=("$@")
      local wb wm ob om
      wb=$(best "${whole[@]}") wm=$(median "${whole[@]}") ob=$(best "${one[@]}") om=$(median "${one[@]}")
      local per_act=$(((wb - ob) / n)) per_actm=$(((wm - om) / n))
      printf '%-8s %-8s %-7s %9s %9s %9s %9s %11s %7s %7s %7s %7s %7s\n' "$count" "$shape" "$tool" "$(ms "$wb")" \
        "$(ms "$wm")" "$(ms "$ob")" "$(ms "$om")" "$(us "$per_act")" "$extra" "$(ratio "$ab" "$wb")" \
        "$(ratio "$am" "$wm")" "$(ratio "$a_act" "$per_act")" "$(ratio "$a_actm" "$per_actm")"
    }
    row qxcmd "$lines" "${qa[@]}" -- "${qo[@]}"
    if [[ -n $qxcmd2 ]]; then row qxcmd2 "" "${q2a[@]}" -- "${q2o[@]}"; fi
    if ((have_ant)); then row ant "" "${aa[@]}" -- "${ao[@]}"; fi
  done
done
echo "best / med: the best and the median whole run; start: the one-action run; per act: (whole - start) /"
echo "(actions - lists), from the best runs; x best, x med: Ant's whole run / this tool's (best to best,"
echo "median to median); x/act, x/a med: Ant's cost per action / this tool's (from the best, the medians)."
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)$( ((keep)) && echo '; archives kept between runs')"
