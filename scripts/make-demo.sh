#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes a small demo show into the given folder: short clips in the three formats, some in
# a subfolder, with sound. Existing clips are kept.
set -euo pipefail
folder="${1:?usage: make-demo.sh FOLDER}"
mkdir -p "$folder/more"

clip() {  # source, seconds, output, video codec options, audio codec
  local out="$3"
  [ -s "$out" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "$1" -f lavfi -i "sine=frequency=330:duration=$2" -t "$2" \
    $4 -pix_fmt yuv420p -c:a "$5" -b:a 96k "$out"
}
clip "testsrc2=size=1280x720:rate=25" 6 "$folder/01-testcard.avi" "-c:v mpeg4 -q:v 3" mp3
clip "smptehdbars=size=1280x720:rate=25" 4 "$folder/02-bars.mpg" "-c:v mpeg2video -q:v 3 -f mpeg" mp2
clip "mandelbrot=size=960x540:rate=25" 6 "$folder/more/03-fractal.wmv" "-c:v wmv2 -q:v 3 -f asf" wmav2
clip "gradients=size=640x480:rate=25:speed=0.02" 5 \
  "$folder/more/04-gradient.avi" "-c:v mpeg4 -q:v 3" mp3
echo "Demo show in $folder"
