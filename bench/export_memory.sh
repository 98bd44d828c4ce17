#!/usr/bin/env bash
# Peak memory of a run exporting its log as an HTML page, beside the same run alone (its peer):
# qxcmd runs a generated project of one loop of N-1 iterations over an action that sets a variable
# (each iteration is logged as an action holding the step: about 2N rows in the page), once
# plainly and once with --exporthtml. The two are run alternately; each figure is
# the peak resident set (GNU time's %M) and wall time, min and median of $runs runs. "export MB"
# is what the export adds to the run; "KB/act" the same per action.
# Usage: bash bench/export_memory.sh [--custom] [qxcmd binary] [counts (comma-separated)] [runs] [second qxcmd]
# With a second binary both are measured side by side (before / after).
# --custom: the export goes through the style sheet of one's own that docs/logging.md gives (named
# by the log settings, as a user names it), once as written ("custom": it takes the run in parts)
# and once without its <pg:parts/> ("whole": the whole log at once, as any sheet that does not
# declare the parts), instead of the stock sheet ("html").
set -euo pipefail
cd "$(dirname "$0")/.."
custom=
if [[ ${1:-} == --custom ]]; then
  custom=1
  shift
fi
qxcmd=$(realpath "${1:-build/src/qxcmd}")
counts=${2:-10000,20000,40000}
runs=${3:-3}
qxcmd2=${4:-}
[[ -n $qxcmd2 ]] && qxcmd2=$(realpath "$qxcmd2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

project() {  # $1 = number of actions (the loop and N-1 steps)
  printf 'project\r\nbegin\r\n  name = Bench\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n'
  printf '      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n'
  printf '      trootaction\r\n      begin\r\n        action.forloop\r\n        begin\r\n'
  printf '          description = "Count"\r\n          fromvalue = 1\r\n          tovalue = %d\r\n' "$(($1 - 1))"
  printf '        action.variable.set\r\n        begin\r\n          description = "Step"\r\n'
  printf '          newvalue = "x %%LOOP%%"\r\n          variablename = Trace\r\n        end\r\n'
  printf '        end\r\n      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n'
  printf '    variable\r\n    begin\r\n      name = Trace\r\n    end\r\n'
  printf '    variable\r\n    begin\r\n      name = LOOP\r\n    end\r\n  end\r\nend'
}

# The settings each mode runs with (XDG_CONFIG_HOME): the stock sheet's defaults, or the log
# settings naming a style sheet of one's own.
settings() {  # $1 mode, $2 style sheet or nothing
  mkdir -p "$work/cfg-$1/Taskelo5"
  if [[ -n ${2:-} ]]; then
    printf '[Taskelo\\Logging]\r\nDefaultHTMLExportTemplate=%s\r\n' "$2" > "$work/cfg-$1/Taskelo5/Taskelo5.ini"
  fi
}
modes=(run html)
settings run
settings html
if [[ -n $custom ]]; then
  # The example of docs/logging.md: the fenced block after its marker.
  awk '/<!-- example:custom-page.xsl -->/ {found = 1; next}
       found && /^```/ { if (inside) exit; inside = 1; next }
       inside { print }' docs/logging.md > "$work/custom.xsl"
  grep -q '<pg:parts/>' "$work/custom.xsl" || { echo "no example sheet in docs/logging.md" >&2; exit 1; }
  grep -v '<pg:parts/>' "$work/custom.xsl" > "$work/whole.xsl"
  modes=(run custom whole)
  settings custom "$work/custom.xsl"
  settings whole "$work/whole.xsl"
fi

# Runs qxcmd in the work folder (after removing the run log) with the mode's settings and prints
# "peak-KB wall-ms".
measure() {  # $1 binary, $2 mode
  rm -f "$work"/*.log5 "$work"/page.html
  local t0 t1 kb args=(bench.qxp5)
  [[ $2 != run ]] && args+=(--exporthtml:page.html)
  t0=$(date +%s%N)
  (cd "$work" && XDG_CONFIG_HOME="$work/cfg-$2" /usr/bin/time -f '%M' -o "$work/time.txt" "$1" "${args[@]}" \
    > "$work/out.txt" 2>&1) || { echo "qxcmd failed ($2):" >&2; tail -5 "$work/out.txt" >&2; exit 1; }
  t1=$(date +%s%N)
  if [[ $2 != run ]] && ! grep -q 'Run log exported' "$work/out.txt"; then
    echo "the export failed ($2):" >&2
    tail -5 "$work/out.txt" >&2
    exit 1
  fi
  kb=$(tail -1 "$work/time.txt")
  echo "$kb $(((t1 - t0) / 1000000))"
}
# min and median of the numbers given
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%s %s\n", v[1], v[int((NR+1)/2)]}'; }

echo "load: $(uptime)"
printf '%-7s %-6s %-8s %18s %18s %10s %8s\n' actions build mode "peak MB min/med" "wall ms min/med" "export MB" "KB/act"
IFS=, read -r -a sizes <<< "$counts"
for count in "${sizes[@]}"; do
  project "$count" > "$work/bench.qxp5"
  bins=("$qxcmd")
  [[ -n $qxcmd2 ]] && bins+=("$qxcmd2")
  declare -A kb=() ms=()
  for ((r = 0; r < runs; r++)); do
    for b in "${!bins[@]}"; do
      for mode in "${modes[@]}"; do
        m=$(measure "${bins[$b]}" "$mode")
        read -r k t <<<"$m"
        kb[$b,$mode]+="$k " ms[$b,$mode]+="$t "
      done
    done
  done
  for b in "${!bins[@]}"; do
    # shellcheck disable=SC2086
    read -r rk rkm < <(stats ${kb[$b,run]})
    # shellcheck disable=SC2086
    read -r rt rtm < <(stats ${ms[$b,run]})
    printf '%-7s %-6s %-8s %18s %18s\n' "$count" "#$((b + 1))" run "$((rk / 1024)) / $((rkm / 1024))" "$rt / $rtm"
    for mode in "${modes[@]:1}"; do
      # shellcheck disable=SC2086
      read -r hk hkm < <(stats ${kb[$b,$mode]})
      # shellcheck disable=SC2086
      read -r ht htm < <(stats ${ms[$b,$mode]})
      printf '%-7s %-6s %-8s %18s %18s %10s %8s\n' "$count" "#$((b + 1))" "$mode" "$((hk / 1024)) / $((hkm / 1024))" \
        "$ht / $htm" "$(((hkm - rkm) / 1024))" "$(((hkm - rkm) / count))"
    done
  done
  unset kb ms
done
