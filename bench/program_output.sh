#!/usr/bin/env bash
# What a program's output costs qxcmd when a program-running package action captures it: peak
# memory (maximum resident set) and wall time, against peers that handle the same bytes.
#
#   bash bench/program_output.sh QXCMD [MB] [BEFORE_LIBDIR] [LONG_MB]
#
# The program is `cat` of a file of MB megabytes (200 by default) in 100-byte lines. qxcmd runs it
# through a JavaScript package action in three ways: no OnStdOut event (nothing reads the
# output), an OnStdOut that reads the whole output in Data once the program has ended, and live
# capture (OnStdOut once per line); and through a Python one whose OnStdOut reads the whole
# output. The peers: `cat FILE > /dev/null` (the program alone) and
# `bash -c 'x=$(cat FILE)'` (a shell that keeps the output). qxcmd's own floor is a run of the
# same action on an empty file; "added" is the peak over that floor, given beside the output's
# size.
#
# Then the line splitter: MB / 5 megabytes (at most 30, under the 32 MB a line may hold) written
# as one line and as 100-byte lines, no OnStdOut, wall time (the splitter's work grows with the
# output, not with the square of a line's length). Last, one line of LONG_MB megabytes (100 by
# default), past that limit, read by nothing and with live capture: peak and time until the
# action has failed (a build that holds a line whole holds it several times over).
#
# BEFORE_LIBDIR: a folder holding another build's qxcmd, qxcmd-run and libtaskelo.so*; its rows
# ("before") are measured the same way (run with LD_LIBRARY_PATH set to that folder).
set -euo pipefail

qxcmd=$(readlink -f "${1:?usage: program_output.sh QXCMD [MB] [BEFORE_LIBDIR]}")
mb=${2:-200}
before=${3:+$(readlink -f "$3")}
long_mb=${4:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/packages"

# action ID NAME BEFOREEXECUTE ONSTDOUT [Python]: a package action running `cat` on the Input
# property, in JavaScript (or in Python).
action() {
  local onstdout="" language=${5:-JavaScript} t=true f=false end=";" sep=" "
  [ "$language" = Python ] && t=True f=False end="" sep=$'\n'
  [ -n "$4" ] && onstdout="<script name=\"OnStdOut\"><scriptcode><![CDATA[$4]]></scriptcode></script>"
  cat <<EOF
  <action name="$2" category="Bench" id="$1" serialize-as="action.bench.$2" type="Script"
          base="Execute Program Action" language="$language">
    <properties><property name="Input" type="string"/></properties>
    <scripts>
      <script name="GetExecutablePath"><scriptcode><![CDATA[return '/bin/cat'$end]]></scriptcode></script>
      <script name="GetStartDir"><scriptcode><![CDATA[return ''$end]]></scriptcode></script>
      <script name="GetEnvironmentBlock"><scriptcode><![CDATA[return $t$end]]></scriptcode></script>
      <script name="GetCommandLine"><scriptcode><![CDATA[CommandLine.Add(Context.Properties.Input)$end${sep}return $t$end]]></scriptcode></script>
      <script name="BeforeExecute"><scriptcode><![CDATA[$3${sep}return $t$end]]></scriptcode></script>
      $onstdout
      <script name="OnInterpretResult"><scriptcode><![CDATA[return iRes == 0$end]]></scriptcode></script>
      <script name="OnSuccess"><scriptcode><![CDATA[return $t$end]]></scriptcode></script>
      <script name="OnFailure"><scriptcode><![CDATA[return $f$end]]></scriptcode></script>
    </scripts>
  </action>
EOF
}
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<zbactionpackage name="Program Output" zbversion="80">'
  action "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E01}" unread "" ""
  action "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E02}" whole "" "Context.SendMessage('bytes: ' + Data.length);"
  action "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E03}" live "LiveCapture = true;" "if (Data.length < 0) Context.SendMessage(Data);"
  action "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E04}" pywhole "" "Context.SendMessage('bytes: ' + str(len(Data)))" Python
  echo '</zbactionpackage>'
} >"$work/packages/output.pkg"

# project KIND ID FILE
project() {
  cat <<EOF
project
begin
  name = Output
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
        action.bench.$1
        begin
          actiontypeid = $2
          as.Input = "$3"
        end
      end
    end
  end
end
EOF
}

