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

# Every process of the run, Wine's included, starts with its address space
# laid out without randomness (setarch -R, which the processes it starts
# inherit). Debian's 64-bit Wine has no preloader to hold the low addresses
# before Linux places the loader's heap, which it puts anywhere in the
# gigabyte after the loader's image (at 0x7d000000): about one start in a
# few thousand the heap lies over 0x7ffe0000, where Wine must map the shared
# user data, and the program ends at once with status 1 ("failed to map the
# shared user data", an error that WINEDEBUG=-all hides). Laid out without
# randomness, the heap starts just past the image.
if [ -z "${KVTIFF_FIXED_LAYOUT:-}" ]; then
  export KVTIFF_FIXED_LAYOUT=1
  if setarch -R true 2>/dev/null; then exec setarch -R "$0" "$@"; fi
  echo "windows-test: setarch -R is refused here: a Wine program may now and then fail to start" >&2
fi

if [ $# -eq 0 ]; then
  "$0" x86_64
  "$0" i686
  exit 0
fi
proc=$1
case $proc in
  x86_64) dir=${2:-build-windows} ;;
  i686) dir=${2:-build-windows-i686} ;;
  *)
    echo "usage: scripts/windows-test.sh [x86_64|i686 [BUILD_DIR]]" >&2
    exit 2
    ;;
esac

# Everything both processors need, whichever is tested, before any Wine
# prefix is made: a prefix made while only 64-bit Wine was there can't run a
# program once 32-bit Wine comes (kernel32.dll can't be loaded). 32-bit Wine
# comes from Debian's i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture i386
fi
scripts/setup.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev \
  wine wine64 wine32:i386 libz-mingw-w64-dev googletest

# Wine without a display, its first-run dialogs or its messages.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=

