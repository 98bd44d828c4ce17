#!/usr/bin/env bash
# Builds and runs every test through CTest. Arguments go to ctest (e.g. -L foundation, -R Regex).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
bash scripts/build.sh
ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
