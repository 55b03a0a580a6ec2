#!/usr/bin/env bash
# The Windows build, tested under Wine: KV-TIFF.DLL and RODAZUDA.DLL
# cross-built with mingw-w64, their exports and imports checked with
# objdump, and the Windows tests run through Wine in a prefix of their own.
#   scripts/windows-test.sh [BUILD_DIR]   (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-windows}
scripts/setup.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
  wine wine64 googletest

# Wine without a display, its first-run dialogs or its messages.
mkdir -p "$dir/wine-prefix"
WINEPREFIX="$(cd "$dir/wine-prefix" && pwd)"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=

cmake -S . -B "$dir" -G Ninja -DKVTIFF_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$dir"

# The plug-in exports exactly the entry points of plugin/kvtiff.def, by
# name and ordinal; imports the host's services from RODAZUDA.DLL by
# ordinal; and takes its Windows calls from kernel32 and user32.
objdump=x86_64-w64-mingw32-objdump
"$objdump" -p "$dir/KV-TIFF.DLL" >"$dir/KV-TIFF.objdump"
want=$(sed -n 's/^[ \t]\+\([A-Z_]\+\)[ \t]\+@\([0-9]\+\).*/\2 \1/p' plugin/kvtiff.def | sort -n)
have=$(sed -n '/^Export Address Table/,/^$/d; /\[Ordinal\/Name Pointer\] Table/,/^$/p' \
  "$dir/KV-TIFF.objdump" | sed -n 's/^[ \t]*\[ *\([0-9]\+\)\] \(.*\)$/\1 \2/p' |
  awk '{ print $1 + 1, $2 }' | sort -n)
if [ "$want" != "$have" ]; then
  echo "windows-test: KV-TIFF.DLL exports"; echo "$have"; echo "where kvtiff.def has"; echo "$want"
  exit 1
fi
for call in GlobalAlloc GlobalLock GlobalUnlock GlobalFree OpenFile lstrlen lstrcpy SetRect; do
  grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$call\$" "$dir/KV-TIFF.objdump" || {
    echo "windows-test: KV-TIFF.DLL does not import $call"; exit 1; }
done
ordinals=$(sed -n '/DLL Name: RODAZUDA.DLL/,/^$/p' "$dir/KV-TIFF.objdump" | grep -c '<none>' || true)
services=$(grep -c 'SERVICE(Host' host/service_list.h)
if [ "$ordinals" != "$services" ]; then
  echo "windows-test: KV-TIFF.DLL imports $ordinals services by ordinal, not $services"
  exit 1
fi
echo "windows-test: KV-TIFF.DLL exports and imports as kvtiff.def says"

ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