# Each prefix is made by this script alone, stamped with the Wine build
# that made it, and made anew when Wine's packages have changed since. Its
# server is started once, persistent, with Wine's own processes, before any
# program of ours runs in it, and stopped when the script ends: programs
# started at once (ctest -j, the differential run) otherwise race to start
# a server and those processes of their own, or start just as the last
# server is shutting down, and then fail to start.
wine_build() {
  dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' 'wine*' 'libwine*' 2>/dev/null |
    sort
}
servers=()
stop_servers() {
  local prefix
  for prefix in "${servers[@]}"; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
}
trap stop_servers EXIT
# use_prefix DIR: WINEPREFIX is DIR, made for this Wine, its server running.
use_prefix() {
  mkdir -p "$1"
  WINEPREFIX="$(cd "$1" && pwd)"
  export WINEPREFIX
  local stamp="$WINEPREFIX/kvtiff-wine-build"
  if [ -f "$stamp" ] && ! cmp -s "$stamp" <(wine_build); then
    echo "windows-test ($proc): Wine has changed since $1 was made: making it anew"
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  fi
  if [ ! -f "$stamp" ]; then
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
    if ! wineboot --init >"$WINEPREFIX.log" 2>&1 || ! wineserver -w || [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "windows-test ($proc): Wine could not make the prefix $1:"
      cat "$WINEPREFIX.log"
      exit 1
    fi
    wine_build >"$stamp"
  fi
  wineserver -p
  servers+=("$WINEPREFIX")
  # The first program under a server starts Wine's own (services.exe and
  # the rest), which live as long as the server and keep the output they
  # were started with: started here with a log's, they hold no pipe that a
  # caller (ninja, a command substitution) waits on to close.
  wine cmd /c exit </dev/null >>"$WINEPREFIX.log" 2>&1 || {
    echo "windows-test ($proc): no program starts in $1:"; cat "$WINEPREFIX.log"; exit 1; }
}
use_prefix "$dir/wine-prefix"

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
# From RODAZUDA.DLL: exactly the ordinals of kvtiff.def's imports, and by
# name nothing on 32-bit Windows (a host address is a pointer there) and
# HostResolve alone on 64-bit Windows.
# (An import by ordinal is an entry whose top bit is set and whose low 16
# bits are the ordinal, which objdump prints in hex for 64-bit modules.)
rodazuda=$(sed -n '/DLL Name: RODAZUDA.DLL/,/^$/p' "$dir/KV-TIFF.objdump" |
  sed -n 's/^[[:space:]]*\([0-9a-f]\+\)[[:space:]]\+[0-9a-f]\+[[:space:]]\+\([^[:space:]]\+\).*/\1 \2/p')
have=$(while read -r entry name; do
  [ "$name" = "<none>" ] && echo $((16#${entry: -4}))
done <<<"$rodazuda" | sort -n | tr '\n' ' ')
want=$(sed -n 's/^[ \t]*Host[A-Za-z]*[ \t]*=[ \t]*RODAZUDA\.\([0-9]\+\).*/\1/p' plugin/kvtiff.def |
  sort -n | tr '\n' ' ')
if [ "$have" != "$want" ]; then
  echo "windows-test ($proc): KV-TIFF.DLL imports the ordinals $have from RODAZUDA.DLL, not $want"
  exit 1
fi
have=$(awk '$2 != "<none>" { print $2 }' <<<"$rodazuda" | tr '\n' ' ')
want=""
[ "$proc" = x86_64 ] && want="HostResolve "
if [ "$have" != "$want" ]; then
  echo "windows-test ($proc): KV-TIFF.DLL imports from RODAZUDA.DLL by name: '$have', not '$want'"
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
# Built (or brought up to date) here: a Linux build older than these
# sources would differ from kvtiff.exe for no fault of either.
scripts/build.sh build >/dev/null
linux="$PWD/build/kvtiff"
seeds="$PWD/build/fuzz/seeds/fuzz_import"
work="$(cd "$dir" && pwd)/differential"
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# kvtiff.exe from the package, in a prefix of its own that nothing else
# ran in: a DLL missing from the package stops it at once.
exe=$(ls "$unpacked"/kvtiff-*/kvtiff.exe)
use_prefix "$work/clean-prefix"
wine "$exe" --version >"$work/version.txt" 2>&1 || {
  echo "windows-test ($proc): the packaged kvtiff.exe does not start:"; cat "$work/version.txt"; exit 1; }

"$linux" sample "$work/linux/sample" >/dev/null
wine "$exe" sample "$(windows_path "$work/windows/sample")" >/dev/null
cmp -s <(cd "$work/linux/sample" && sha256sum ./*) <(cd "$work/windows/sample" && sha256sum ./*) || {
  echo "windows-test ($proc): kvtiff sample wrote other files on Windows"; exit 1; }

# One fixture: its info, and its first frame drawn, in each picture format;
# the exit status of each. The file is named as it stands in the current
# folder, so that the messages name it alike on both sides. What each run
# said on standard error is kept beside, for a difference to show it. The
# Linux build reads with the plug-in alone (--convert never), as the
# Windows build, which has no libtiff, always does.
run_one() {
  local side=$1 file=$2 name out said
  name=$(basename "$file")
  out="$work/$side/$name"
  said="$work/messages/$side/$name"
  cd "$(dirname "$file")"
  if [ "$side" = linux ]; then
    "$linux" info --convert never --json "$name" >"$out.json" 2>"$said.info"
    echo "info $?" >"$out.status"
    for format in ppm png; do
      "$linux" render --convert never -o "$out.$format" "$name" >/dev/null 2>"$said.$format"
      echo "$format $?" >>"$out.status"
    done
  else
    wine "$exe" info --json "$name" 2>"$said.info" | tr -d '\r' >"$out.json"
    echo "info ${PIPESTATUS[0]}" >"$out.status"
    for format in ppm png; do
      wine "$exe" render -o "$(windows_path "$out.$format")" "$name" >/dev/null 2>"$said.$format"
      echo "$format $?" >>"$out.status"
    done
  fi
}
export -f run_one windows_path
export linux exe work
mkdir -p "$work/messages/linux" "$work/messages/windows"
fixtures=("$work/linux/sample"/CLIP0*.TIF)
[ -d "$seeds" ] && fixtures+=("$seeds"/*)
for side in linux windows; do
  printf '%s\n' "${fixtures[@]}" | xargs -P "$(nproc)" -I{} bash -c "run_one $side {}"
done
if ! diff -r "$work/linux" "$work/windows" --exclude=sample >"$work/differences.txt"; then
  echo "windows-test ($proc): kvtiff.exe and the Linux build differ on:"
  head -40 "$work/differences.txt"
  # What each side said about the fixtures that differ.
  for name in $(diff -rq "$work/linux" "$work/windows" --exclude=sample 2>/dev/null |
    sed -n 's|.*/\([^/]*\)\.[a-z]* differ$|\1|p; s|^Only in [^:]*: \(.*\)\.[a-z]*$|\1|p' |
    sort -u | head -10); do
    for side in linux windows; do
      for said in "$work/messages/$side/$name".*; do
        echo "--- $side, $(basename "$said"), on standard error:"
        head -20 "$said"
      done
    done
  done
  exit 1
fi
echo "windows-test ($proc): ${#fixtures[@]} fixtures described and drawn alike on Windows and Linux"

# On 32-bit Windows, a host that knows nothing but the interface
# (tests/windows/stdcall_host: its own RODAZUDA.DLL, __stdcall services by
# ordinal, addresses that are pointers) draws every fixture as the Linux
# command draws the plug-in's picture, or gets the same result code.
if [ "$proc" = i686 ]; then
  host_dir="$(cd "$dir" && pwd)/stdcall-host"
  stdcall_one() {
    local file=$1 name
    name=$(basename "$file")
    "$linux" render --orientation stored -o "$work/stdcall/linux/$name.ppm" "$file" >/dev/null 2>&1
    echo "$?" >"$work/stdcall/linux/$name.status"
    cd "$host_dir"
    wine stdcall_host.exe KV-TIFF.DLL "$(windows_path "$file")" \
      "$(windows_path "$work/stdcall/windows/$name.ppm")" 2>"$work/messages/windows/$name.stdcall"
    echo "$?" >"$work/stdcall/windows/$name.status"
  }
  export -f stdcall_one
  export host_dir
  mkdir -p "$work/stdcall/linux" "$work/stdcall/windows"
  printf '%s\n' "${fixtures[@]}" | xargs -P "$(nproc)" -I{} bash -c "stdcall_one {}"
  if ! diff -r "$work/stdcall/linux" "$work/stdcall/windows" >"$work/stdcall-differences.txt"; then
    echo "windows-test ($proc): the interface's own host and the Linux build differ on:"
    head -40 "$work/stdcall-differences.txt"
    exit 1
  fi
  echo "windows-test ($proc): a __stdcall host of the interface alone draws the ${#fixtures[@]} fixtures as Linux does"
fi

# A sequence exported as a stream on standard output, piped into Linux's
# ffmpeg: binary mode, no CR inserted, every frame read.
"$linux" export --sequence -o - "$work/linux/sample/CLIP000.TIF" >"$work/linux.y4m"
wine "$exe" export --sequence -o - "$(windows_path "$work/linux/sample/CLIP000.TIF")" \
  >"$work/windows.y4m"
cmp "$work/linux.y4m" "$work/windows.y4m"
frames=$(ffmpeg -v error -f yuv4mpegpipe -i - -f framemd5 - <"$work/windows.y4m" | grep -vc '^#')
if [ "$frames" != 12 ]; then
  echo "windows-test ($proc): ffmpeg read $frames frames of the Windows stream, not 12"
  exit 1
fi
echo "windows-test ($proc): the exported stream is byte for byte Linux's, and ffmpeg reads its 12 frames"

# Names beyond ASCII, under a UTF-8 locale (Wine's names of Linux files
# follow the locale): a name the ANSI code page (1252 here) spells is found
# and drawn, in a folder of such a name, as a still and as a sequence; one
# it can't spell is refused with that reason.
names="$work/names/dossier é"
mkdir -p "$names"
cp "$work/linux/sample/CLIP000.TIF" "$names/café.tif"
for f in 0 1 2; do cp "$work/linux/sample/CLIP00$f.TIF" "$names/séquence$f.tif"; done
cp "$work/linux/sample/CLIP000.TIF" "$names/Łódź.tif"
export LC_ALL=C.UTF-8
"$linux" render -o "$work/names/linux.png" "$names/café.tif"
wine "$exe" render -o "$(windows_path "$names/rendu é.png")" "$(windows_path "$names/café.tif")"
cmp "$work/names/linux.png" "$names/rendu é.png"
"$linux" export --sequence -o - "$names/séquence0.tif" >"$work/names/linux.y4m"
(cd "$names" && wine "$exe" export --sequence -o - "séquence%d.tif") >"$work/names/windows.y4m"
cmp "$work/names/linux.y4m" "$work/names/windows.y4m"
status=0
(cd "$names" && wine "$exe" info Łódź.tif) >/dev/null 2>"$work/names/refused.txt" || status=$?
if [ "$status" != 2 ] || ! grep -q "Łódź.tif: can't be named in this system's ANSI code page (1252)" \
  "$work/names/refused.txt"; then
  echo "windows-test ($proc): a name the ANSI code page can't spell was answered with $status:"
  cat "$work/names/refused.txt"
  exit 1
fi
echo "windows-test ($proc): names beyond ASCII are found and drawn, and one the ANSI code page lacks is refused with its reason"
