#!/bin/sh
# Draws the application icon (a small depth ladder: asks in red above bids in green on the
# page's dark background) and writes every size the program and its packages use.
# Needs ImageMagick; the outputs are committed, so a build does not.
set -eu
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  -fill '#1c1c1c' -draw 'roundrectangle 8,8 247,247 36,36' \
  -fill '#e5484d' \
  -draw 'roundrectangle 40,44 150,70 6,6' \
  -draw 'roundrectangle 40,80 190,106 6,6' \
  -draw 'roundrectangle 40,116 120,130 5,5' \
  -fill '#30a46c' \
  -draw 'roundrectangle 40,140 216,166 6,6' \
  -draw 'roundrectangle 40,176 170,202 6,6' \
  -fill '#d0d0d0' -draw 'rectangle 30,134 226,136' \
  PNG32:256x256.png
convert 256x256.png -resize 128x128 PNG32:128x128.png
convert 256x256.png -resize 32x32 PNG32:32x32.png
convert 256x256.png -define icon:auto-resize=256,128,48,32,16 icon.ico
# Raw 32 x 32 RGBA, row by row, for the window icon embedded in the executable.
convert 32x32.png -depth 8 rgba:32x32.rgba
