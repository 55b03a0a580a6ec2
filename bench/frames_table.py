#!/usr/bin/python3
"""The whole-frame table: our plug-in against libtiff on real content.

Makes the files (photographs from python3-skimage scaled to 2000 x 2000
with ImageMagick, and a scanned-looking text page), checks once that every
file draws as libtiff decodes it, then times each file in rounds: ours,
libtiff, ffmpeg, Pillow and a plain memory copy, each in a process of its
own, in turn, the order alternating from round to round. Prints one table
of the median ratios peer / ours (above 1: we are faster) and their spread
over every round and photograph.

ffmpeg decodes the file to 32-bit pixels (-f rawvideo -pix_fmt bgra, one
thread) FRAMES + 1 times and once, both looping over the one image; its
time a frame is the difference over FRAMES (a mean, the process's start
taken out). Pillow opens the file and converts it to RGBA FRAMES + 1 times
in one process, the first a warm-up, and reports the median.

usage: frames_table.py TOOL WORK_DIR [ROUNDS] [FRAMES]
  TOOL      the kvtiff_frames executable
  WORK_DIR  where the files are made (kept between runs)
  ROUNDS    timed rounds per file (default 7)
  FRAMES    frames per timed process, of which the median counts (default 9)
"""
import os
import statistics
import subprocess
import sys
import time

PHOTOS = ["astronaut", "coffee", "chelsea"]
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
PAGE_TEXT = "/usr/share/common-licenses/GPL-3"
SIDE = 2000

NONE, CCITT_RLE, LZW, PACKBITS = 1, 2, 5, 32773
# (label, compression, predictor)
PHOTO_CODINGS = [
    ("uncompressed", NONE, 1),
    ("LZW", LZW, 1),
    ("LZW + predictor", LZW, 2),
    ("PackBits", PACKBITS, 1),
]
PAGE_CODINGS = [
    ("uncompressed", NONE, 1),
    ("LZW", LZW, 1),
    ("PackBits", PACKBITS, 1),
    ("Modified Huffman", CCITT_RLE, 1),
]
STRIPS = [("16-row strips", 16), ("one strip", 0)]
# Rows whose frame is held to a plain copy of its bytes: photographs, whose
# stored bytes are nearly the picture's (3 of every 4), uncompressed or
# PackBits. (A bilevel page stores a bit where the picture has 4 bytes.)
COPY_FLOOR = {("photo", "uncompressed"), ("photo", "PackBits")}


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


PILLOW = """
import statistics, sys, time
from PIL import Image
path, frames = sys.argv[1], int(sys.argv[2])
times = []
for i in range(frames + 1):
    start = time.perf_counter()
    with Image.open(path) as im:
        im.convert("RGBA").tobytes()
    times.append(time.perf_counter() - start)
print(statistics.median(times[1:]) * 1e6)
"""


def pillow_us(path, frames):
    return float(run([sys.executable, "-c", PILLOW, path, str(frames)]))


def ffmpeg_us(path, frames):
    def seconds(count):
        start = time.perf_counter()
        subprocess.run(["ffmpeg", "-v", "error", "-threads", "1", "-loop", "1", "-i", path,
                        "-frames:v", str(count), "-f", "rawvideo", "-pix_fmt", "bgra", "-y",
                        "/dev/null"], check=True, capture_output=True)
        return time.perf_counter() - start
    one = seconds(1)
    return max(seconds(frames + 1) - one, 1e-9) / frames * 1e6


PEERS = {"ffmpeg": ffmpeg_us, "Pillow": pillow_us}


