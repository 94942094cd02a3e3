#!/usr/bin/env bash
# Draws the demo's images with ImageMagick and makes its sounds with sox. Every asset is
# our own; the output is committed, so this runs only when an asset changes.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p image sound
font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
# The last argument is the output; no dates or other chunks, so a rerun gives the same bytes.
im() { convert "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "${@: -1}"; }

# Backgrounds: 800 x 600.
im -size 800x600 gradient:'#1b2a4a-#6a4c7c' \
   \( -size 800x600 xc:none -fill '#ffffff30' -draw 'circle 620,140 620,60' -draw 'circle 180,420 180,380' \) \
   -composite -font "$font" -pointsize 96 -fill '#f4ecff' -stroke '#3a2550' -strokewidth 3 \
   -gravity north -annotate +0+110 'Velisto' -pointsize 22 -stroke none -fill '#e8dcff' \
   -annotate +0+230 'a small demo of the engine' image/title.png
im -size 800x600 gradient:'#a8d8ff-#f6f1e0' -fill '#7fb069' -draw 'rectangle 0,430 800,600' \
   -fill '#5b8c4a' -draw 'ellipse 160,450 220,60 180,360' -draw 'ellipse 640,470 260,70 180,360' \
   -fill '#ffffffd0' -draw 'ellipse 200,120 90,26 0,360' -draw 'ellipse 560,90 120,30 0,360' image/bg_field.png
im -size 800x600 gradient:'#2b1d14-#6b4a33' -fill '#8a6a4d' -draw 'rectangle 0,440 800,600' \
   -fill '#f2d9a0' -draw 'rectangle 520,90 700,300' -fill '#3c2a1c' -draw 'rectangle 606,90 614,300' \
   -draw 'rectangle 520,191 700,199' image/bg_room.png

# Characters with alpha: simple figures, 240 x 420.
figure() {
  im -size 240x420 xc:none -fill "$2" -draw 'ellipse 120,90 62,70 0,360' \
     -draw 'roundrectangle 40,150 200,420 40,40' -fill '#ffffffb0' -draw 'ellipse 100,80 10,12 0,360' \
     -draw 'ellipse 140,80 10,12 0,360' -fill '#00000080' -draw 'ellipse 100,82 4,6 0,360' \
     -draw 'ellipse 140,82 4,6 0,360' "$1"
}
figure image/chara_a.png '#e07a5f'
figure image/chara_b.png '#3d7ea6'
# A soft vertical fade for masking a character's lower edge (grey = opacity).
im -size 240x420 gradient:white-black -sigmoidal-contrast 6,70% -colorspace Gray image/mask_fade.png

# Buttons: 240 x 56.
button() {
  im -size 240x56 xc:none -fill "$2" -stroke '#ffffff' -strokewidth 2 -draw 'roundrectangle 2,2 237,53 14,14' \
     -font "$font" -pointsize 24 -fill '#ffffff' -stroke none -gravity center -annotate +0+0 "$3" "$1"
}
button image/button_start.png '#5a3f8cd0' 'Start'
button image/button_load.png '#5a3f8cd0' 'Load'

# Message window and click-wait glyphs.
im -size 760x170 xc:none -fill '#10082090' -stroke '#e8dcff' -strokewidth 2 \
   -draw 'roundrectangle 1,1 758,168 16,16' image/window.png
im -size 20x20 xc:none -fill '#f4ecff' -draw 'polygon 2,4 18,4 10,16' image/glyph_line.png
im -size 20x20 xc:none -fill '#f4ecff' -draw 'rectangle 3,3 16,16' image/glyph_page.png

# Rule images for transitions (grey levels decide the order pixels change in).
im -size 800x600 gradient:black-white -rotate 90 -resize 800x600! -colorspace Gray image/rule_wipe.png
im -size 64x64 radial-gradient:black-white -colorspace Gray image/rule_dots.png

# Sounds: an intro and loop pair ("_a" plays once, then "_b" loops), a click and a short "voice". Each
# tone of a chord is its own input channel, mixed down to one.
tone() { local out=$1 voices=$2; shift 2; sox -q -r 44100 -c "$voices" -n -c 1 -C 1 "$out" "$@" rate 22050; }
tone sound/theme_a.ogg 3 synth 1.5 pluck C4 pluck E4 pluck G4 fade q 0 1.5 0.5 gain -3
tone sound/theme_b.ogg 3 synth 4 sine C3 sine E3 sine G3 tremolo 2 40 gain -9
tone sound/click.ogg 1 synth 0.15 pluck 1200 fade q 0 0.15 0.12 gain -3
tone sound/voice_hello.ogg 2 synth 1 sine 180-240 sine 360-480 tremolo 6 30 fade q 0.05 1 0.4 gain -6

# More title buttons, the settings screen's switch and way back, and a slider's track and knob.
button image/button_name.png '#5a3f8cd0' 'Name'
button image/button_settings.png '#5a3f8cd0' 'Settings'
button image/button_back.png '#5a3f8cd0' 'Back'
button image/button_fullscreen.png '#3f6a8cd0' 'Full screen'
im -size 240x16 xc:none -fill '#e8dcff60' -stroke '#e8dcff' -draw 'roundrectangle 1,3 238,12 5,5' image/slider_track.png
im -size 20x24 xc:none -fill '#f4ecff' -stroke '#5a3f8c' -strokewidth 2 -draw 'roundrectangle 1,1 18,22 5,5' \
   image/slider_knob.png
# Name plates of the two speakers' windows.
im -size 330x120 xc:none -fill '#10082090' -stroke '#e07a5f' -strokewidth 2 -draw 'roundrectangle 1,1 328,118 12,12' \
   image/window_left.png
im -size 330x120 xc:none -fill '#10082090' -stroke '#3d7ea6' -strokewidth 2 -draw 'roundrectangle 1,1 328,118 12,12' \
   image/window_right.png

# A layered Photoshop picture: a framed painting on the wall. Flat runs of colour keep its RLE rows short.
convert -size 200x150 xc:'#f2d9a0' -fill '#e07a5f' -draw 'circle 70,70 70,30' -fill '#3d7ea6' \
   -draw 'rectangle 110,40 170,120' -bordercolor '#6b4a33' -border 8 -depth 8 -strip -compress RLE image/painting.psd

# Movies (Theora): a short opening over the whole screen and a small one shown in a layer.
movie() { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$2" -c:v libtheora -q:v 4 -an \
   -fflags +bitexact -flags:v +bitexact -metadata:s:v encoder=Theora "$1"; }
mkdir -p movie
movie movie/opening.ogv 'gradients=s=320x240:rate=12:c0=#1b2a4a:c1=#6a4c7c:c2=#e07a5f:c3=#3d7ea6:speed=0.05:seed=7,trim=duration=1.5'
movie movie/window.ogv 'mandelbrot=s=160x120:rate=12:end_pts=300,trim=duration=1.5'
# Labels of the name entry and the settings screen.
label() { im -size "$2" xc:none -font "$font" -pointsize 22 -fill '#f4ecff' -stroke '#3a2550' -strokewidth 1 \
   -gravity west -annotate +0+0 "$3" "$1"; }
label image/label_name.png 300x40 'Your name, then Enter:'
label image/label_music.png 170x36 'Music'
label image/label_sounds.png 170x36 'Sounds'
