#!/usr/bin/env bash
# What each of qxcmd's allocator options buys: the project of bench/qxcmd_vs_ant.sh (flat, N Set
# Variable actions) run by qxcmd as built and with one option at a time set back to jemalloc's
# default through MALLOC_CONF (which overrides the options qxcmd sets in code), the
# configurations alternated, each run from a new run log archive. Prints the median wall time,
# user and system time and minor page faults of each (GNU time), and the median's ratio to the
# build's own settings.
# Usage: bash bench/qxcmd_settings.sh [qxcmd binary] [actions (10000)] [rounds (15)] [glibc qxcmd]
# The last argument, a qxcmd linked without jemalloc, is timed beside them when given.
set -euo pipefail
cd "$(dirname "$0")/.."
qxcmd=$(realpath "${1:-build/src/qxcmd}")
count=${2:-10000}
rounds=${3:-15}
glibc=${4:-}
[[ -n $glibc ]] && glibc=$(realpath "$glibc")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
eval "$(sed -n '/^project() {/,/^}/p' bench/qxcmd_vs_ant.sh)"
project "$count" 1 > "$work/p.qxp5"

names=(as-built thp:default narenas:default tcache:default)
# jemalloc's defaults: four arenas per processor, 200 cached blocks of a small size.
confs=("" "thp:default" "narenas:$((4 * $(nproc)))" "tcache_nslots_small_max:200")
if [[ -n $glibc ]]; then names+=(glibc); confs+=(glibc); fi
for ((r = 0; r < rounds; r++)); do
  for i in "${!names[@]}"; do
    rm -f "$work"/*.log5
    bin=$qxcmd conf=${confs[i]}
    [[ $conf == glibc ]] && bin=$glibc conf=""
    t0=$(date +%s%N)
    MALLOC_CONF=$conf /usr/bin/time -o "$work/time" -f '%U %S %R' "$bin" "$work/p.qxp5" > "$work/out.txt" 2>&1 ||
      { echo "${names[i]}: qxcmd failed" >&2; tail -n 20 "$work/out.txt" >&2; exit 1; }
    t1=$(date +%s%N)
    echo "$i $(((t1 - t0) / 1000)) $(cat "$work/time")" >> "$work/runs"
  done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-16s %9s %9s %9s %9s %7s\n' setting "wall ms" "user s" "sys s" faults ratio
base=""
for i in "${!names[@]}"; do
  wall=$(awk -v i="$i" '$1 == i { print $2 / 1000 }' "$work/runs" | median)
  user=$(awk -v i="$i" '$1 == i { print $3 }' "$work/runs" | median)
  sys=$(awk -v i="$i" '$1 == i { print $4 }' "$work/runs" | median)
  faults=$(awk -v i="$i" '$1 == i { print $5 }' "$work/runs" | median)
  [[ -z $base ]] && base=$wall
  printf '%-16s %9.1f %9.3f %9.3f %9.0f %7.2f\n' "${names[i]}" "$wall" "$user" "$sys" "$faults" "$(echo "$wall / $base" | bc -l)"
done
echo "$count flat actions, $rounds alternated rounds, medians; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
