#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent and quiet: packages already present are skipped, apt-get update runs once.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libxml2-dev libxslt1-dev nettle-dev
  libsqlite3-dev libzip-dev libcurl4-openssl-dev
  duktape-dev python3-dev
  libmono-2.0-dev mono-mcs
  tzdata locales
  chromium
  libyaml-dev
  libjemalloc-dev
  nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# libmono-2.0-dev with mono-mcs is the smallest Mono set with the runtime library, its headers,
# the core class libraries and the C# compiler (about 19 packages; mono-devel pulls in ~160).
# duktape-dev also ships duktape's amalgamated source (/usr/share/duktape); cmake/Duktape.cmake
# builds it with the execution-timeout check switched on, so nothing else is fetched for it.
