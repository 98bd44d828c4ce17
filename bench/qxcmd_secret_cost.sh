#!/usr/bin/env bash
# What masking the run's secrets costs per action: qxcmd runs a flat project of Set Variable
# actions (each sets a variable from a text with a reference and logs a line) under callgrind,
# once without a password and once with a password variable defined (so every shown text is
# scanned for it, though none holds it), and once with a password whose escaped, percent-encoded
# and case-mapped forms are many (22 once letter case is folded, each looked for). A one-action
# run of each is the start-up; the rest of the 2,000-action run divided by 1,999 is the cost per
# action (instructions: all threads, and the thread that runs the list alone, whose count does
# not move with the other threads' waits).
# Usage: bash bench/qxcmd_secret_cost.sh [qxcmd binary] [second qxcmd binary (before / after)]
# Needs valgrind (benchmark only).
set -euo pipefail
cd "$(dirname "$0")/.."
# The runner itself (build/src/qxcmd is the launcher that only starts it; callgrind would stop there).
binaries=("$(realpath "${1:-build/src/qxcmd-run}")")
[[ -n ${2:-} ]] && binaries+=("$(realpath "$2")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

project() {  # $1 = actions, $2 = "secret" or "forms": a password variable is defined (never read by an action)
  local i
  printf 'project\r\nbegin\r\n  name = Bench\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n'
  printf '      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E01}\r\n'
  printf '      trootaction\r\n      begin\r\n'
  for ((i = 1; i <= $1; i++)); do
    printf '        action.variable.set\r\n        begin\r\n'
    printf '          newvalue = "step %d of %%PROJ%%"\r\n          variablename = MSG\r\n        end\r\n' "$i"
  done
  printf '      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n'
  printf '    variable\r\n    begin\r\n      name = MSG\r\n    end\r\n'
  [[ ${2:-} == secret ]] &&
    printf '    variable\r\n    begin\r\n      name = PW\r\n      defaultvalue = "Wq4jZx8Nv"\r\n      variabletype = btPassword\r\n    end\r\n'
  # Backslash, quote, space, "!", "/", "ß" and "é": every escaping writes it another way.
  [[ ${2:-} == forms ]] &&
    printf '    variable\r\n    begin\r\n      name = PW\r\n      defaultvalue = "W\\\\q4\\"j Z\xc3\x9fx8!/\xc3\xa9Nv"\r\n      variabletype = btPassword\r\n    end\r\n'
  printf '    variable\r\n    begin\r\n      name = PROJ\r\n      defaultvalue = Bench\r\n    end\r\n  end\r\nend'
}

for shape in plain secret forms; do
  project 1 "$shape" >"$work/${shape}1.qxp5"
  project 2000 "$shape" >"$work/${shape}2000.qxp5"
done

# Instructions of the whole process and of the thread that runs the list (the processing
# thread's body, inclusive), as "all running".
instructions() {  # $1 = qxcmd, $2 = project name
  rm -f "$work/$2.log5" "$work"/cg.*
  # One file per process: the runner forks a small keeper, whose file must not replace the
  # runner's. The runner's is the one that holds the run's thread.
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" "$1" "$2.qxp5" >/dev/null 2>&1)
  local all running out
  out=$(grep -l StartProcessing "$work"/cg.* | head -1)
  all=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
  running=$(callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
    awk '/StartProcessing/ && /_M_run/ {gsub(",", "", $1); print $1; exit}')
  echo "$all ${running:-0}"
}

printf '%-40s %-7s %14s %18s\n' binary shape "per action" "running thread"
for bin in "${binaries[@]}"; do
  for shape in plain secret forms; do
    read -r oneAll oneRun <<<"$(instructions "$bin" "${shape}1")"
    read -r manyAll manyRun <<<"$(instructions "$bin" "${shape}2000")"
    printf '%-40s %-7s %14d %18d\n' "$bin" "$shape" $(((manyAll - oneAll) / 1999)) $(((manyRun - oneRun) / 1999))
  done
done
