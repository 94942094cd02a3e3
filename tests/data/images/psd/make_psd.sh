#!/usr/bin/env bash
# Writes the Photoshop test images with ImageMagick (the tests ask ImageMagick for their pixels again).
# Run from anywhere; the files land beside this script.
set -euo pipefail
cd "$(dirname "$0")"
plasma() { convert -size "$1" -seed "$2" plasma:fractal -depth 8 "${@:3}"; }

# Merged pictures: RGB raw and PackBits; RGBA near white, so that taking colours off white stays in range.
plasma 7x5 3 -compress None rgb_raw.psd
plasma 7x5 3 -compress RLE rgb_rle.psd
plasma 9x7 4 +level 80%,100% -alpha set -channel A -fx 'i==0?0:(i==8?1:0.25+0.75*j/6)' +channel \
  -compress RLE rgba_rle.psd
# Layers: an opaque one at (3, 2), and one with transparent pixels at (6, 5).
convert -size 12x9 -seed 5 plasma:fractal \
  \( -size 5x4 -seed 6 plasma:fractal -set label Sky -set page +3+2 \) \
  \( -size 4x3 xc:none -fill '#ff8000' -draw 'point 1,1' -draw 'rectangle 2,0 3,2' -set label Glow \
     -set page +6+5 \) -depth 8 -compress RLE layered.psd
# Refused kinds.
plasma 4x3 7 -colorspace Gray -compress RLE grey.psd
plasma 4x3 7 -depth 16 -compress RLE deep.psd
plasma 4x3 7 -colorspace CMYK -compress RLE cmyk.psd
