#!/usr/bin/env bash
# Builds the Debian package with cpack, installs it with dpkg, and uses what
# it installed: kvtiff from PATH writes the sample sequence, exports it as
# picture files and as a stream that ffmpeg reads, and a project of its own
# builds against the package's CMake files; melt and gst-launch-1.0 draw
# the sample through the editors' packages (kvtiff-mlt, kvtiff-gstreamer)
# from where the frameworks look. The packages are removed at the end, also
# when a check fails. Needs root, or sudo.
#   scripts/package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

scripts/setup.sh
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
packages=(kvtiff-mlt kvtiff-gstreamer kvtiff)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "package-test: a $p package is installed already; remove it first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvtiff-package.XXXXXX")
installed=0
cleanup() {
  if [ $installed = 1 ]; then
    dpkg_retry -r "${packages[@]}" >/dev/null
  fi
  # dpkg -r keeps the packages' records; nothing of them is left on the machine.
  for p in "${packages[@]}"; do
    if dpkg-query -W "$p" >/dev/null 2>&1; then
      dpkg_retry -P "$p" >/dev/null
    fi
  done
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
mlt_deb=$(find "$work/build" -maxdepth 1 -name 'kvtiff-mlt_*.deb')
gst_deb=$(find "$work/build" -maxdepth 1 -name 'kvtiff-gstreamer_*.deb')
for d in "$deb" "$mlt_deb" "$gst_deb"; do
  [ -n "$d" ] || { echo "package-test: cpack made no .deb of each package" >&2; exit 1; }
  echo "package-test: $(basename "$d")"
  dpkg-deb --info "$d" | grep -E '^ (Package|Version|Depends):'
done
# The editors' modules where their frameworks look.
in_package() {  # in_package DEB PATH: the package holds PATH
  dpkg-deb --contents "$1" | awk '{print $6}' | grep -qx "\.$2" ||
    { echo "package-test: $(basename "$1") lacks $2" >&2; exit 1; }
}
in_package "$mlt_deb" "$(pkg-config --variable=moduledir mlt-framework-7)/libmltkvtiff.so"
in_package "$mlt_deb" "$(pkg-config --variable=mltdatadir mlt-framework-7)/kvtiff/producer_kvtiff.yml"
in_package "$gst_deb" "$(pkg-config --variable=pluginsdir gstreamer-1.0)/libgstkvtiff.so"
# The command reads through libtiff the files the plug-in's reader refuses.
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libtiff6' <<<"$depends" ||
  { echo "package-test: the package does not depend on libtiff" >&2; exit 1; }
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in usr/bin/kvtiff usr/lib/kvtiff/kv-tiff.so usr/include/kvtiff/codec/lzw.h \
  usr/share/man/man1/kvtiff.1 usr/share/bash-completion/completions/kvtiff; do
  grep -qx "\./$path" <<<"$contents" || { echo "package-test: the package lacks /$path" >&2; exit 1; }
done
grep -E 'kvtiffConfig\.cmake$|kvtiff\.pc$' <<<"$contents"

dpkg_retry -i "$deb" "$mlt_deb" "$gst_deb" >/dev/null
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

# The editors' frameworks find the modules by themselves.
env -u MLT_REPOSITORY melt -quiet kvtiff:sample/CLIP000.TIF -consumer avformat:melt.rgb \
  f=rawvideo vcodec=rawvideo pix_fmt=rgb24 s=160x120 2>/dev/null
[ "$(stat -c %s melt.rgb)" = $((160 * 120 * 3 * 12)) ] ||
  { echo "package-test: melt drew no kvtiff frames" >&2; exit 1; }
inspect=$(env -u GST_PLUGIN_PATH gst-inspect-1.0 kvtiffsrc)
grep -q "TIFF sequence source" <<<"$inspect" ||
  { echo "package-test: GStreamer finds no kvtiffsrc" >&2; exit 1; }
env -u GST_PLUGIN_PATH gst-launch-1.0 -q kvtiffsrc location=sample/CLIP000.TIF ! \
  video/x-raw,format=RGB ! filesink location=gst.rgb
[ "$(stat -c %s gst.rgb)" = $((160 * 120 * 3 * 12)) ] ||
  { echo "package-test: gst-launch drew no kvtiff frames" >&2; exit 1; }

# The package's CMake files, found without any prefix given.
cmake -S "$source/tests/install/consumer" -B consumer -G Ninja >/dev/null
cmake --build consumer >/dev/null
consumer/consumer
cd "$source"

dpkg_retry -r "${packages[@]}" >/dev/null
installed=0
if [ -e /usr/bin/kvtiff ]; then
  echo "package-test: /usr/bin/kvtiff left after dpkg -r" >&2
  exit 1
fi
echo "package-test: passed"
