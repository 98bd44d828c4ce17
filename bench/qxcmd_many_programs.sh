#!/usr/bin/env bash
# Ending many programs at once: a parallel group of N program actions (each runs `sleep 600`);
# once all N run, qxcmd is stopped with SIGINT (what Ctrl+C sends) or killed with SIGKILL (then the
# program keeper ends them). Per try: the time from the signal until every program has ended (a
# pidfd of each), and for the stop until qxcmd has ended too. The sides run in turn: QXCMD and,
# with PEER, another build's qxcmd; a side that has not ended every program after LIMIT seconds is
# written as "> LIMIT" (what is left is killed by the driver).
#
#   bash bench/qxcmd_many_programs.sh QXCMD [COUNTS] [TRIES] [PEER] [LIMIT]
#
# Defaults: counts "1000 4096", 3 tries, no peer, a limit of 120 s. Needs Python 3.9 (pidfds).
# The load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
qxcmd=$(realpath "${1:?usage: qxcmd_many_programs.sh QXCMD [COUNTS] [TRIES] [PEER] [LIMIT]}")
counts=${2:-1000 4096}
tries=${3:-3}
peer=${4:+$(realpath "$4")}
limit=${5:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/packages"
cat >"$work/packages/sleeper.pkg" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<zbactionpackage name="Sleepers" zbversion="80">
  <action name="Sleeper" category="Bench" id="{3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1D77}"
          serialize-as="action.bench.sleeper" type="Script" base="Execute Program Action" language="JavaScript">
    <scripts>
      <script name="GetExecutablePath"><scriptcode><![CDATA[return 'sleep';]]></scriptcode></script>
      <script name="GetStartDir"><scriptcode><![CDATA[return '';]]></scriptcode></script>
      <script name="GetEnvironmentBlock"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="GetCommandLine"><scriptcode><![CDATA[CommandLine.Add('600'); return true;]]></scriptcode></script>
      <script name="BeforeExecute"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="OnInterpretResult"><scriptcode><![CDATA[return iRes == 0;]]></scriptcode></script>
      <script name="OnSuccess"><scriptcode><![CDATA[return true;]]></scriptcode></script>
      <script name="OnFailure"><scriptcode><![CDATA[return false;]]></scriptcode></script>
    </scripts>
  </action>
</zbactionpackage>
EOF

cat >"$work/driver.py" <<'EOF'
import os, resource, select, signal, subprocess, sys, time

qxcmd, project, count, kind, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    found += [int(p) for p in f.read().split()]
            except OSError:
                pass
    except OSError:
        pass
    return found

def sleepers(pid):
    result = []
    for p in children(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == "sleep":
                    result.append(p)
        except OSError:
            pass
    return result

run = subprocess.Popen([qxcmd, project, "--packages:packages"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       restore_signals=True)
start = time.monotonic()
programs = []
while len(programs) < count:
    if run.poll() is not None or time.monotonic() - start > 600:
        print(f"qxcmd ended or took too long before {count} programs ran", file=sys.stderr)
        sys.exit(1)
    time.sleep(0.2)
    programs = sleepers(run.pid)
handles = []
for p in programs:
    try:
        handles.append((p, os.pidfd_open(p)))
    except OSError:
        pass
poller = select.poll()
for _, h in handles:
    poller.register(h, select.POLLIN)
signalled = time.monotonic()
os.kill(run.pid, signal.SIGKILL if kind == "kill" else signal.SIGINT)
left = len(handles)
ended = None
while left and time.monotonic() - signalled < limit:
    for fd, _ in poller.poll(100):
        poller.unregister(fd)
        left -= 1
    if ended is None and run.poll() is not None:
        ended = time.monotonic() - signalled
programs_end = time.monotonic() - signalled
try:
    run.wait(timeout=max(0.0, limit - (time.monotonic() - signalled)))
except subprocess.TimeoutExpired:
    run.kill()
    run.wait()
if ended is None:
    ended = time.monotonic() - signalled
for p, h in handles:
    try:
        os.kill(p, signal.SIGKILL)
    except OSError:
        pass
    os.close(h)
programs_text = f"> {limit:.0f}" if left else f"{programs_end:.2f}"
print(f"{programs_text} {ended:.2f}" if kind == "stop" else programs_text)
EOF

project() {  # N
  printf 'project\r\nbegin\r\n  name = Many\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n'
  printf '      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n'
  printf '      trootaction\r\n      begin\r\n        action.group.parallel\r\n        begin\r\n'
  for ((i = 0; i < $1; i++)); do
    printf '          action.bench.sleeper\r\n          begin\r\n'
    printf '            actiontypeid = {3C1D2B7E-6A1F-4C8B-9E2D-5F4A3B2C1D77}\r\n          end\r\n'
  done
  printf '        end\r\n      end\r\n    end\r\n  end\r\nend\r\n'
}

sides=("$qxcmd")
[[ -n $peer ]] && sides+=("$peer")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-5s %-50s %s\n' count kind qxcmd "programs ended after (s) [qxcmd ended after (s)]"
for n in $counts; do
  project "$n" >"$work/many$n.qxp5"
  for ((t = 0; t < tries; t++)); do
    for kind in stop kill; do
      for side in "${sides[@]}"; do
        rm -f "$work/many$n.log5"
        result=$(cd "$work" && python3 driver.py "$side" "many$n.qxp5" "$n" "$kind" "$limit")
        printf '%-6s %-5s %-50s %s\n' "$n" "$kind" "$side" "$result"
      done
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
