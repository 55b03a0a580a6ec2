#!/usr/bin/env bash
# The main job: sets up what building kvtiff needs, builds the plug-in and
# the kvtiff command (no tests, benchmarks or fuzz seeds) in build-run/, a
# folder of its own beside the test build, writes the sample sequence and
# imports it by its pattern, drawing every frame to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tool-only
dir=build-run
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVTIFF_TESTS=OFF -DKVTIFF_BENCH=OFF \
  -DKVTIFF_FUZZ=OFF >/dev/null
cmake --build "$dir" --target kvtiff kvtiff_module
rm -rf out/sample out/frames
mkdir -p out/sample out/frames
"$dir/kvtiff" sample out/sample
"$dir/kvtiff" info "$PWD/out/sample/CLIP%03d.TIF"
"$dir/kvtiff" export -o "$PWD/out/frames/frame%04d.png" "$PWD/out/sample/CLIP%03d.TIF"
echo "The frames are in $PWD/out/frames/ and kvtiff is $PWD/$dir/kvtiff"
