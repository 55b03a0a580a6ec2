#!/usr/bin/env bash
# The plug-in inside the editors' frameworks: melt with the kvtiff producer
# and gst-launch with kvtiffsrc draw the sample clip and a sequence of frames
# of other sizes byte for byte as `kvtiff export` does; a seek to frame n
# gives frame n; an MLT project with two kvtiff clips on a track renders
# them in turn; a refused file gives the framework's error with the reason.
#   tests/editors/editors_test.sh KVTIFF MLT_MODULE_DIR GST_PLUGIN_DIR GST_SEEK_FRAME
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../checks.sh"
kvtiff=$1 mlt_modules=$2 gst_plugins=$3 seek_frame=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Frames FIRST to LAST of a raw file of frames of BYTES each.
frames() { dd if="$1" bs="$2" skip="$3" count=$(($4 - $3 + 1)) status=none; }
# The samples of PPM files, one after another.
ppm_samples() { for f in "$@"; do tail -c $((160 * 120 * 3)) "$f"; done; }

# The sample clip (12 LZW frames of 160 x 120) and a sequence whose frames
# are of other sizes and kinds, which the plug-in scales into the clip.
"$kvtiff" sample -q clip
mkdir mix
convert -size 160x120 gradient:red-blue -depth 8 -compress lzw mix/M000.TIF
convert -size 80x60 pattern:checkerboard -depth 8 -compress none mix/M001.TIF
convert -size 320x200 gradient:green-yellow -type palette -depth 8 -compress none mix/M002.TIF
echo "not a TIFF file" >BAD000.TIF
mkdir ref mixref
"$kvtiff" export -q --sequence -o ref/f%02d.ppm clip/CLIP000.TIF
"$kvtiff" export -q --sequence -o mixref/f%02d.ppm mix/M000.TIF
ppm_samples ref/f*.ppm >ref.rgb
ppm_samples mixref/f*.ppm >mix.rgb
frame=$((160 * 120 * 3))

# MLT: its own modules beside ours, a profile of the clip's size.
mkdir mlt
ln -s "$(pkg-config --variable=moduledir mlt-framework-7)"/*.so mlt/
ln -s "$(readlink -f "$mlt_modules")"/libmltkvtiff.so mlt/
export MLT_REPOSITORY=$work/mlt
cat >profile <<'PROFILE'
description=160x120 25 fps
frame_rate_num=25
frame_rate_den=1
width=160
height=120
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=4
display_aspect_den=3
colorspace=709
PROFILE
melt_raw() {  # melt_raw OUT PIX_FMT PRODUCER...: the frames as raw samples
  local out=$1 format=$2
  shift 2
  melt -profile "$work/profile" "$@" -consumer "avformat:$out" f=rawvideo vcodec=rawvideo \
    pix_fmt="$format" 2>"$out.log" >/dev/null
  # Nothing in MLT's log but the lines of modules that have no display here.
  local said
  said=$(grep -v 'LADSPA\|^$\|MLT Qt module\|Please either run\|xvfb-run' "$out.log" || true)
  [ -z "$said" ] || { echo "$said" >&2; return 1; }
}
check "melt: the sequence from its first file" melt_raw m1.rgb rgb24 kvtiff:clip/CLIP000.TIF
check "melt: its frames are export's" cmp -s m1.rgb ref.rgb
check "melt: a pattern" melt_raw m2.rgb rgb24 'kvtiff:clip/CLIP%03d.TIF'
check "melt: the pattern's frames are export's" cmp -s m2.rgb ref.rgb
check "melt: RGBA" melt_raw m3.rgba rgba kvtiff:clip/CLIP000.TIF
check "melt: RGBA's colours are export's, its alpha opaque" python3 - m3.rgba ref.rgb <<'PY'
import sys
rgba, rgb = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
ok = len(rgba) == len(rgb) // 3 * 4 and all(rgba[i * 4 + 3] == 255 for i in range(len(rgb) // 3))
ok = ok and all(rgba[i * 4:i * 4 + 3] == rgb[i * 3:i * 3 + 3] for i in range(len(rgb) // 3))
sys.exit(0 if ok else 1)
PY
check "melt: frames of other sizes" melt_raw m4.rgb rgb24 kvtiff:mix/M000.TIF
check "melt: each scaled into the clip as export scales it" cmp -s m4.rgb mix.rgb
check "melt: a seek to frame 5" melt_raw m5.rgb rgb24 kvtiff:clip/CLIP000.TIF in=5 out=5
check "melt: gives frame 5" cmp -s m5.rgb <(frames ref.rgb $frame 5 5)
cat >project.mlt <<'MLT'
<?xml version="1.0"?>
<mlt>
  <producer id="clip" mlt_service="kvtiff"><property name="resource">clip/CLIP000.TIF</property></producer>
  <producer id="mix" mlt_service="kvtiff"><property name="resource">mix/M%03d.TIF</property></producer>
  <playlist id="track"><entry producer="clip" in="0" out="3"/><entry producer="mix" in="1" out="2"/></playlist>
  <tractor id="project"><track producer="track"/></tractor>
</mlt>
MLT
check "melt: a project with two kvtiff clips on a track" melt_raw m6.rgb rgb24 project.mlt
check "melt: renders them in turn" cmp -s m6.rgb <(frames ref.rgb $frame 0 3; frames mix.rgb $frame 1 2)
melt -profile "$work/profile" kvtiff:BAD000.TIF -consumer avformat:bad.rgb f=rawvideo >/dev/null \
  2>bad.log || true
check "melt: a refused file's reason in MLT's log" grep -q "BAD000.TIF: is not a TIFF file" bad.log

# GStreamer: ours beside the system's plug-ins.
export GST_PLUGIN_PATH=$gst_plugins
export GST_REGISTRY=$work/gst-registry.bin
gst_raw() {  # gst_raw OUT FORMAT LOCATION: the frames as raw samples
  gst-launch-1.0 -q kvtiffsrc location="$3" ! "video/x-raw,format=$2" ! filesink location="$1" \
    >"$1.log" 2>&1
}
check "gst-inspect documents kvtiffsrc" sh -c 'gst-inspect-1.0 kvtiffsrc | grep -q location'
check "gst: the sequence from its first file" gst_raw g1.rgb RGB clip/CLIP000.TIF
check "gst: its frames are export's" cmp -s g1.rgb ref.rgb
check "gst: a pattern" gst_raw g2.rgb RGB 'clip/CLIP%03d.TIF'
check "gst: the pattern's frames are export's" cmp -s g2.rgb ref.rgb
check "gst: frames of other sizes" gst_raw g3.rgb RGB mix/M000.TIF
check "gst: each scaled into the clip as export scales it" cmp -s g3.rgb mix.rgb
check "gst: a seek to frame 7 gives frame 7" \
  cmp -s <("$seek_frame" clip/CLIP000.TIF 7 RGB) <(frames ref.rgb $frame 7 7)
check "gst: a URI, through playbin's discoverer" \
  sh -c "gst-discoverer-1.0 'kvtiff://$work/clip/CLIP%25003d.TIF' | grep -q 'Width: 160'"
check "gst: a refused file fails the pipeline" \
  sh -c '! gst-launch-1.0 -q kvtiffsrc location=BAD000.TIF ! fakesink >gbad.log 2>&1'
check "gst: with the reason" grep -q "BAD000.TIF: is not a TIFF file" gbad.log

if ((failures)); then
  echo "$failures checks failed"
  exit 1
fi
echo "every check passed"
