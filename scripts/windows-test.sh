#!/usr/bin/env bash
# The Windows builds, tested under Wine: KV-TIFF.DLL and RODAZUDA.DLL
# cross-built with mingw-w64, their exports and imports checked with
# objdump, the Windows tests run through Wine in a prefix of their own, the
# package made and tried, and kvtiff.exe run against the Linux build.
#   scripts/windows-test.sh                      64-bit, then 32-bit Windows
#   scripts/windows-test.sh x86_64|i686 [BUILD_DIR]
# (default build folders build-windows and build-windows-i686).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  "$0" x86_64
  "$0" i686
  exit 0
fi
proc=$1
case $proc in
  x86_64)
    dir=${2:-build-windows}
    packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine64)
    ;;
  i686)
    dir=${2:-build-windows-i686}
    packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev wine32:i386)
    # 32-bit Wine comes from Debian's i386 architecture.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      sudo=()
      [ "$(id -u)" -ne 0 ] && sudo=(sudo)
      "${sudo[@]}" dpkg --add-architecture i386
    fi
    ;;
  *)
    echo "usage: scripts/windows-test.sh [x86_64|i686 [BUILD_DIR]]" >&2
    exit 2
    ;;
esac
scripts/setup.sh "${packages[@]}" wine libz-mingw-w64-dev googletest

# Wine without a display, its first-run dialogs or its messages.
mkdir -p "$dir/wine-prefix"
WINEPREFIX="$(cd "$dir/wine-prefix" && pwd)"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
# A new prefix is made by the first program that runs in it; programs that
# start while it is being made can fail to, so it is made before any other
# runs.
init_prefix() {
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
}
init_prefix

cmake -S . -B "$dir" -G Ninja -DKVTIFF_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$proc.cmake" >/dev/null
cmake --build "$dir"

# The plug-in exports exactly the entry points of plugin/kvtiff.def, by
# name and ordinal; imports the host's services from RODAZUDA.DLL by
# ordinal; and takes its Windows calls from kernel32 and user32.
objdump=$proc-w64-mingw32-objdump
"$objdump" -p "$dir/KV-TIFF.DLL" >"$dir/KV-TIFF.objdump"
want=$(sed -n 's/^[ \t]\+\([A-Z_]\+\)[ \t]\+@\([0-9]\+\).*/\2 \1/p' plugin/kvtiff.def | sort -n)
have=$(sed -n '/^Export Address Table/,/^$/d; /\[Ordinal\/Name Pointer\] Table/,/^$/p' \
  "$dir/KV-TIFF.objdump" | sed -n 's/^[ \t]*\[ *\([0-9]\+\)\] \(.*\)$/\1 \2/p' |
  awk '{ print $1 + 1, $2 }' | sort -n)
if [ "$want" != "$have" ]; then
  echo "windows-test ($proc): KV-TIFF.DLL exports"; echo "$have"; echo "where kvtiff.def has"; echo "$want"
  exit 1
fi
for call in GlobalAlloc GlobalLock GlobalUnlock GlobalFree OpenFile lstrlen lstrcpy SetRect; do
  grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$call\$" "$dir/KV-TIFF.objdump" || {
    echo "windows-test ($proc): KV-TIFF.DLL does not import $call"; exit 1; }
done
ordinals=$(sed -n '/DLL Name: RODAZUDA.DLL/,/^$/p' "$dir/KV-TIFF.objdump" | grep -c '<none>' || true)
services=$(grep -c 'SERVICE(Host' host/service_list.h)
if [ "$ordinals" != "$services" ]; then
  echo "windows-test ($proc): KV-TIFF.DLL imports $ordinals services by ordinal, not $services"
  exit 1
fi
echo "windows-test ($proc): KV-TIFF.DLL exports and imports as kvtiff.def says"

ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"

# The package: kvtiff.exe and the two modules, which run from it with
# nothing else in a new Wine prefix.
(cd "$dir" && cpack -G ZIP >/dev/null)
package=$(ls "$(cd "$dir" && pwd)"/package/kvtiff-*-windows-"$proc".zip)
unpacked="$(cd "$dir" && pwd)/unpacked"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && python3 -m zipfile -e "$package" .)
for f in KV-TIFF.DLL RODAZUDA.DLL README.md; do
  [ -f "$unpacked"/kvtiff-*/"$f" ] || { echo "windows-test ($proc): the package lacks $f"; exit 1; }