# measure LABEL COMMAND...: "seconds peak-MB exit" of one run.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 && code=0 || code=$?
  # The last line: GNU time puts "Command exited with non-zero status N" before it.
  read -r seconds kb < <(tail -n 1 "$work/time")
  if [ "$code" -ne 0 ] && [ "${MAY_FAIL:-0}" != 1 ]; then
    echo "$label: exit $code" >&2
    tail -n 20 "$work/out" >&2
    exit 1
  fi
  printf '%-34s %8.2f s %8.0f MB  exit %s\n' "$label" "$seconds" "$((kb / 1024))" "$code"
  echo "$((kb / 1024))" >"$work/last"
}

awk -v n=$((mb * 1024 * 1024 / 100)) 'BEGIN { s = sprintf("%099d", 0); for (i = 0; i < n; i++) print s }' >"$work/lines.txt"
: >"$work/empty.txt"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) processors)  output: $(($(stat -c %s "$work/lines.txt") / 1048576)) MB in 100-byte lines"

measure "peer: cat > /dev/null" bash -c "cat '$work/lines.txt' > /dev/null"
measure "peer: bash x=\$(cat)" bash -c "x=\$(cat '$work/lines.txt'); echo \${#x}"
runs=("unread {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E01}" "whole {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E02}"
  "live {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E03}" "pywhole {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E04}")
for build in qxcmd ${before:+before}; do
  if [ "$build" = qxcmd ]; then exe=$qxcmd env=(); else exe=$before/qxcmd env=(env "LD_LIBRARY_PATH=$before"); fi
  project unread "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E01}" "$work/empty.txt" >"$work/floor.qxp5"
  measure "$build: floor (empty output)" "${env[@]}" "$exe" "$work/floor.qxp5" "--packages:$work/packages"
  floor=$(cat "$work/last")
  for run in "${runs[@]}"; do
    read -r kind id <<<"$run"
    project "$kind" "$id" "$work/lines.txt" >"$work/$kind.qxp5"
    measure "$build: $kind" "${env[@]}" "$exe" "$work/$kind.qxp5" "--packages:$work/packages"
    echo "    added over the floor: $(($(cat "$work/last") - floor)) MB; last lines: $(tail -n 3 "$work/out" | tr '\n' '|' | cut -c1-200)"
  done
done

# The line splitter: one long line against the same bytes in 100-byte lines.
line_mb=$((mb / 5))
[ "$line_mb" -gt 30 ] && line_mb=30
head -c $((line_mb * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$work/line.txt"
head -c $((line_mb * 1024 * 1024)) "$work/lines.txt" >"$work/short.txt"
echo "splitter: $line_mb MB as one line and as 100-byte lines, nothing reads them"
for build in qxcmd ${before:+before}; do
  if [ "$build" = qxcmd ]; then exe=$qxcmd env=(); else exe=$before/qxcmd env=(env "LD_LIBRARY_PATH=$before"); fi
  for input in line short; do
    project unread "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E01}" "$work/$input.txt" >"$work/split.qxp5"
    measure "$build: $input" "${env[@]}" "$exe" "$work/split.qxp5" "--packages:$work/packages"
  done
done

# One line past the limit: the action fails; what it costs to get there.
head -c $((long_mb * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$work/long.txt"
echo "one line of $long_mb MB, unread and with live capture (past 32 MB the action fails)"
for build in qxcmd ${before:+before}; do
  if [ "$build" = qxcmd ]; then exe=$qxcmd env=(); else exe=$before/qxcmd env=(env "LD_LIBRARY_PATH=$before"); fi
  project unread "{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E01}" "$work/empty.txt" >"$work/floor.qxp5"
  measure "$build: floor (empty output)" "${env[@]}" "$exe" "$work/floor.qxp5" "--packages:$work/packages"
  floor=$(cat "$work/last")
  for run in "unread {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E01}" "live {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1E03}"; do
    read -r kind id <<<"$run"
    project "$kind" "$id" "$work/long.txt" >"$work/long.qxp5"
    MAY_FAIL=1 measure "$build: long line, $kind" "${env[@]}" "$exe" "$work/long.qxp5" "--packages:$work/packages"
    echo "    added over the floor: $(($(cat "$work/last") - floor)) MB"
  done
done
