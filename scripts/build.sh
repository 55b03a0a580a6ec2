#!/usr/bin/env bash
# Configures and builds into a build directory.
#   scripts/build.sh [--sanitize] [BUILD_DIR]
# --sanitize builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (default directory build-sanitize); otherwise the default is build.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi

# The tests are asked for, not left to what configure finds, so that a
# missing dependency fails the build rather than dropping the tests.
args=(-G Ninja -DKVTIFF_WERROR=ON -DKVTIFF_TESTS=ON)
if [ $sanitize = 1 ]; then
  dir=${1:-build-sanitize}
  args+=(-DKVTIFF_SANITIZE=ON -DKVTIFF_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
else
  dir=${1:-build}
  args+=(-DKVTIFF_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir"
