#!/bin/sh
# Writes the image fixtures of the display tests with ImageMagick: PNGs of every colour type and depth, and JPEGs.
set -eu
out=${1:-$(dirname "$0")/../data/images}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 7 x 5 pixels (odd sizes catch pitch mistakes): colour ramps with a stepped alpha, and a grey ramp.
python3 - "$tmp" <<'PY'
import sys
w, h = 7, 5
rgba = bytearray()
grey = bytearray()
for y in range(h):
    for x in range(w):
        rgba += bytes([x * 36, y * 60, (x * y * 9) % 256, (x * 40 + y * 10) % 256 if x else 0])
        grey.append((x * 37 + y * 19) % 256)
open(sys.argv[1] + "/rgba.raw", "wb").write(rgba)
open(sys.argv[1] + "/grey.raw", "wb").write(grey)
PY
# -strip: no time stamps or colour chunks, so the fixtures stay byte-identical from run to run.
rgba="-size 7x5 -depth 8 rgba:$tmp/rgba.raw -strip"
grey="-size 7x5 -depth 8 gray:$tmp/grey.raw -strip"

for depth in 1 2 4 8 16; do
  png $grey -depth $depth -define png:color-type=0 -define png:bit-depth=$depth "$out/grey$depth.png"
done
convert $rgba -alpha off -define png:color-type=2 -define png:bit-depth=8 "$out/rgb8.png"
convert $rgba -alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16 "$out/rgb16.png"
convert $rgba -alpha off -colors 16 -define png:color-type=3 "$out/palette.png"
convert $rgba -channel A -threshold 50% +channel -colors 16 PNG8:"$out/palette_trns.png"
convert $grey \( $grey -negate \) -alpha off -compose CopyOpacity -composite -define png:color-type=4 -define png:bit-depth=8 "$out/grey_alpha8.png"
convert $grey \( $grey -negate \) -alpha off -compose CopyOpacity -composite -depth 16 -define png:color-type=4 -define png:bit-depth=16 "$out/grey_alpha16.png"
convert $rgba -define png:color-type=6 -define png:bit-depth=8 "$out/rgba8.png"
convert $rgba -depth 16 -define png:color-type=6 -define png:bit-depth=16 "$out/rgba16.png"
convert $rgba -interlace PNG -define png:color-type=6 -define png:bit-depth=8 "$out/rgba_interlaced.png"

# JPEGs: smooth content and no chroma subsampling, so a fast-DCT decode stays close to ImageMagick's.
convert -size 24x16 gradient:'#2080c0-#e0a040' -strip -quality 95 -sampling-factor 1x1 "$out/photo.jpg"
convert -size 24x16 gradient:white-black -rotate 90 -resize 24x16! -colorspace Gray -strip -quality 95 "$out/mask.jpg"
convert -size 12x16 gradient:white-black -colorspace Gray -strip -quality 95 "$out/mask_small.jpg"
convert "$out/photo.jpg" -colorspace CMYK -strip -quality 95 "$out/cmyk.jpg"

# Report colour type and depth of every PNG (IHDR bytes 24 and 25).
for f in "$out"/*.png; do
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(sys.argv[1].rsplit("/",1)[1], "depth", d[24], "type", d[25], "interlace", d[28])' "$f"
done
