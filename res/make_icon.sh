#!/usr/bin/env bash
# Remakes res/bm_updater.ico: a blue rounded tile with a white arrow pointing down onto a
# bar, drawn at 256 pixels and scaled down. The .ico is checked in, so builds never run
# this; run it (ImageMagick needed) only to change the icon.
#   32, 64, 96, 128: 32-bit bitmaps with mask; 256: PNG (8 bits per channel, RGBA).
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One master at 256 pixels, on a transparent background.
"$convert" -size 256x256 xc:none \
  \( -size 256x256 gradient:'#3b8beb-#1a4fa3' \) \
  \( -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 44,44' \) \
  -delete 0 -compose DstIn -composite \
  -fill white -stroke none \
  -draw 'rectangle 106,40 150,124' \
  -draw 'polygon 64,118 192,118 128,186' \
  -draw 'roundrectangle 60,198 196,218 8,8' \
  "PNG32:$work/256.png"

for size in 32 64 96 128; do
  "$convert" "$work/256.png" -filter Lanczos -resize "${size}x${size}" "PNG32:$work/$size.png"
done

# png:format keeps the 256 image RGBA with 8 bits per channel (else it may be stored
# with a palette).
"$convert" -define png:format=png32 "$work/32.png" "$work/64.png" "$work/96.png" "$work/128.png" "$work/256.png" \
  bm_updater.ico
echo "wrote res/bm_updater.ico"
