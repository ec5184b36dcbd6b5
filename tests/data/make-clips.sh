#!/usr/bin/env bash
# make-clips.sh OUTDIR [bench]: generated Annex-B H.264 test clips (baseline, 25 fps, a key frame
# with SPS/PPS every second). Always: clip-320x240.h264 and clip-640x360.h264 (50 frames each),
# clip-320x240-slices.h264 (the same with four slices a picture) and snapshot.jpg (one 640x360
# picture). With "bench": clip-1280x720.h264 and clip-1920x1080.h264 (250 frames each).
set -euo pipefail
out=$1
mode=${2:-}
mkdir -p "$out"
make_clip() {  # size frames [name suffix] [further x264 parameters]
  local f="$out/clip-$1${3:-}.h264"
  [ -s "$f" ] && return 0
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" \
    -c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 \
    -x264-params "repeat-headers=1${4:-}" -f h264 "$f.tmp"
  mv "$f.tmp" "$f"
}
if [ "$mode" = bench ]; then
  make_clip 1280x720 250
  make_clip 1920x1080 250
else
  make_clip 320x240 50
  make_clip 640x360 50
  make_clip 320x240 50 -slices :slices=4
  if [ ! -s "$out/snapshot.jpg" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=640x360:rate=1" -frames:v 1 \
      -f image2 -c:v mjpeg "$out/snapshot.jpg.tmp"
    mv "$out/snapshot.jpg.tmp" "$out/snapshot.jpg"
  fi
fi
