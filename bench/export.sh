#!/usr/bin/env bash
# The export table: installs what it needs, builds kvtiff and kvtiff_frames,
# makes the 48-frame pan in build/bench-export and times kvtiff export
# against ffmpeg on it, a process per run, in alternation.
#   bench/export.sh [ROUNDS]     (default 5)
# The table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh python3-skimage python3-numpy >&2
cmake -S . -B build -G Ninja -DKVTIFF_WERROR=ON -DKVTIFF_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kvtiff kvtiff_frames >&2
exec /usr/bin/python3 bench/export_table.py build/kvtiff build/kvtiff_frames \
  /usr/lib/python3/dist-packages/skimage/data/astronaut.png build/bench-export "$@"