done
echo "windows-test ($proc): $(basename "$package"): $(cd "$unpacked"/kvtiff-* && ls | tr '\n' ' ')"

# The differential run: the sample clip and every import seed, read,
# described, drawn and exported by kvtiff.exe under Wine and by the Linux
# build, must give the same bytes (the text of info but for Windows' CRLF).
if [ ! -f "$dir/kvtiff.exe" ]; then
  echo "windows-test ($proc): kvtiff.exe was not built (see the configure message): no differential run"
  exit 0
fi
[ -x build/kvtiff ] || scripts/build.sh build >/dev/null
linux="$PWD/build/kvtiff"
seeds="$PWD/build/fuzz/seeds/fuzz_import"
work="$(cd "$dir" && pwd)/differential"
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# kvtiff.exe from the package, in a prefix of its own that nothing else
# ran in: a DLL missing from the package stops it at once.
exe=$(ls "$unpacked"/kvtiff-*/kvtiff.exe)
WINEPREFIX="$work/clean-prefix"
mkdir -p "$WINEPREFIX"
init_prefix
wine "$exe" --version >/dev/null || { echo "windows-test ($proc): the packaged kvtiff.exe does not start"; exit 1; }

"$linux" sample "$work/linux/sample" >/dev/null
wine "$exe" sample "$(windows_path "$work/windows/sample")" >/dev/null
cmp -s <(cd "$work/linux/sample" && sha256sum ./*) <(cd "$work/windows/sample" && sha256sum ./*) || {
  echo "windows-test ($proc): kvtiff sample wrote other files on Windows"; exit 1; }

# One fixture: its info, and its first frame drawn, in each picture format;
# the exit status of each. The file is named as it stands in the current
# folder, so that the messages name it alike on both sides. The Linux build
# reads with the plug-in alone (--convert never), as the Windows build,
# which has no libtiff, always does.
run_one() {
  local side=$1 file=$2 name out
  name=$(basename "$file")
  out="$work/$side/$name"
  cd "$(dirname "$file")"
  if [ "$side" = linux ]; then
    "$linux" info --convert never --json "$name" >"$out.json" 2>/dev/null
    echo "info $?" >"$out.status"
    for format in ppm png; do
      "$linux" render --convert never -o "$out.$format" "$name" >/dev/null 2>&1
      echo "$format $?" >>"$out.status"
    done
  else
    wine "$exe" info --json "$name" 2>/dev/null | tr -d '\r' >"$out.json"
    echo "info ${PIPESTATUS[0]}" >"$out.status"
    for format in ppm png; do
      wine "$exe" render -o "$(windows_path "$out.$format")" "$name" >/dev/null 2>&1
      echo "$format $?" >>"$out.status"
    done
  fi
}
export -f run_one windows_path
export linux exe work
fixtures=("$work/linux/sample"/CLIP0*.TIF)
[ -d "$seeds" ] && fixtures+=("$seeds"/*)
for side in linux windows; do
  printf '%s\n' "${fixtures[@]}" | xargs -P "$(nproc)" -I{} bash -c "run_one $side {}"
done
if ! diff -r "$work/linux" "$work/windows" --exclude=sample >"$work/differences.txt"; then
  echo "windows-test ($proc): kvtiff.exe and the Linux build differ on:"
  head -40 "$work/differences.txt"
  exit 1
fi
echo "windows-test ($proc): ${#fixtures[@]} fixtures described and drawn alike on Windows and Linux"

# A sequence exported as a stream on standard output, piped into Linux's
# ffmpeg: binary mode, no CR inserted, every frame read.
"$linux" export --sequence -o - "$work/linux/sample/CLIP000.TIF" >"$work/linux.y4m" 2>/dev/null
wine "$exe" export --sequence -o - "$(windows_path "$work/linux/sample/CLIP000.TIF")" \
  2>/dev/null >"$work/windows.y4m"
cmp "$work/linux.y4m" "$work/windows.y4m"
frames=$(wine "$exe" export --sequence -o - "$(windows_path "$work/linux/sample/CLIP000.TIF")" \
  2>/dev/null | ffmpeg -v error -f yuv4mpegpipe -i - -f framemd5 - | grep -vc '^#')
if [ "$frames" != 12 ]; then
  echo "windows-test ($proc): ffmpeg read $frames frames of the Windows stream, not 12"
  exit 1
fi
echo "windows-test ($proc): the exported stream is byte for byte Linux's, and ffmpeg reads its 12 frames"
