#!/usr/bin/env bash
# Renders the program's 48 px icon from its scalable one. The PNG is committed, so that building
# needs no SVG renderer; run this again after changing the SVG (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources/desktop"
rsvg-convert --width 48 --height 48 org.korvani.Korvani.svg --output org.korvani.Korvani.png
