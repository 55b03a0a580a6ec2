#!/usr/bin/env bash
# The whole-frame table: installs what it needs, builds kvtiff_frames,
# makes the photographs and the scanned page at 2000 x 2000 in every coding
# and strip layout, and times ours against libtiff, a process per run.
#   bench/run.sh [ROUNDS] [FRAMES]     (defaults 7 and 9)
# Files are kept in build/bench-frames; the table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

# Beyond what the build and the tests need: the sample photographs and the
# scanned page's font.
scripts/setup.sh python3-skimage python3-numpy fonts-dejavu-core >&2
cmake -S . -B build -G Ninja -DKVTIFF_WERROR=ON -DKVTIFF_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kvtiff_frames >&2
exec /usr/bin/python3 bench/frames_table.py build/kvtiff_frames build/bench-frames "$@"
