#!/usr/bin/env bash
# Developer step, not run by the build: rasterises the logo into the committed PNG.
# Needs rsvg-convert (Debian: librsvg2-bin); optipng is used when present to shrink the file.
set -euo pipefail

web_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../src/web" && pwd)"
svg="${web_dir}/brand.svg"
png="${web_dir}/brand.png"

if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "rsvg-convert not found: apt-get install -y librsvg2-bin" >&2
  exit 1
fi

rsvg-convert --width 512 --height 512 --format png "${svg}" --output "${png}"

if command -v optipng >/dev/null 2>&1; then
  # Keep colour type 6 (RGBA): the corners must stay transparent.
  optipng -quiet -o7 -strip all -nc "${png}"
fi

echo "wrote ${png}"
