#!/usr/bin/env bash
# A stop (SIGTERM) while the branches of a parallel group run programs in the lists they call: two
# branches call lists (one through a second call), one includes a project that calls a list, one
# calls a list holding a parallel group of its own (a program in a list it calls, one beside it).
# Each program is a shell that starts "sleep 60", writes the sleep's process ID and waits. Per try:
# the time from the signal to qxcmd's end, its exit code, and whether every program and its child
# are gone with none of them having gone on to write its "done" file.
#
#   bash bench/qxcmd_stop_branches.sh [qxcmd] [tries]
#
# Defaults: build/src/qxcmd, 20 tries.
set -euo pipefail
qxcmd=$(realpath "${1:-build/src/qxcmd}")
tries=${2:-20}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/packages"

python3 - "$dir" <<'EOF'
import sys
d = sys.argv[1]
open(d + "/packages/tagged.pkg", "w").write("""<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name="Tagged" zbversion="80"><action name="Tagged" category="Tests" id="{5A000000-0000-0000-0000-0000000000B1}" serialize-as="action.stoptest.tagged" type="Script" base="Execute Program Action" language="JavaScript"><properties><property name="Tag" type="string"/></properties><scripts>
<script name="GetExecutablePath"><scriptcode><![CDATA[return '/bin/sh';]]></scriptcode></script>
<script name="GetStartDir"><scriptcode><![CDATA[return '';]]></scriptcode></script>
<script name="GetEnvironmentBlock"><scriptcode><![CDATA[return true;]]></scriptcode></script>
<script name="GetCommandLine"><scriptcode><![CDATA[var t = Context.Properties.Tag; CommandLine.Add('-c'); CommandLine.Add('sleep 60 & echo $! > ' + t + '.pid; wait; echo done > ' + t + '.done'); return true;]]></scriptcode></script>
<script name="BeforeExecute"><scriptcode><![CDATA[return true;]]></scriptcode></script>
<script name="OnInterpretResult"><scriptcode><![CDATA[return iRes == 0;]]></scriptcode></script>
<script name="OnSuccess"><scriptcode><![CDATA[return true;]]></scriptcode></script>
<script name="OnFailure"><scriptcode><![CDATA[return false;]]></scriptcode></script>
</scripts></action></zbactionpackage>
""")
def program(tag): return "        action.stoptest.tagged\r\n        begin\r\n          actiontypeid = {5A000000-0000-0000-0000-0000000000B1}\r\n          as.Tag = %s/%s\r\n        end\r\n" % (d, tag)
def lid(n): return "{8B1C7E20-4F3A-4C6D-8E9B-%012d}" % n
def call(n): return "        action.target.execute\r\n        begin\r\n          actionlistid = \"%s\"\r\n        end\r\n" % lid(n)
def parallel(c): return "        action.group.parallel\r\n        begin\r\n" + c + "        end\r\n"
def lst(name, n, a): return "    target\r\n    begin\r\n      name = %s\r\n      targetid = %s\r\n      trootaction\r\n      begin\r\n%s      end\r\n    end\r\n" % (name, lid(n), a)
def project(l): return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" + l + "  end\r\nend\r\n"
include = "        action.project.include\r\n        begin\r\n          projectfile = \"%s/inc.qxp5\"\r\n        end\r\n" % d
open(d + "/inc.qxp5", "w", newline="").write(project(lst("Default", 1, call(2)) + lst("Inner", 2, program("inc"))))
open(d + "/branches.qxp5", "w", newline="").write(project(
    lst("Default", 1, parallel(call(2) + call(3) + include + call(5))) + lst("One", 2, program("one")) +
    lst("Two", 3, call(4)) + lst("Three", 4, program("three")) + lst("Four", 5, parallel(call(6) + program("four"))) +
    lst("Five", 6, program("five"))))
EOF

tags=(one three inc four five)
within2=0
for ((t = 1; t <= tries; ++t)); do
  rm -f "$dir"/*.pid "$dir"/*.done "$dir"/branches.log5*
  (cd "$dir" && exec "$qxcmd" branches.qxp5 --packages:packages > "$dir/out.txt" 2>&1) &
  pid=$!
  for ((w = 0; w < 2000; ++w)); do
    n=0
    for tag in "${tags[@]}"; do [[ -s $dir/$tag.pid ]] && n=$((n + 1)); done
    ((n == ${#tags[@]})) && break
    sleep 0.01
  done
  start=$(date +%s.%N)
  # SIGTERM: a background job of a script keeps SIGINT ignored, and qxcmd with it.
  kill -TERM "$pid"
  code=0
  wait "$pid" || code=$?
  took=$(echo "$(date +%s.%N) - $start" | bc)
  sleep 1
  left=0
  for tag in "${tags[@]}"; do
    child=$(cat "$dir/$tag.pid" 2>/dev/null || echo 0)
    # A killed child that nobody has reaped yet (a zombie, state Z) has ended.
    state=$(cut -d' ' -f3 "/proc/$child/stat" 2> /dev/null || echo gone)
    if [[ $child != 0 && $state != gone && $state != Z ]]; then
      left=$((left + 1))
      kill -KILL "$child" 2> /dev/null || true
    fi
    [[ -e $dir/$tag.done ]] && left=$((left + 1))
  done
  (($(echo "$took < 2" | bc))) && ((code == 8 && left == 0)) && within2=$((within2 + 1))
  printf 'try %2d: %6.2f s, exit %d, programs left running or finished: %d\n' "$t" "$took" "$code" "$left"
done
echo "ended within 2 s with exit 8 and every program ended: $within2 of $tries"
