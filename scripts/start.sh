#!/usr/bin/env bash
# Sets up the machine, builds Korvane natively and starts it. Korvane keeps all
# its files next to its executable, so it runs from ./korvane-home, which keeps
# the lists, names and playtime across rebuilds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset native
cmake --build --preset native --target korvane

home=korvane-home
mkdir -p "$home"
cp build/native/src/app/korvane "$home/korvane.new"
mv -f "$home/korvane.new" "$home/korvane"
echo "Korvane starts from $home; its page opens in an app window of Edge, Chromium or Chrome"
echo "when one is on PATH, otherwise in your browser (xdg-open)."
echo "It writes its address below and in $home/korvane.log. Stop it with Ctrl+C."
exec "$home/korvane"
