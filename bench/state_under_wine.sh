#!/bin/bash
# GET /api/state of korvane.exe under wine with a library of empty dummies: the
# first reply (given at once, while the first scan runs), the first complete one
# (asked every 50 ms until it no longer says scanning) and the p50 of the
# replies after it, from the index. Prints a table.
#
#   state_under_wine.sh <wine-binary> <korvane.exe> [dummies] [rounds]
#
# Run it in a network namespace of its own when port 48722 may be taken; set
# KORVANE_WINEPREFIX for a prefix of its own.
set -euo pipefail

wine=$1
exe=$2
dummies=${3:-10000}
rounds=${4:-21}
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-state-XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    # Ending the wrapper leaves the program that wine runs: it goes by its path,
    # which names this run's own folder.
    pkill -f "$folder/korvane.exe" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

# No window: a stand-in first on PATH takes the address the shell would open.
mkdir -p "$folder/bin"
printf '#!/bin/sh\nexit 0\n' >"$folder/bin/xdg-open"
chmod +x "$folder/bin/xdg-open"
export PATH="$folder/bin:$PATH"

# One id per dummy; every fourth below sub-folders, as catalog paths often are.
(
  cd "$folder" && mkdir games && cd games
  # The ids as text: awk's numbers are doubles, too short for 19 digits.
  seq 0 $((dummies - 1)) | awk '{ id = sprintf("1%018d", $1);
      if ($1 % 4 == 0) print id "/Binaries/Win64"; else print id }' | xargs mkdir -p
  seq 0 $((dummies - 1)) | awk '{ id = sprintf("1%018d", $1);
      d = ($1 % 4 == 0) ? id "/Binaries/Win64" : id; print d "/Game_" $1 "-Win64-Shipping.exe" }' |
    xargs touch
)

cp "$exe" "$folder/korvane.exe"
"$here/../tests/wine/run-in-wine.sh" "$wine" "$folder/korvane.exe" >"$folder/wine.out" 2>&1 &
server=$!

port=
for _ in $(seq 1 1200); do
  if [ -f "$folder/korvane.log" ]; then
    port=$(sed -n 's/.* démarré sur 127\.0\.0\.1:\([0-9]*\), dossier .*/\1/p' "$folder/korvane.log")
    [ -n "$port" ] && break
  fi
  sleep 0.1
done
[ -n "$port" ] || {
  echo "korvane.exe never logged its start line" >&2
  cat "$folder/korvane.log" "$folder/wine.out" >&2 2>/dev/null || true
  exit 1
}

url="http://127.0.0.1:$port/api/state"
begun=$(date +%s.%N)
first=$(curl -s -o "$folder/state.json" -w '%{time_total}' --max-time 600 "$url")
while grep -q '"scanning":true' "$folder/state.json"; do
  sleep 0.05
  curl -s -o "$folder/state.json" --max-time 600 "$url"
done
complete=$(awk -v a="$begun" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
games=$(grep -o '"path":' "$folder/state.json" | wc -l || true)
[ "$games" = "$dummies" ] || {
  echo "the state lists $games games, not $dummies: $(head -c 300 "$folder/state.json")" >&2
  exit 1
}
times=()
for _ in $(seq 1 "$rounds"); do
  times+=("$(curl -s -o /dev/null -w '%{time_total}' --max-time 60 "$url")")
done
p50=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
bytes=$(stat -c %s "$folder/state.json")

printf '%-52s %10s\n' "GET /api/state under wine, $dummies dummies" "ms"
printf '%-52s %10.1f\n' "first reply (during the first scan)" "$(awk -v t="$first" 'BEGIN { print t * 1000 }')"
printf '%-52s %10.1f\n' "first complete reply" "$(awk -v t="$complete" 'BEGIN { print t * 1000 }')"
printf '%-52s %10.1f  (%s bytes)\n' "p50 of $rounds replies after it" "$(awk -v t="$p50" 'BEGIN { print t * 1000 }')" "$bytes"

page=$(curl -s --max-time 10 "http://127.0.0.1:$port/")
token=$(sed -n 's/.*<meta name="lanceur-token" content="\([0-9a-f]*\)">.*/\1/p' <<<"$page")
curl -s --max-time 20 -X POST -H "X-Lanceur-Token: $token" -H "Origin: http://127.0.0.1:$port" \
  -H 'Content-Type: application/json' -d '{}' "http://127.0.0.1:$port/api/quit" >/dev/null || true
wait "$server" 2>/dev/null || true
server=
