#!/usr/bin/env bash
# Builds everything (or $TARGETS) and runs every test through CTest. Arguments go to ctest (e.g. -L foundation, -R Regex).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
TARGETS=${TARGETS:-all} bash scripts/build.sh
ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
