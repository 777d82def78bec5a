#!/usr/bin/env bash
# Renders the icon's PNG sizes from its SVG (package librsvg2-bin); the PNGs are kept in
# the repository so that a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" com.veltrona.KordexReceiver.svg -o "com.veltrona.KordexReceiver-$size.png"
done
