#!/bin/bash
# scan_bench.exe under wine on trees of empty dummies: a bare listing of each
# tree against the library index's first complete scan of it. Prints one table
# per size.
#
#   scan_under_wine.sh <wine-binary> <scan_bench.exe> [dummies...]   (default 10000 30000)
#
# Build scan_bench.exe with -DKORVANE_BENCHMARKS=ON in the windows preset; set
# KORVANE_WINEPREFIX for a prefix of its own.
set -euo pipefail

wine=$1
exe=$2
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 30000)
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-scan-XXXXXX")
trap 'rm -rf "$folder"' EXIT

for dummies in "${sizes[@]}"; do
  rm -rf "$folder/games"
  # The tree of state_under_wine.sh: one id per dummy, every fourth below
  # sub-folders, as catalog paths often are.
  (
    mkdir "$folder/games" && cd "$folder/games"
    seq 0 $((dummies - 1)) | awk '{ id = sprintf("1%018d", $1);
        if ($1 % 4 == 0) print id "/Binaries/Win64"; else print id }' | xargs mkdir -p
    seq 0 $((dummies - 1)) | awk '{ id = sprintf("1%018d", $1);
        d = ($1 % 4 == 0) ? id "/Binaries/Win64" : id; print d "/Game_" $1 "-Win64-Shipping.exe" }' |
      xargs touch
  )
  echo "== $dummies dummies"
  "$here/../tests/wine/run-in-wine.sh" "$wine" "$exe" "Z:${folder//\//\\}" 3
done
