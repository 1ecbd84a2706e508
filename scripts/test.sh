#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build, the
# same with sanitizers, the fuzzers for a bounded time, the 64-bit Windows
# build under Wine, and the 32-bit Windows build's headers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/install-deps.sh clang libclang-rt-14-dev
scripts/install-deps.sh pure-ftpd curl procps coreutils
scripts/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils wine64 locales

for preset in linux linux-asan fuzz windows-x64 windows-x86; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$(nproc)"
  ctest --preset "$preset"
done
