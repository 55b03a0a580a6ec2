#!/usr/bin/python3
"""The export table: kvtiff export against ffmpeg doing the same job.

Makes the pan (bench/make_pan.py: 48 frames of 2000 x 2000 LZW with the
predictor in 16-row strips, cut from a photograph scaled to 12 megapixels),
checks once that our PNG files decode (with Pillow) to the pixels Pillow
reads from the TIFF files, then times each job in rounds, each side a
process of its own, in turn, the order alternating from round to round:

  PNG, one core     kvtiff export -j 1 -o out%03d.png  |  ffmpeg -threads 1 -i F%03d.TIF
                    -threads 1 out%03d.png
  PNG, all cores    kvtiff export -o out%03d.png       |  ffmpeg -i F%03d.TIF out%03d.png
  YUV4MPEG2 4:2:0   kvtiff export -j 1 -o -            |  ffmpeg -threads 1 -i F%03d.TIF
                    -f yuv4mpegpipe -pix_fmt yuv420p -

and, per --png-compression, ours alone at one core. Prints frames per second
(medians), the median of the per-round ratios ours / ffmpeg in frames per
second (above 1: ours is faster) with its range, and the bytes a PNG frame
takes on each side. Then the stream piped into x264 (ffmpeg's libx264,
ultrafast, its output dropped) against x264 reading the same frames from a
Y4M file, pinned to a core each (taskset) and sharing every core, in turn;
and PPM files at -j 1, -j 4 and every core, the order reversed each round. Last, the peak resident memory of a worker exporting
the stream, PNG and PPM files: at -j 1 the command's own, at all cores the
largest of its workers' (read from /proc while it runs), the most of three
runs.

usage: export_table.py KVTIFF KVTIFF_FRAMES PHOTO WORK_DIR [ROUNDS]   (default 5)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

FRAMES = 48


def timed(args, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=stdout, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def worker_peak_mib(args):
    """The largest peak resident memory of the command's workers, or the
    command's own when it starts none, polled from /proc while it runs (the
    kernel's figure at its end would count this process's peak from before
    the command was started)."""
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    own = workers = 0
    while process.poll() is None:
        own = max(own, peak_kib(process.pid))
        for child in children(process.pid):
            workers = max(workers, peak_kib(child))
        time.sleep(0.002)
    if process.returncode != 0:
        sys.exit(f"export_table: {' '.join(args)}: exit status {process.returncode}")
    return (workers or own) / 1024


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def png_bytes(folder):
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)]
    return sum(sizes) / max(len(sizes), 1)


def check_pixels(ours, frames):
    from PIL import Image
    for f in (0, FRAMES // 2, FRAMES - 1):
        want = Image.open(os.path.join(frames, f"F{f:03d}.TIF")).convert("RGB").tobytes()
        got = Image.open(os.path.join(ours, f"out{f:03d}.png")).convert("RGB").tobytes()
        if want != got:
            sys.exit(f"export_table: frame {f}: our PNG decodes to other pixels")


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    kvtiff, frames_tool, photo, work = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    frames = os.path.join(work, "pan")
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "make_pan.py"),
                    frames_tool, photo, frames, str(FRAMES)], check=True)
    first = os.path.join(frames, "F000.TIF")
    pattern = os.path.join(frames, "F%03d.TIF")
    ours_dir = os.path.join(work, "ours")
    ffmpeg_dir = os.path.join(work, "ffmpeg")

    def ours_png(jobs, compression="default"):
        args = [kvtiff, "export", "--sequence", "--png-compression", compression]
        if jobs:
            args += ["-j", str(jobs)]
        return args + ["-o", os.path.join(fresh(ours_dir), "out%03d.png"), first]

    def ffmpeg_png(threads):
        t = ["-threads", "1"] if threads else []
        return (["ffmpeg", "-v", "error", *t, "-i", pattern, *t, "-start_number", "0", "-y",
                 os.path.join(fresh(ffmpeg_dir), "out%03d.png")])

    jobs = [  # (label, ours, ffmpeg, stdout to /dev/null)
        ("PNG, one core (-j 1, -threads 1)", lambda: ours_png(1), lambda: ffmpeg_png(True)),
        ("PNG, all cores (default -j, default threads)", lambda: ours_png(0),
         lambda: ffmpeg_png(False)),
        ("YUV4MPEG2 4:2:0, one core",
         lambda: [kvtiff, "export", "--sequence", "-j", "1", "-o", "-", first],
         lambda: ["ffmpeg", "-v", "error", "-threads", "1", "-i", pattern, "-f", "yuv4mpegpipe",
                  "-pix_fmt", "yuv420p", "-"]),
    ]
    compressions = ["fast", "default", "small"]

    subprocess.run(ours_png(0), check=True, stdout=subprocess.DEVNULL)
    check_pixels(ours_dir, frames)
    sizes = {}
    for c in compressions:
        subprocess.run(ours_png(0, c), check=True, stdout=subprocess.DEVNULL)
        sizes[c] = png_bytes(ours_dir)
    subprocess.run(ffmpeg_png(False), check=True)
    sizes["ffmpeg"] = png_bytes(ffmpeg_dir)

    # The stream into x264 (ultrafast, no output) against x264 reading the
    # same frames from a file: each pinned to a core of its own, and both
    # free on every core.
    y4m = os.path.join(work, "pan.y4m")
    with open(y4m, "wb") as f:
        subprocess.run([kvtiff, "export", "--sequence", "-o", "-", first], check=True, stdout=f)
    cpus = sorted(os.sched_getaffinity(0))
    x264 = "ffmpeg -v error -f yuv4mpegpipe -i {} -c:v libx264 -preset ultrafast {} -f null -"

    def pinned(cpu, command):
        return f"taskset -c {cpu} {command}" if cpu is not None else command

    def piped(export_cpu, encoder_cpu, jobs, threads):
        return ["sh", "-c", pinned(export_cpu, f"{kvtiff} export --sequence {jobs} -o - {first}") +
                " | " + pinned(encoder_cpu, x264.format("-", threads))]

    def from_file(encoder_cpu, threads):
        return ["sh", "-c", pinned(encoder_cpu, x264.format(y4m, threads))]

    one, other = (cpus[0], cpus[1]) if len(cpus) > 1 else (None, None)
    streams = [  # (label, the pipe, the encoder alone)
        ("one core each (-j 1 on one, -threads 1 on another)",
         lambda: piped(one, other, "-j 1", "-threads 1"), lambda: from_file(other, "-threads 1")),
        ("all cores shared (default -j, default threads)", lambda: piped(None, None, "", ""),
         lambda: from_file(None, "")),
    ]
    ppm_jobs = [1, 4, len(cpus)]

    def ours_ppm(jobs):
        return [kvtiff, "export", "--sequence", "-j", str(jobs), "-o",
                os.path.join(fresh(ours_dir), "out%03d.ppm"), first]

    times = {label: ([], []) for label, *_ in jobs}
    stream_times = {label: ([], []) for label, *_ in streams}
    ppm_times = {j: [] for j in ppm_jobs}
    alone = {c: [] for c in compressions}
    for r in range(rounds):
        for label, pipe, encoder in streams:
            sides = [(0, pipe), (1, encoder)]
            if r % 2:
                sides.reverse()
            for side, make in sides:
                stream_times[label][side].append(timed(make()))
        for j in (ppm_jobs if r % 2 == 0 else reversed(ppm_jobs)):
            ppm_times[j].append(timed(ours_ppm(j)))
        for label, ours, ffmpeg in jobs:
            sides = [(0, ours), (1, ffmpeg)]
            if r % 2:
                sides.reverse()
            for side, make in sides:
                times[label][side].append(timed(make()))
        for c in compressions:
            alone[c].append(timed(ours_png(1, c)))

    load = os.getloadavg()[0]
    print(f"{FRAMES} frames of 2000 x 2000 LZW + predictor; {rounds} rounds; "
          f"{os.cpu_count()} cores; load average {load:.1f} at the end\n")
    print("| job | ours frames/s | ffmpeg frames/s | ours / ffmpeg: median (min-max) |")
    print("|---|---|---|---|")
    for label, *_ in jobs:
        ours, ffmpeg = times[label]
        ratios = [f / o for o, f in zip(ours, ffmpeg)]
        print(f"| {label} | {FRAMES / statistics.median(ours):.1f} | "
              f"{FRAMES / statistics.median(ffmpeg):.1f} | {statistics.median(ratios):.2f} "
              f"({min(ratios):.2f}-{max(ratios):.2f}) |")
    print("\n| PNG at one core | frames/s: median (min-max) | ms a frame | MB a frame |")
    print("|---|---|---|---|")
    for c in compressions:
        fps = [FRAMES / t for t in alone[c]]
        print(f"| --png-compression {c} | {statistics.median(fps):.1f} "
              f"({min(fps):.1f}-{max(fps):.1f}) | {1000 / statistics.median(fps):.0f} | "
              f"{sizes[c] / 1e6:.2f} |")
    print(f"| ffmpeg | | | {sizes['ffmpeg'] / 1e6:.2f} |")

    print("\n| the stream into x264 (ultrafast) | piped frames/s | x264 alone from a file, "
          "frames/s | piped time / alone: median (min-max) |")
    print("|---|---|---|---|")
    for label, *_ in streams:
        pipe, encoder = stream_times[label]
        ratios = [p / e for p, e in zip(pipe, encoder)]
        print(f"| {label} | {FRAMES / statistics.median(pipe):.1f} | "
              f"{FRAMES / statistics.median(encoder):.1f} | {statistics.median(ratios):.2f} "
              f"({min(ratios):.2f}-{max(ratios):.2f}) |")

    print("\n| PPM files | frames/s: median (min-max) | speed-up over -j 4: median (min-max) |")
    print("|---|---|---|")
    for j in ppm_jobs:
        fps = [FRAMES / t for t in ppm_times[j]]
        ups = [b / a for a, b in zip(ppm_times[j], ppm_times[4])]
        print(f"| -j {j} | {statistics.median(fps):.1f} ({min(fps):.1f}-{max(fps):.1f}) | "
              f"{statistics.median(ups):.2f} ({min(ups):.2f}-{max(ups):.2f}) |")

    outputs = [("YUV4MPEG2 4:2:0", ["-o", "-"]),
               ("PNG files", ["-o", os.path.join(ours_dir, "out%03d.png")]),
               ("PPM files", ["-o", os.path.join(ours_dir, "out%03d.ppm")])]
    print("\n| peak resident memory of a worker, MiB | -j 1 (the command) | all cores |")
    print("|---|---|---|")
    for label, output in outputs:
        row = []
        for jobs in (["-j", "1"], []):
            runs = []
            for _ in range(3):
                fresh(ours_dir)
                runs.append(worker_peak_mib([kvtiff, "export", "--sequence", *jobs, *output,
                                             first]))
            row.append(f"{max(runs):.1f}")
        print(f"| {label} | {row[0]} | {row[1]} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
