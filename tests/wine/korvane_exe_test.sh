#!/bin/bash
# korvane.exe under wine: it starts from a fresh program folder, answers /health
# with its exact reply and serves the page carrying a fresh token.
#
#   korvane_exe_test.sh <wine-binary> <korvane.exe>
set -euo pipefail

wine=$1
exe=$2
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-exe-XXXXXX")
second=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-exe2-XXXXXX")
cleanup() {
  pkill -f "$folder/korvane.exe" 2>/dev/null || true
  pkill -f "$second/korvane.exe" 2>/dev/null || true
  sleep 0.5
  rm -rf "$folder" "$second"
}
trap cleanup EXIT

# A desktop program: the GUI subsystem, so starting it opens no console.
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]+\(Windows GUI\)' <<<"$headers" || {
  echo "korvane.exe is not a GUI-subsystem program" >&2
  exit 1
}

# The window opens through the shell's URL handler, which under wine ends in
# xdg-open on the Unix side: a stand-in first on PATH keeps the desktop's browser
# out of the test.
mkdir -p "$folder/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$folder" >"$folder/bin/xdg-open"
chmod +x "$folder/bin/xdg-open"
export PATH="$folder/bin:$PATH"

cp "$exe" "$folder/korvane.exe"
"$here/run-in-wine.sh" "$wine" "$folder/korvane.exe" >"$folder/wine.out" 2>&1 &
first=$!

# The start line names the port (48722, or another when that one is taken).
port=
for _ in $(seq 1 600); do
  if [ -f "$folder/korvane.log" ]; then
    port=$(sed -n 's/.* démarré sur 127\.0\.0\.1:\([0-9]*\), dossier .*/\1/p' "$folder/korvane.log")
    [ -n "$port" ] && break
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "korvane.exe never logged its start line" >&2
  cat "$folder/korvane.log" "$folder/wine.out" >&2 2>/dev/null || true
  exit 1
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

# The program's line, then the digest of the program folder.
health=$(curl -s --max-time 10 "http://127.0.0.1:$port/health")
[ "$(head -n 1 <<<"$health")" = "Korvane/v2.3.3" ] || fail "health reply was '$health'"
grep -Eq '^[0-9a-f]{64}$' <<<"$(sed -n 2p <<<"$health")" || fail "health reply was '$health'"
[ "$(wc -l <<<"$health")" = 2 ] || fail "health reply was '$health'"

page=$(curl -s --max-time 10 "http://127.0.0.1:$port/")
# From a here-string: grep -q stops reading at the match, which would break a
# pipe from echo under pipefail once the page is larger than the pipe buffer.
grep -Eq '<meta name="lanceur-token" content="[0-9a-f]{48}">' <<<"$page" ||
  fail "page without a token: $page"

status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X POST "http://127.0.0.1:$port/health")
[ "$status" = 405 ] || fail "POST /health gave $status"

grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Korvane v2\.3\.3 démarré sur 127\.0\.0\.1:[0-9]+, dossier ' \
  "$folder/korvane.log" || fail "start line: $(cat "$folder/korvane.log")"

[ -f "$folder/data/src-win.exe" ] || fail "no runner template written"
size=$(stat -c %s "$folder/data/src-win.exe")
[ "$size" -ge 200000 ] || fail "runner template of $size bytes"

# A second start of the same folder finds it held, asks the port the first one
# recorded for /health (WinHTTP), opens a window onto it and ends without serving.
timeout 60 "$here/run-in-wine.sh" "$wine" "$folder/korvane.exe" >"$second/wine.out" 2>&1 ||
  fail "second instance did not end: $(cat "$second/wine.out")"
starts=$(grep -c "démarré sur" "$folder/korvane.log")
[ "$starts" = 1 ] || fail "second instance started a server: $(cat "$folder/korvane.log")"
[ "$(curl -s --max-time 10 "http://127.0.0.1:$port/health")" = "$health" ] ||
  fail "first instance stopped answering"
echo "second start handed over to the running instance"

# The quit button: the reply first, then the whole program ends with status 0.
token=$(echo "$page" | sed -n 's/.*<meta name="lanceur-token" content="\([0-9a-f]*\)">.*/\1/p')
quit=$(curl -s --max-time 10 -X POST -H "X-Lanceur-Token: $token" \
  -H "Origin: http://127.0.0.1:$port" -d '{}' "http://127.0.0.1:$port/api/quit")
[ "$quit" = '{"ok":true,"message":"Le lanceur va se fermer et arrêter les jeux lancés depuis celui-ci."}' ] ||
  fail "quit reply was '$quit'"
for _ in $(seq 1 150); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$first" 2>/dev/null && fail "korvane.exe still runs 15 s after the quit"
code=0
wait "$first" || code=$?
[ "$code" = 0 ] || fail "korvane.exe ended with status $code"
grep -q " Fermeture complète demandée : bouton Quitter$" "$folder/korvane.log" ||
  fail "no shutdown line: $(cat "$folder/korvane.log")"

echo "korvane.exe under wine: health, page, template, log line and quit as expected (port $port)"
