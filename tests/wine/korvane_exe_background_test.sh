#!/bin/bash
# korvane.exe under wine goes on behind its closed window while a game runs:
# - with its window (the stand-in msedge.exe) open and a game launched for one
#   minute, only the game's icon is in the notification area;
# - the window's process ends: past the grace korvane.exe still serves, the game
#   still runs, the log and standard output say so, and Korvane's icon is in
#   wine's notification area with the games running as its tip, and its balloon;
# - the minute over, the timer ends the game, and korvane.exe ends after its
#   grace, its icon gone with it.
#
#   korvane_exe_background_test.sh <wine-binary> <korvane.exe> <edge_stub.exe> <tray_tips.exe>
#
# The shortest timer is one minute, and the test waits for it.
set -euo pipefail

wine=$1
exe=$2
stub=$3
tips_exe=$4
here=$(cd "$(dirname "$0")" && pwd)

source "$here/wine_test_lib.sh"

# The game and the window must share korvane.exe's wineserver and display.
own_prefix_test background

# A stand-in Edge below ProgramFiles(x86) that stays until told to go.
install_with_edge "$work" "$stub" 1800

# The tips of the icons in wine's notification area, one a line; each look takes
# over half a second (the mouse rests on every icon), so waits on them count
# fewer rounds.
tips() { "$wine" "$tips_exe" 9>&- | tr -d '\r'; }
has_tip() {
  local shown
  shown=$(tips) || true
  grep -qxF "$1" <<<"$shown"
}

"$wine" cmd /c \
  "set ProgramFiles(x86)=$(winpath "$work/pf86")&& set ProgramFiles=$(winpath "$work/pf")&& set ProgramW6432=$(winpath "$work/pf")&& set LOCALAPPDATA=$(winpath "$work/local")&& set TMP=$(winpath "$work/tmp")&& $program" \
  >"$work/wine.out" 2>&1 9>&- &
has_start() { grep -q " démarré sur 127\.0\.0\.1:48722, " "$log" 2>/dev/null; }
within 600 has_start || fail "korvane.exe never logged its start line: $(cat "$log" "$work/wine.out" 2>/dev/null)"
recorded() { compgen -G "$app/edge-run-*.txt" >/dev/null; }
within 300 recorded || fail "msedge.exe was not started: $(cat "$log")"
edge_pid=$(sed -n 1p "$(compgen -G "$app/edge-run-*.txt" | head -n 1)")

read_token
post /api/games/add '{"id":"1111111111","exe":"alpha.exe","name":"Alpha"}' | grep -q '"ok":true' ||
  fail "game not added"
launched=$(post /api/launch '{"paths":["1111111111/alpha.exe"],"minutes":1}')
grep -q '"ok":true' <<<"$launched" || fail "launch: $launched"
game=$(winpath "$work/prog/games/1111111111/alpha.exe")
game_runs() { [ -n "$(pids_with "$game")" ]; }
within 100 game_runs || fail "the game does not run: $(cat "$log")"
game_icon() { has_tip Alpha; }
within 15 game_icon || fail "no icon for the game: $(tips)"
has_tip "Korvane : 1 jeu(x) en cours" && fail "Korvane's icon while its window is open"

# Past Korvane's first seconds the window counts as open: its end is its closing.
sleep 3.5
touch "$app/release"
closed() { grep -q " Fenêtre Edge terminée (pid $edge_pid) : <nil>$" "$log"; }
within 100 closed || fail "no end line for the window: $(cat "$log")"
behind() { grep -q " Korvane continue en arrière-plan : 1 jeu(x) en cours$" "$log"; }
within 100 behind || fail "no line saying Korvane goes on: $(cat "$log")"

[ "$(curl -s --max-time 10 http://127.0.0.1:48722/health | head -n 1)" = "Korvane/v2.3.3" ] ||
  fail "korvane.exe no longer serves: $(cat "$log")"
game_runs || fail "the game ended with the window: $(cat "$log")"
grep -q "Fermeture complète" "$log" && fail "korvane.exe is ending: $(cat "$log")"
korvane_icon() { has_tip "Korvane : 1 jeu(x) en cours"; }
within 15 korvane_icon || fail "no Korvane icon in the notification area: $(tips)"
balloon() {
  local shown
  shown=$("$wine" "$tips_exe" balloons 9>&- | tr -d '\r') || true
  grep -qxF "Korvane continue en arrière-plan pour les jeux en cours. Son icône rouvre la page, arrête les jeux ou quitte." <<<"$shown"
}
within 100 balloon || fail "no balloon: $("$wine" "$tips_exe" balloons 9>&-)"
tr -d '\r' <"$work/wine.out" |
  grep -qxF "Korvane continue en arrière-plan : 1 jeu(x) en cours. Page : http://127.0.0.1:48722/ ; relancer Korvane y ouvre une fenêtre." ||
  fail "standard output: $(cat "$work/wine.out")"
echo "behind: $(grep -o 'Korvane continue en arrière-plan : .*' "$log"); icons: $(tips | paste -sd';')"

# The minute launched with the game, then the grace.
timer_ended() { grep -q " Jeu arrêté 1111111111/alpha\.exe: Alpha, arrêté par le minuteur$" "$log"; }
within 900 timer_ended || fail "the timer did not end the game: $(cat "$log")"
ending() { grep -q " Fermeture complète demandée : dernier jeu terminé, aucune fenêtre ouverte$" "$log"; }
within 100 ending || fail "no end after the last game: $(cat "$log")"
stop_at=$(grep -n " Jeu arrêté 1111111111/alpha\.exe: " "$log" | cut -d: -f1)
end_at=$(grep -n " Fermeture complète demandée : " "$log" | cut -d: -f1)
[ "$stop_at" -lt "$end_at" ] || fail "the end came before the game's: $(cat "$log")"
gone() { [ -z "$(pids_with "$program")" ]; }
within 150 gone || fail "korvane.exe still runs: $(cat "$log")"
game_runs && fail "the game outlived korvane.exe"
no_icons() { [ -z "$(tips)" ]; }
within 15 no_icons || fail "icons left in the notification area: $(tips)"
echo "timer and end: $(grep -o 'Jeu arrêté .*' "$log"); $(grep -o 'Fermeture complète demandée : .*' "$log")"
