#!/usr/bin/python3
"""A camera pan: FRAMES frames of SIDE x SIDE cut from a photograph scaled to
12 megapixels, each window a step further right and down, written as TIFF by
kvtiff_frames (libtiff) with the given compression, predictor and strip rows.

usage: make_pan.py TOOL PHOTO.png OUT_DIR [FRAMES [COMPRESSION PREDICTOR ROWS]]
  TOOL   the kvtiff_frames executable
  Frames are OUT_DIR/F000.TIF, F001.TIF, ...; defaults 48 frames, LZW with
  the predictor in 16-row strips. Files already made are kept.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 2000
WIDE, HIGH = 4240, 2830  # 12 megapixels, 3:2


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    tool, photo, out = sys.argv[1:4]
    frames = int(sys.argv[4]) if len(sys.argv) > 4 else 48
    coding = sys.argv[5:8] if len(sys.argv) > 7 else ["5", "2", "16"]
    os.makedirs(out, exist_ok=True)
    big = os.path.join(out, "pan-source.ppm")
    if not os.path.exists(big):
        subprocess.run(["convert", photo, "-resize", f"{WIDE}x{HIGH}!", "-depth", "8",
                        "-type", "TrueColor", big], check=True)
    picture = Image.open(big).convert("RGB")
    for i in range(frames):
        path = os.path.join(out, f"F{i:03d}.TIF")
        if os.path.exists(path):
            continue
        x = (WIDE - SIDE) * i // max(frames - 1, 1)
        y = (HIGH - SIDE) * i // max(frames - 1, 1)
        crop = os.path.join(out, "crop.ppm")
        picture.crop((x, y, x + SIDE, y + SIDE)).save(crop)
        subprocess.run([tool, "write", crop, path, *coding], check=True)
        os.remove(crop)
    return 0


if __name__ == "__main__":
    sys.exit(main())