def make_files(tool, work):
    os.makedirs(work, exist_ok=True)
    sources = []
    for photo in PHOTOS:
        pnm = os.path.join(work, photo + ".ppm")
        if not os.path.exists(pnm):
            run(["convert", os.path.join(SKIMAGE_DATA, photo + ".png"), "-resize",
                 f"{SIDE}x{SIDE}!", "-depth", "8", "-type", "TrueColor", pnm])
        sources.append(("photo", photo, pnm, PHOTO_CODINGS))
    page = os.path.join(work, "page.pbm")
    if not os.path.exists(page):
        run([sys.executable, os.path.join(os.path.dirname(__file__), "make_page.py"),
             PAGE_TEXT, page])
    sources.append(("scanned page", "page", page, PAGE_CODINGS))

    files = []  # (content, source name, coding label, strips label, path)
    for content, name, pnm, codings in sources:
        for coding, compression, predictor in codings:
            for strips, rows in STRIPS:
                tag = f"{name}-c{compression}-p{predictor}-r{rows}"
                path = os.path.join(work, tag + ".tif")
                if not os.path.exists(path):
                    run([tool, "write", pnm, path, str(compression), str(predictor), str(rows)])
                files.append((content, name, coding, strips, path))
    return files


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    frames = int(sys.argv[4]) if len(sys.argv) > 4 else 9

    files = make_files(tool, work)
    for *_, path in files:
        check = subprocess.run([tool, "check", path], capture_output=True, text=True)
        if check.returncode != 0:
            print(f"frames: {path} does not draw as libtiff decodes it:\n{check.stderr}",
                  file=sys.stderr)
            return 1
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 24):
                pass

    times = {}  # (path, side) -> [microseconds per round]
    for r in range(rounds):
        for content, _, coding, strips, path in files:
            sides = ["ours", "libtiff", *PEERS]
            if (content, coding) in COPY_FLOOR:
                sides.append("copy")
            if r % 2:
                sides.reverse()
            for side in sides:
                if side in PEERS:
                    try:
                        us = PEERS[side](path, frames)
                    except subprocess.CalledProcessError:
                        continue  # a layout the peer does not read: no figure
                else:
                    us = float(run([tool, side, path, str(frames)]))
                times.setdefault((path, side), []).append(us)
        print(f"frames: round {r + 1} of {rounds} done", file=sys.stderr)

    def spread(ratios):
        if not ratios:
            return "| - "
        return (f"| {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f}) ")

    rows = {}  # (content, coding, strips) -> lists
    order = []
    for content, name, coding, strips, path in files:
        key = (content, coding, strips)
        if key not in rows:
            rows[key] = {"ratios": [], "ours": [], "libtiff": [], "floor": []}
            for peer in PEERS:
                rows[key][peer] = []
            order.append(key)
        ours, theirs = times[(path, "ours")], times[(path, "libtiff")]
        row = rows[key]
        row["ratios"] += [t / o for o, t in zip(ours, theirs)]
        row["ours"] += ours
        row["libtiff"] += theirs
        for peer in PEERS:
            row[peer] += [t / o for o, t in zip(ours, times.get((path, peer), []))]
        if (path, "copy") in times:
            row["floor"] += [o / c for o, c in zip(ours, times[(path, "copy")])]

    print(f"{SIDE} x {SIDE} frames; {rounds} rounds x {frames} frames a process; "
          f"photographs: {', '.join(PHOTOS)} (skimage)")
    print()
    print("| frame | ours ms | libtiff ms | libtiff / ours: median (min-max) "
          + "".join(f"| {peer} / ours " for peer in PEERS) + "| ours / memory copy |")
    print("|---|---|---|---|" + "---|" * len(PEERS) + "---|")
    for key in order:
        content, coding, strips = key
        row = rows[key]
        ratio = statistics.median(row["ratios"])
        floor = (f"{statistics.median(row['floor']):.2f}" if row["floor"] else "")
        print(f"| {content}, {coding}, {strips} "
              f"| {statistics.median(row['ours']) / 1000:.2f} "
              f"| {statistics.median(row['libtiff']) / 1000:.2f} "
              f"| {ratio:.2f} ({min(row['ratios']):.2f}-{max(row['ratios']):.2f}) "
              + "".join(spread(row[peer]) for peer in PEERS) + f"| {floor} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
