#!/usr/bin/env bash
# Installs the build in $BUILD_DIR (default build/) into a temporary prefix and builds the
# out-of-tree host examples/consumer against it twice: through find_package(Taskelo) and through
# pkg-config. Fails when the installed headers, libraries or package files do not suffice.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S examples/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/taskelo_consumer" >/dev/null
pc=$(find "$work/prefix" -name taskelo.pc)
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
libdir=$(pkg-config --variable=libdir taskelo)
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/consumer-pc" examples/consumer/main.cpp \
  $(pkg-config --cflags taskelo) "$libdir/libtaskelo_yaml.a" $(pkg-config --libs taskelo) -Wl,-rpath,"$libdir"
"$work/consumer-pc" >/dev/null
echo "check_install: the installed copy builds a host (find_package and pkg-config)"

# An action package plug-in against the installed copy: the native example registers an action
# type of its own; its host loads it and makes an action of that type.
cmake -S examples/packages/native -B "$work/plugin" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/plugin" >/dev/null
"$work/plugin/load_check" "$work/plugin/native_plugin.so" >/dev/null
echo "check_install: the installed copy builds a plug-in that registers an action type"
