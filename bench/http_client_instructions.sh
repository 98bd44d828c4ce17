#!/usr/bin/env bash
# The instructions each side of bench/http_client_bench executes, counted by callgrind in the
# measured loop alone (no set-up, none of the server's threads): the client's own CPU cost
# beside libcurl's, where the wall-clock figures are mostly loopback round trips. User-space
# instructions only; the kernel's share (socket calls) is the same on both sides.
# Usage: bash bench/http_client_instructions.sh [bench binary]   (a Release build with benchmarks)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bench/http_client_bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

count() {  # $1 benchmark, $2 the loop function it runs
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="*$2(*" \
    "$bin" --benchmark_filter="^$1/" --benchmark_min_time=0 2>&1 | sed -n 's/.*Collected : //p'
}

small_libcurl=$(count BM_Libcurl_SmallGets LibcurlSmallGets)
small_same=$(count BM_LibcurlSameRequest_SmallGets LibcurlSmallGets)
small_client=$(count BM_Client_SmallGets ClientSmallGets)
large_libcurl=$(count BM_Libcurl_LargeBody LibcurlLargeBody)
large_sized=$(count BM_LibcurlSized_LargeBody LibcurlLargeBody)
large_client=$(count BM_Client_LargeBody ClientLargeBody)

awk -v a="$small_libcurl" -v b="$small_same" -v c="$small_client" \
    -v d="$large_libcurl" -v e="$large_sized" -v f="$large_client" 'BEGIN {
  printf "2,000 small GETs, instructions per request\n"
  printf "  libcurl, bare loop       %8.0f\n", a / 2000
  printf "  libcurl, same request    %8.0f\n", b / 2000
  printf "  client                   %8.0f   x%.2f bare, x%.2f same request\n", c / 2000, c / a, c / b
  printf "100 MB body, instructions (millions)\n"
  printf "  libcurl, appended        %8.1f\n", d / 1e6
  printf "  libcurl, sized first     %8.1f\n", e / 1e6
  printf "  client                   %8.1f   x%.2f appended, x%.2f sized first\n", f / 1e6, f / d, f / e
}'
