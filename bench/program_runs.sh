#!/usr/bin/env bash
# What a program costs when a program-running package action runs it, against the same loop in
# bash and in make -j1: N runs of /bin/true and of `cc -c` on a small file, for N = 50 and 500
# (or the comma-separated COUNTS).
#
#   bash bench/program_runs.sh QXCMD [ROUNDS] [BEFORE] [COUNTS]
#
# The three peers of one case run in turn (qxcmd, bash, make, qxcmd, ...) ROUNDS times (5 by
# default); each row gives the min and the median of the wall time and of the processor time
# (user + system, the programs included) over the rounds, the ratio of qxcmd's medians to each
# peer's, and qxcmd's own processor time per program: (qxcmd - bash) / N. With BEFORE (the qxcmd
# of another build) that one runs in turn too, and its rows ("before") are given against the
# same peers. The load average is printed first: the machine may be shared.
#
# The package action is written as docs/action-packages.md advises (events that only answer,
# the program named without a folder, output collected and logged by a common-script function);
# qxcmd writes its run log as usual.
set -euo pipefail

qxcmd=$(readlink -f "${1:?usage: program_runs.sh QXCMD [ROUNDS] [BEFORE] [COUNTS]}")
rounds=${2:-5}
before=${3:+$(readlink -f "$3")}
IFS=, read -r -a counts <<<"${4:-50,500}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/packages"

cat >"$work/packages/run.pkg" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name="Program Runs" zbversion="80">
  <CommonScript>
    <Script Language="javascript"><![CDATA[function logLines(context, text) {
  var lines = String(text).split(/\r?\n/);
  for (var i = 0; i < lines.length; i++) if (lines[i] != '') context.SendMessage(lines[i]);
}]]></Script>
  </CommonScript>
  <action name="Run Program" category="Bench" id="{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1D10}"
          serialize-as="action.bench.run" type="Script" base="Execute Program Action" language="JavaScript">
    <properties>
      <property name="Program" type="string"/>
      <property name="Arguments" type="string"/>
    </properties>
    <scripts>
      <script name="GetExecutablePath"><scriptcode><![CDATA[return Context.ExpandExpression(Context.Properties.Program);]]></scriptcode></script>
      <script name="GetStartDir"><scriptcode><![CDATA[return '';]]></scriptcode></script>
      <script name="GetEnvironmentBlock"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="GetCommandLine"><scriptcode><![CDATA[var a = String(Context.ExpandExpression(Context.Properties.Arguments)).split(' ');
for (var i = 0; i < a.length; i++) if (a[i] != '') CommandLine.Add(a[i]);
return true;]]></scriptcode></script>
      <script name="BeforeExecute"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="OnStdOut"><scriptcode><![CDATA[logLines(Context, Data);]]></scriptcode></script>
      <script name="OnInterpretResult"><scriptcode><![CDATA[return iRes == 0;]]></scriptcode></script>
      <script name="OnSuccess"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="OnFailure"><scriptcode><![CDATA[return false;]]></scriptcode></script>
    </scripts>
  </action>
</zbactionpackage>
EOF
echo 'int add_one(int x) { return x + 1; }' >"$work/small.c"

# project N PROGRAM ARGUMENTS: a For loop running the action N times.
project() {
  cat <<EOF
project
begin
  name = Runs
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
        action.forloop
        begin
          fromvalue = 1
          tovalue = $1
          zbvariable = Index
          action.bench.run
          begin
            actiontypeid = {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1D10}
            as.Program = "$2"
            as.Arguments = "$3"
          end
        end
      end
    end
  end
  variables
  begin
    name = Project
    variable
    begin
      name = Index
      variablescope = vtProject
    end
  end
end
EOF
}

# makefile N COMMAND: N phony targets that each run COMMAND (one at a time under -j1).
makefile() {
  local targets=""
  for i in $(seq "$1"); do targets+=" t$i"; done
  printf 'all:%s\n.PHONY: all%s\n' "$targets" "$targets"
  for i in $(seq "$1"); do printf 't%s:\n\t@%s\n' "$i" "$2"; done
}

# timed LABEL COMMAND...: runs the command once; appends "wall cpu" to $work/LABEL.
timed() {
  local label=$1
  shift
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>"$work/time"
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/time" >>"$work/$label"
}

# stats FILE COLUMN: "min median" of a column.
stats() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f", v[1], m }'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) processors)  rounds: $rounds"
printf '%-16s %-6s %-17s %-17s %-13s %-13s %s\n' case peer "wall min/median" "cpu min/median" "wall ratio" "cpu ratio" "own cpu/program"
for program in true cc; do
  for n in "${counts[@]}"; do
    if [ "$program" = true ]; then
      exe=/bin/true args="" cmd=/bin/true
    else
      exe=cc args="-c $work/small.c -o $work/small.o" cmd="cc -c $work/small.c -o $work/small.o"
    fi
    project "$n" "$exe" "$args" >"$work/runs.qxp5"
    makefile "$n" "$cmd" >"$work/Makefile"
    rm -f "$work/qxcmd" "$work/before" "$work/bash" "$work/make"
    for _ in $(seq "$rounds"); do
      timed qxcmd "$qxcmd" "$work/runs.qxp5" "--packages:$work/packages"
      [ -n "$before" ] && timed before "$before" "$work/runs.qxp5" "--packages:$work/packages"
      timed bash bash -c "for i in \$(seq $n); do $cmd; done"
      timed make make -j1 -s -f "$work/Makefile" -C "$work"
    done
    label="$program x$n"
    for ours in qxcmd ${before:+before}; do
      read -r qw_min qw_med <<<"$(stats "$work/$ours" 1)"
      read -r qc_min qc_med <<<"$(stats "$work/$ours" 2)"
      for peer in "$ours" bash make; do
        read -r w_min w_med <<<"$(stats "$work/$peer" 1)"
        read -r c_min c_med <<<"$(stats "$work/$peer" 2)"
        if [ "$peer" = "$ours" ]; then
          printf '%-16s %-6s %-17s %-17s\n' "$label" "$peer" "$w_min/$w_med" "$c_min/$c_med"
        else
          own=""
          [ "$peer" = bash ] && own=$(awk -v q="$qc_med" -v b="$c_med" -v n="$n" 'BEGIN { printf "%.2f ms", (q - b) * 1000 / n }')
          printf '%-16s %-6s %-17s %-17s %-13s %-13s %s\n' "$label" "$peer" "$w_min/$w_med" "$c_min/$c_med" \
            "$(awk -v a="$qw_med" -v b="$w_med" 'BEGIN { printf "%.2fx", a / b }')" \
            "$(awk -v a="$qc_med" -v b="$c_med" 'BEGIN { printf "%.2fx", a / b }')" "$own"
        fi
      done
    done
  done
done
