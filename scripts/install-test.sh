#!/usr/bin/env bash
# Installs kvtiff into a temporary prefix, moves the prefix, and checks what
# it holds: a project of its own (tests/install/consumer) builds against the
# CMake package and against the pkg-config file and decodes strips through
# the installed headers (<kvtiff/codec/lzw.h>) and libraries, every
# installed header compiles alone, the installed kvtiff command finds its
# installed plug-in module, and a program on the host library
# (kvtiff::host) draws the command's sample clip through it.
#   scripts/install-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

scripts/setup.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kvtiff-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A plain configure: no tests, no benchmarks, only a compiler, CMake and zlib.
cmake -S . -B "$work/build" -G Ninja -DKVTIFF_WERROR=ON -DKVTIFF_TESTS=OFF -DKVTIFF_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" >/dev/null
# Nothing in the installed files may depend on where they were installed.
mv "$work/prefix" "$work/moved"
prefix=$work/moved

echo "install-test: the CMake package"
cmake -S tests/install/consumer -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" || { cat "$work/consumer.log"; exit 1; }
grep -F "kvtiff 1." "$work/consumer.log"
cmake --build "$work/consumer"
"$work/consumer/consumer"

echo "install-test: the pkg-config file"
pc_dir=$(dirname "$(find "$prefix" -name kvtiff.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs kvtiff)
echo "pkg-config --cflags --libs kvtiff: $flags"
include_dir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=includedir kvtiff)
[ "$(realpath "$include_dir")" = "$prefix/include" ] ||
  { echo "install-test: includedir is $include_dir" >&2; exit 1; }
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++20 -Wall -Wextra -Werror tests/install/consumer/consumer.cpp $flags -o "$work/consumer-pc"
"$work/consumer-pc"

echo "install-test: every installed header, included alone by the library's name"
if grep -rn '#include "' "$prefix/include/kvtiff"; then
  echo "install-test: an installed header includes by a path of the tree" >&2
  exit 1
fi
while IFS= read -r header; do
  name=${header#"$prefix/include/"}
  echo "#include <$name>" | c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" \
    -x c++ - || { echo "install-test: <$name> does not compile alone" >&2; exit 1; }
done < <(find "$prefix/include/kvtiff" -name '*.h' | sort)

echo "install-test: the man page and the bash completion"
for path in share/man/man1/kvtiff.1 share/bash-completion/completions/kvtiff; do
  [ -s "$prefix/$path" ] || { echo "install-test: $path missing" >&2; exit 1; }
done

echo "install-test: the installed command"
cd "$work"
tool=$prefix/bin/kvtiff
env -u KVTIFF_PLUGIN "$tool" --version
env -u KVTIFF_PLUGIN "$tool" sample "$work/sample" >/dev/null
mkdir "$work/frames"
env -u KVTIFF_PLUGIN "$tool" export --sequence -o "$work/frames/f%02d.ppm" "$work/sample/CLIP000.TIF"
[ "$(find "$work/frames" -name 'f*.ppm' | wc -l)" = 12 ] || { echo "install-test: frames missing" >&2; exit 1; }

echo "install-test: a program on the host library"
env -u KVTIFF_PLUGIN "$work/consumer/host_consumer" "$work/sample/CLIP%03d.TIF"
cd "$source"
echo "install-test: passed"
