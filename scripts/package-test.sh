#!/usr/bin/env bash
# Builds the Debian package with cpack, installs it with dpkg, and uses what
# it installed: kvtiff from PATH writes the sample sequence, exports it as
# picture files and as a stream that ffmpeg reads, and a project of its own
# builds against the package's CMake files. The package is removed at the
# end, also when a check fails. Needs root, or sudo.
#   scripts/package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

scripts/setup.sh
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if dpkg-query -W -f='${Status}' kvtiff 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test: a kvtiff package is installed already; remove it first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvtiff-package.XXXXXX")
installed=0
cleanup() {
  if [ $installed = 1 ]; then
    dpkg_retry -r kvtiff >/dev/null
  fi
  # dpkg -r keeps the package's record; nothing of it is left on the machine.
  if dpkg-query -W kvtiff >/dev/null 2>&1; then
    dpkg_retry -P kvtiff >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg refuses while another apt or dpkg holds its lock: wait for it.
dpkg_retry() {
  local i out
  for i in $(seq 60); do
    if out=$("${sudo[@]}" dpkg "$@" 2>&1); then
      echo "$out"
      return 0
    fi
    if [[ $out != *lock* ]]; then
      echo "$out" >&2
      return 1
    fi
    sleep 5
  done
  echo "$out" >&2
  return 1
}

cmake -S . -B "$work/build" -G Ninja -DKVTIFF_WERROR=ON -DKVTIFF_TESTS=OFF -DKVTIFF_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build"
(cd "$work/build" && cpack -G DEB >/dev/null)
deb=$(find "$work/build" -maxdepth 1 -name 'kvtiff_*.deb')
[ -n "$deb" ] || { echo "package-test: cpack made no .deb" >&2; exit 1; }
echo "package-test: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Depends):'
# The command reads through libtiff the files the plug-in's reader refuses.
dpkg-deb --field "$deb" Depends | grep -q 'libtiff6' ||
  { echo "package-test: the package does not depend on libtiff" >&2; exit 1; }
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in usr/bin/kvtiff usr/lib/kvtiff/kv-tiff.so usr/include/kvtiff/codec/lzw.h \
  usr/share/man/man1/kvtiff.1 usr/share/bash-completion/completions/kvtiff; do
  grep -qx "\./$path" <<<"$contents" || { echo "package-test: the package lacks /$path" >&2; exit 1; }
done
grep -E 'kvtiffConfig\.cmake$|kvtiff\.pc$' <<<"$contents"

dpkg_retry -i "$deb" >/dev/null
installed=1

cd "$work"
tool=$(command -v kvtiff)
[ "$tool" = /usr/bin/kvtiff ] || { echo "package-test: kvtiff on PATH is $tool" >&2; exit 1; }
env -u KVTIFF_PLUGIN kvtiff --version
env -u KVTIFF_PLUGIN kvtiff sample sample >/dev/null
mkdir frames
env -u KVTIFF_PLUGIN kvtiff export --sequence -o frames/f%02d.png sample/CLIP000.TIF
[ "$(find frames -name 'f*.png' | wc -l)" = 12 ] || { echo "package-test: frames missing" >&2; exit 1; }
env -u KVTIFF_PLUGIN kvtiff export --sequence -o - sample/CLIP000.TIF >clip.y4m
probe=$(ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames \
  -of csv=p=0 clip.y4m)
[ "$probe" = "160,120,12" ] || { echo "package-test: ffprobe read $probe" >&2; exit 1; }
ffmpeg -v error -i clip.y4m -c:v ffv1 clip.mkv
[ -s clip.mkv ] || { echo "package-test: ffmpeg wrote no video" >&2; exit 1; }
# A Deflate frame, read by the installed command through libtiff.
tiffcp -c zip sample/CLIP000.TIF deflate.tif
env -u KVTIFF_PLUGIN kvtiff render -o deflate.png deflate.tif
[ -s deflate.png ] || { echo "package-test: no frame drawn from a Deflate file" >&2; exit 1; }

# The package's CMake files, found without any prefix given.
cmake -S "$source/tests/install/consumer" -B consumer -G Ninja >/dev/null
cmake --build consumer >/dev/null
consumer/consumer
cd "$source"

dpkg_retry -r kvtiff >/dev/null
installed=0
if [ -e /usr/bin/kvtiff ]; then
  echo "package-test: /usr/bin/kvtiff left after dpkg -r" >&2
  exit 1
fi
echo "package-test: passed"
