#!/usr/bin/env bash
# What passing qxcmd's standard output through its masking relay costs: CPU time (user + system,
# qxcmd's threads and its programs together) and wall time of runs that print a lot, with their
# output in a file, against the same runs of another build (the one before the relay).
#
#   bash bench/qxcmd_console_relay.sh QXCMD [BEFORE_QXCMD] [ROUNDS] [MB] [ACTIONS]
#
# - lines: a flat list of ACTIONS (10,000) Set Variable actions; the runner prints four
#   lines for each, in batches (the relay adds a look at its pipes before each batch's write).
# - child: a Python BeforeAction runs `cat` on a file of MB (100) megabytes in 100-byte lines with
#   subprocess, whose output goes straight to standard output (through the relay: read, looked
#   over for passwords, written); "child+pw" the same with a password variable defined, so every
#   byte is decoded and looked over for it. The floor: `cat FILE > out` alone.
# The runs alternate between the builds, ROUNDS (5) times; the medians are given.
set -euo pipefail

qxcmd=$(readlink -f "${1:?usage: qxcmd_console_relay.sh QXCMD [BEFORE_QXCMD] [ROUNDS] [MB] [ACTIONS]}")
before=${2:+$(readlink -f "$2")}
rounds=${3:-5}
mb=${4:-100}
actions=${5:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# project ACTIONS SCRIPT PASSWORD: ACTIONS Set Variable actions, the first with the Python
# BeforeAction SCRIPT (none when empty); PASSWORD "pw" defines a password variable.
project() {
  local i
  printf 'project\r\nbegin\r\n  name = Bench\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n'
  printf '      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E01}\r\n'
  printf '      trootaction\r\n      begin\r\n'
  for ((i = 1; i <= $1; i++)); do
    printf '        action.variable.set\r\n        begin\r\n'
    printf '          newvalue = "step %d"\r\n          variablename = MSG\r\n' "$i"
    if [[ $i == 1 && -n $2 ]]; then
      printf '          tbuildscript\r\n          begin\r\n            name = BeforeAction\r\n'
      printf '            scriptlanguage = Python\r\n            script >\r\n              beginscript\r\n'
      printf '              %s\r\n              endscript\r\n          end\r\n' "$2"
    fi
    printf '        end\r\n'
  done
  printf '      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n'
  printf '    variable\r\n    begin\r\n      name = MSG\r\n    end\r\n'
  [[ $3 == pw ]] &&
    printf '    variable\r\n    begin\r\n      name = PW\r\n      defaultvalue = "Wq4jZx8Nv"\r\n      variabletype = btPassword\r\n    end\r\n'
  printf '  end\r\nend'
}

# A file of MB megabytes in 100-byte lines.
line=$(printf 'output line %087d' 0)
head -c $((mb * 1000000)) < <(yes "$line") >"$work/big.txt"
project "$actions" "" "" >"$work/lines.qxp5"
script="import subprocess; subprocess.run(['cat', '$work/big.txt'])"
project 1 "$script" "" >"$work/child.qxp5"
project 1 "$script" pw >"$work/childpw.qxp5"

# measure CMD...: "cpu wall" in seconds (children included).
measure() {
  /usr/bin/time -o "$work/time" -f '%U %S %e' "$@" >"$work/out" 2>/dev/null || true
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' "$work/time"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -A cpu wall
builds=(after)
[[ -n $before ]] && builds+=(before)
for ((r = 1; r <= rounds; r++)); do
  read -r c w <<<"$(measure cat "$work/big.txt")"
  cpu[floor]+="$c " wall[floor]+="$w "
  for b in "${builds[@]}"; do
    bin=$qxcmd
    [[ $b == before ]] && bin=$before
    for shape in lines child childpw; do
      rm -f "$work/$shape.log5"
      read -r c w <<<"$(cd "$work" && measure "$bin" "$shape.qxp5")"
      cpu[$b.$shape]+="$c " wall[$b.$shape]+="$w "
    done
  done
done

printf '%-18s %10s %10s\n' run "cpu (s)" "wall (s)"
printf '%-18s %10s %10s\n' "cat alone" "$(tr ' ' '\n' <<<"${cpu[floor]}" | grep . | median)" \
  "$(tr ' ' '\n' <<<"${wall[floor]}" | grep . | median)"
for b in "${builds[@]}"; do
  for shape in lines child childpw; do
    printf '%-18s %10s %10s\n' "$b $shape" "$(tr ' ' '\n' <<<"${cpu[$b.$shape]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${wall[$b.$shape]}" | grep . | median)"
  done
done
