#!/usr/bin/env bash
# A C build of a generated tree (FILES sources, default 200, each including one shared header)
# through the build example (examples/build: its package and project, four lanes in an
# asynchronous group with a thread limit, an out-of-date check before each compile and the
# link), against make with the usual pattern rule:
#
#   bash bench/c_build.sh QXCMD [FILES] [ROUNDS] [BEFORE]
#
#   sequential   the example with its group's asynchronous running switched off  vs  make -j1
#   four lanes   the example as it stands (four threads)                         vs  make -j4
#   no-op        both again with nothing changed                                  vs  make
#
# Each round runs the cases of both sides in turn, from an empty output folder for the full
# builds; rows give the min and median wall time and processor time (user + system, compilers
# included) over ROUNDS (3 by default) and the ratio of the medians. With BEFORE (the qxcmd of
# another build) its full builds run in turn as well ("before" rows, against the same make runs).
# The load average is printed first: the machine may be shared.
set -euo pipefail

qxcmd=$(readlink -f "${1:?usage: c_build.sh QXCMD [FILES] [ROUNDS] [BEFORE]}")
files=${2:-200}
rounds=${3:-3}
before=${4:+$(readlink -f "$4")}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -r "$here/examples/build/packages" "$work/packages"
cp "$here/examples/build/build.qxp5" "$work/lanes.qxp5"
# The same project with the group running its lanes one after another.
sed 's/^\( *\)limitthreads = true/\1disableasync = true\n\1limitthreads = true/' "$work/lanes.qxp5" >"$work/sequential.qxp5"
grep -q 'disableasync = true' "$work/sequential.qxp5"

mkdir -p "$work/src"
{
  echo '#ifndef COMMON_H'
  echo '#define COMMON_H'
  echo 'struct item { int id; double weight; const char* name; };'
  for i in $(seq "$files"); do echo "int unit_$i(int x);"; done
  echo '#endif'
} >"$work/src/common.h"
for i in $(seq "$files"); do
  cat >"$work/src/unit_$i.c" <<EOF
#include <stdio.h>
#include <string.h>
#include "common.h"

static struct item table_$i[16];

static double mix_$i(const struct item* a, int n) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += a[k].weight * (k + $i) / (1.0 + strlen(a[k].name ? a[k].name : ""));
  return s;
}

int unit_$i(int x) {
  char buf[64];
  for (int k = 0; k < 16; ++k) {
    table_$i[k].id = k * x;
    table_$i[k].weight = k * 0.5 + x;
    snprintf(buf, sizeof buf, "item-%d-%d", $i, k);
    table_$i[k].name = k % 2 ? "odd" : "even";
  }
  return (int)mix_$i(table_$i, 16) + (int)strlen(buf);
}
EOF
done
{
  echo '#include <stdio.h>'
  echo '#include "common.h"'
  echo 'int main(void) {'
  echo '  long total = 0;'
  for i in $(seq "$files"); do echo "  total += unit_$i($i);"; done
  echo '  printf("%ld\n", total);'
  echo '  return 0;'
  echo '}'
} >"$work/src/main.c"
cat >"$work/Makefile" <<'EOF'
SOURCES := $(wildcard src/*.c)
OBJECTS := $(patsubst src/%.c,out/%.o,$(SOURCES))
out/hello: $(OBJECTS)
	cc $^ -o $@
out/%.o: src/%.c src/common.h | out
	cc -c $< -o $@
out:
	mkdir -p out
EOF

timed() {
  local label=$1
  shift
  local TIMEFORMAT='%3R %3U %3S' status=0
  { time "$@" >"$work/last.log" 2>&1 || status=$?; } 2>"$work/time"
  if [ "$status" -ne 0 ]; then
    echo "failed: $*" >&2
    tail -20 "$work/last.log" >&2
    exit 1
  fi
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/time" >>"$work/$label.times"
}
stats() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f", v[1], m }'
}
run_qxcmd() { timed "$1" "$qxcmd" "$work/$2.qxp5" "--packages:$work/packages"; }
run_before() { timed "$1" "$before" "$work/$2.qxp5" "--packages:$work/packages"; }
run_make() { timed "$1" make -s -C "$work" "$2"; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) processors)  files: $files  rounds: $rounds"
for _ in $(seq "$rounds"); do
  rm -rf "$work/out"; run_qxcmd qxcmd-sequential sequential
  run_qxcmd qxcmd-noop sequential
  rm -rf "$work/out"; run_make make-j1 -j1
  run_make make-noop -j1
  rm -rf "$work/out"; run_qxcmd qxcmd-lanes lanes
  rm -rf "$work/out"; run_make make-j4 -j4
  if [ -n "$before" ]; then
    rm -rf "$work/out"; run_before before-sequential sequential
    run_before before-noop sequential
    rm -rf "$work/out"; run_before before-lanes lanes
  fi
done
test -x "$work/out/hello"

printf '%-12s %-18s %-17s %-17s %s\n' case peer "wall min/median" "cpu min/median" "ratio (wall, cpu)"
row() {
  local label=$1 ours=$2 theirs=$3
  read -r ow_min ow_med <<<"$(stats "$work/$ours.times" 1)"
  read -r oc_min oc_med <<<"$(stats "$work/$ours.times" 2)"
  read -r tw_min tw_med <<<"$(stats "$work/$theirs.times" 1)"
  read -r tc_min tc_med <<<"$(stats "$work/$theirs.times" 2)"
  printf '%-12s %-18s %-17s %-17s\n' "$label" "$ours" "$ow_min/$ow_med" "$oc_min/$oc_med"
  printf '%-12s %-18s %-17s %-17s %s\n' "$label" "$theirs" "$tw_min/$tw_med" "$tc_min/$tc_med" \
    "$(awk -v a="$ow_med" -v b="$tw_med" -v c="$oc_med" -v d="$tc_med" 'BEGIN { printf "%.2fx, %.2fx", a / b, c / d }')"
}
row sequential qxcmd-sequential make-j1
row "four lanes" qxcmd-lanes make-j4
row no-op qxcmd-noop make-noop
if [ -n "$before" ]; then
  row sequential before-sequential make-j1
  row "four lanes" before-lanes make-j4
  row no-op before-noop make-noop
fi
