#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake's configure step.
# By default it builds what a user runs and installs ("runtime": the libraries, qxcmd, qxref), so
# a first run waits for the runner only; $TARGETS (space-separated) builds those targets instead,
# TARGETS=all everything (the tests, examples, benchmarks and fuzz targets that are configured).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
launcher=()
# Reuse objects across build folders and worktrees when ccache is on the machine (not required).
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build_dir" -G Ninja -DTASKELO_WERROR="${TASKELO_WERROR:-OFF}" "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${TARGETS:-runtime}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
