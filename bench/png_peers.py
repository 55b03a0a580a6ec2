#!/usr/bin/python3
"""PNG writers as whole processes, one core each: kvtiff render at each
--png-compression against ffmpeg, Pillow and ImageMagick at their settings
of about the same sizes, on one frame of the pan.

Each command writes one PNG of the frame (ours from the TIFF file, so its
time includes drawing the frame; the others from a PPM of it, which they
read faster than a TIFF), a process per run, in turn, the order reversed
every other round. Prints per command the median milliseconds with their
range and the file's bytes, and checks once that every file decodes (with
Pillow) to the frame's pixels.

usage: png_peers.py KVTIFF FRAME.TIF WORK_DIR [ROUNDS]   (default 7)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    kvtiff, frame, work = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    os.makedirs(work, exist_ok=True)
    ppm = os.path.join(work, "frame.ppm")
    subprocess.run([kvtiff, "render", "-q", "-y", "-o", ppm, frame], check=True)

    def out(name):
        return os.path.join(work, name + ".png")

    def pillow(name, level):
        code = (f"from PIL import Image; Image.open({ppm!r}).save({out(name)!r}, "
                f"compress_level={level})")
        return ["/usr/bin/python3", "-c", code]

    def ffmpeg(name, *settings):
        return ["ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", ppm, "-threads", "1",
                *settings, out(name)]

    commands = [(f"kvtiff render --png-compression {c}", f"ours-{c}",
                 [kvtiff, "render", "-q", "-y", "--png-compression", c, "-o", out(f"ours-{c}"),
                  frame]) for c in ("fast", "default", "small")]
    commands += [
        ("ffmpeg -compression_level 1 -pred paeth", "ffmpeg-1",
         ffmpeg("ffmpeg-1", "-compression_level", "1", "-pred", "paeth")),
        ("ffmpeg -compression_level 6 -pred paeth", "ffmpeg-6",
         ffmpeg("ffmpeg-6", "-compression_level", "6", "-pred", "paeth")),
        ("ffmpeg, defaults", "ffmpeg", ffmpeg("ffmpeg")),
        ("Pillow compress_level=1", "pillow-1", pillow("pillow-1", 1)),
        ("Pillow, defaults (6)", "pillow-6", pillow("pillow-6", 6)),
        ("ImageMagick -quality 15", "magick-15",
         ["convert", ppm, "-quality", "15", out("magick-15")]),
        ("ImageMagick, defaults", "magick", ["convert", ppm, out("magick")]),
    ]
    commands = [c for c in commands if shutil.which(c[2][0])]

    from PIL import Image
    want = Image.open(ppm).convert("RGB").tobytes()
    sizes = {}
    for label, name, args in commands:
        subprocess.run(args, check=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
        if Image.open(out(name)).convert("RGB").tobytes() != want:
            sys.exit(f"png_peers: {label}: decodes to other pixels")
        sizes[name] = os.path.getsize(out(name))

    times = {name: [] for _, name, _ in commands}
    for r in range(rounds):
        for label, name, args in (commands if r % 2 == 0 else reversed(commands)):
            start = time.perf_counter()
            subprocess.run(args, check=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
            times[name].append(1000 * (time.perf_counter() - start))

    print(f"one frame of the pan; {rounds} rounds; load average {os.getloadavg()[0]:.1f} "
          "at the end\n")
    print("| writer | ms: median (min-max) | MB |")
    print("|---|---|---|")
    for label, name, _ in commands:
        t = times[name]
        print(f"| {label} | {statistics.median(t):.0f} ({min(t):.0f}-{max(t):.0f}) | "
              f"{sizes[name] / 1e6:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
