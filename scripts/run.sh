#!/usr/bin/env bash
# The main job: sets up the machine, builds kvtiff, writes the sample
# sequence and imports it as a numbered sequence, drawing every frame to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh build
rm -rf out/sample out/frames
mkdir -p out/sample out/frames
build/kvtiff sample out/sample
build/kvtiff info --sequence "$PWD/out/sample/CLIP000.TIF"
build/kvtiff export --sequence -o "$PWD/out/frames/frame%04d.png" "$PWD/out/sample/CLIP000.TIF"
echo "The frames are in $PWD/out/frames/"
