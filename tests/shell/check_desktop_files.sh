#!/bin/sh
# The bundle's desktop entry passes desktop-file-validate; each hicolor icon and
# the status item's icons are PNGs of the size their folder names.
set -eu
bundle=$1
desktop-file-validate "$bundle/share/applications/omra.desktop"
grep -qx 'Icon=omra' "$bundle/share/applications/omra.desktop"
for size in 16 24 32 48 64 128 256; do
  got=$(identify -format '%m %wx%h' "$bundle/share/icons/hicolor/${size}x${size}/apps/omra.png")
  [ "$got" = "PNG ${size}x${size}" ] || { echo "hicolor ${size}: $got" >&2; exit 1; }
done
for icon in iconOn@2x.png iconOff@2x.png; do
  got=$(identify -format '%m %wx%h' "$bundle/resources/$icon")
  [ "$got" = "PNG 32x32" ] || { echo "$icon: $got" >&2; exit 1; }
done
echo "desktop files valid"
