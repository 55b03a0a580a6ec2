#!/usr/bin/env bash
# The whole-frame table: installs what it needs, builds kvtiff_frames,
# makes the photographs and the scanned page at 2000 x 2000 in every coding
# and strip layout, and times ours against libtiff, a process per run.
#   bench/run.sh [ROUNDS] [FRAMES]     (defaults 7 and 9)
# Files are kept in build/bench-frames; the table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(imagemagick python3-skimage python3-pil python3-numpy fonts-dejavu-core libtiff-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "bench: installing ${missing[*]}" >&2
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
fi

scripts/setup.sh >&2
cmake -S . -B build -G Ninja -DKVTIFF_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kvtiff_frames >&2
exec /usr/bin/python3 bench/frames_table.py build/kvtiff_frames build/bench-frames "$@"
