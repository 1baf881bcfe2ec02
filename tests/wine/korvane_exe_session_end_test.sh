#!/bin/bash
# korvane.exe under wine, told that the user signs out while two dummies run
# (session_end_sender.exe plays Windows's part, ending the process once
# WM_ENDSESSION has been handled): it ends as the quit button does. The dummies
# are gone, their playtime is in listes-jeux.json, the log names the sign-out,
# and korvane.exe exits 0 by itself.
#
#   korvane_exe_session_end_test.sh <wine-binary> <korvane.exe> <session_end_sender.exe>
#
# The dummies need a display, and the sender must share korvane.exe's
# wineserver, so this script keeps the prefix to itself on a wineserver and an
# Xvfb of its own (as run-in-wine.sh --xvfb does for one program).
set -euo pipefail

wine=$1
exe=$2
sender=$3
here=$(cd "$(dirname "$0")" && pwd)

source "$here/wine_test_lib.sh"

own_prefix_test session

# The window opens through the shell's URL handler, which under wine ends in
# xdg-open on the Unix side: a stand-in first on PATH keeps any browser out.
mkdir -p "$work/bin" "$work/prog"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

cp "$exe" "$work/prog/korvane.exe"
log="$work/prog/korvane.log"
"$wine" "$work/prog/korvane.exe" >"$work/wine.out" 2>&1 9>&- &
korvane=$!

started() { grep -q " démarré sur 127\.0\.0\.1:48722, " "$log" 2>/dev/null; }
within 600 started || fail "korvane.exe never logged its start line: $(cat "$log" "$work/wine.out" 2>/dev/null)"

read_token
post /api/games/add '{"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"}' | grep -q '"ok":true' ||
  fail "first game not added"
post /api/games/add '{"id":"2222222222","exe":"beta.exe","name":"Beta"}' | grep -q '"ok":true' ||
  fail "second game not added"
launched=$(post /api/launch '{"paths":["1111111111/bin/alpha.exe","2222222222/beta.exe"]}')
[ "$launched" = '{"ok":true,"message":"2 jeu(x) lancé(s)"}' ] || fail "launch: $launched"
games=$(winpath "$work/prog/games")
count_dummies() { pids_with "$games\\" | wc -l; }
two() { [ "$(count_dummies)" -eq 2 ]; }
within 100 two || fail "the dummies do not run: $(count_dummies)"

# Playtime accrues on the real clock; the 30 s save is far off.
sleep 2
sent=0
"$wine" "$sender" >>"$work/wine.out" 2>&1 9>&- || sent=$?
[ "$sent" = 0 ] || fail "session_end_sender.exe ended with status $sent: $(cat "$log")"

ended() { ! kill -0 "$korvane" 2>/dev/null; }
within 150 ended || fail "korvane.exe still runs after the sign-out"
code=0
wait "$korvane" || code=$?
[ "$code" = 0 ] || fail "korvane.exe ended with status $code: $(cat "$log")"
[ "$(count_dummies)" -eq 0 ] || fail "dummies still run after the sign-out"

grep -q " Fermeture complète demandée : fermeture de la session Windows$" "$log" ||
  fail "no shutdown line: $(cat "$log")"
grep -q "délai maximal" "$log" && fail "the drain ran out: $(cat "$log")"
# Each session booked once, with the seconds it ran.
playtime=$(python3 -c '
import json, sys
stats = json.load(open(sys.argv[1]))["playtime"]
print(" ".join("%d:%s" % (stats[g]["sessions"], stats[g]["totalSeconds"] >= 1) for g in sys.argv[2:]))
' "$work/prog/listes-jeux.json" 1111111111/bin/alpha.exe 2222222222/beta.exe) ||
  fail "no playtime in $(cat "$work/prog/listes-jeux.json")"
[ "$playtime" = "1:True 1:True" ] || fail "playtime: $playtime in $(cat "$work/prog/listes-jeux.json")"

echo "sign-out under wine: $(grep -o 'Fermeture complète demandée : .*' "$log"), dummies gone, sessions booked, exit 0"
