#!/bin/bash
# korvane.exe under wine, killed while two dummies and its app window run:
# - the next start serves on port 48722 again, because no child holds a socket
#   of the killed instance;
# - that start removes what the killed one left: an old ".korvane-copy-*.tmp" below
#   games (a fresh one and a link named like one stay) and an old profile folder
#   whose browser is gone; the profile of the window that still runs (its lock file
#   held open) stays although it is old.
#
#   korvane_exe_kill_test.sh <wine-binary> <korvane.exe> <edge_stub.exe>
#
# The dummies need a display, and they must outlive the korvane.exe that started
# them, so this script keeps the prefix to itself on a wineserver and an Xvfb of
# its own (as run-in-wine.sh --xvfb does for one program) and ends them at the end.
set -euo pipefail

wine=$1
exe=$2
stub=$3
here=$(cd "$(dirname "$0")" && pwd)

source "$here/wine_test_lib.sh"

own_prefix_test kill

# A stand-in Edge below ProgramFiles(x86) that stays a minute.
install_with_edge "$work" "$stub" 600

# Starts korvane.exe from a cmd that sets the variables it reads (wine gives a
# program started from Unix values of its own).
start_korvane() {
  "$wine" cmd /c \
    "set ProgramFiles(x86)=$(winpath "$work/pf86")&& set ProgramFiles=$(winpath "$work/pf")&& set ProgramW6432=$(winpath "$work/pf")&& set LOCALAPPDATA=$(winpath "$work/local")&& set TMP=$(winpath "$work/tmp")&& $program" \
    >>"$work/wine.out" 2>&1 9>&- &
}
start_lines() {
  local n
  n=$(grep -c " démarré sur 127\.0\.0\.1:" "$log" 2>/dev/null) || true
  echo "${n:-0}"
}

start_korvane
has_start() { [ "$(start_lines)" -ge 1 ]; }
within 600 has_start || fail "korvane.exe never logged its start line: $(cat "$log" "$work/wine.out" 2>/dev/null)"
grep -q " démarré sur 127\.0\.0\.1:48722, " "$log" || fail "first start: $(cat "$log")"

recorded() { compgen -G "$app/edge-run-*.txt" >/dev/null; }
within 300 recorded || fail "msedge.exe was not started: $(cat "$log")"
edge_pid=$(sed -n 1p "$(compgen -G "$app/edge-run-*.txt" | head -n 1)")
profile_win=$(sed -n 2p "$(compgen -G "$app/edge-run-*.txt" | head -n 1)" |
  sed -n 's/.* --user-data-dir=\([^ ]*\) .*/\1/p')
live_profile="$work/tmp/$(basename "${profile_win//\\//}")"
[ -d "$live_profile" ] || fail "no profile folder $live_profile"

read_token
post /api/games/add '{"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"}' | grep -q '"ok":true' ||
  fail "first game not added"
post /api/games/add '{"id":"2222222222","exe":"beta.exe","name":"Beta"}' | grep -q '"ok":true' ||
  fail "second game not added"
launched=$(post /api/launch '{"paths":["1111111111/bin/alpha.exe","2222222222/beta.exe"]}')
[ "$launched" = '{"ok":true,"message":"2 jeu(x) lancé(s)"}' ] || fail "launch: $launched"
games=$(winpath "$work/prog/games")
dummies() { [ "$(pids_with "$games\\" | wc -l)" -eq 2 ]; }
within 100 dummies || fail "the dummies do not run: $(pids_with "$games" anywhere)"

# Leftovers of an earlier crash, planted now that the first start's clean-up is
# over: an old temporary file, a fresh one, a link named like one, an abandoned
# profile, and the live window's profile made old.
mkdir -p "$work/outside" "$work/tmp/korvane-ui-abandoned/Default"
echo outside >"$work/outside/kept.txt"
left="$work/prog/games/1111111111/bin"
echo left >"$left/.korvane-copy-123.tmp"
echo fresh >"$left/.korvane-copy-9.tmp"
ln -s "$work/outside/kept.txt" "$left/.korvane-copy-5.tmp"
touch -d '2 hours ago' "$left/.korvane-copy-123.tmp" "$work/tmp/korvane-ui-abandoned"
touch -h -d '2 hours ago' "$left/.korvane-copy-5.tmp"
mkdir -p "$live_profile/Default"
echo '{}' >"$live_profile/Default/Preferences"
touch -d '2 hours ago' "$live_profile"

# SIGKILL, as a crash would end it.
killed=$(pids_with "$program")
[ -n "$killed" ] || fail "no korvane.exe process"
kill -KILL $killed
gone() { [ -z "$(pids_with "$program")" ]; }
within 50 gone || fail "korvane.exe did not end"
kill -0 "$(pids_with "$(winpath "$app/msedge.exe")" | head -n 1)" 2>/dev/null ||
  fail "the window's browser ended with korvane.exe"
dummies || fail "the dummies ended with korvane.exe"
echo "killed korvane.exe ($killed); Edge window (pid $edge_pid) and 2 dummies still run"

start_korvane
second() { [ "$(start_lines)" -ge 2 ]; }
within 600 second || fail "the second start logged no start line: $(cat "$log" "$work/wine.out")"
last=$(grep " démarré sur " "$log" | tail -n 1)
grep -q " démarré sur 127\.0\.0\.1:48722, " <<<"$last" || fail "second start: $(cat "$log")"
grep -q "Port habituel indisponible" "$log" && fail "the usual port was taken: $(cat "$log")"
[ "$(curl -s --max-time 10 http://127.0.0.1:48722/health | head -n 1)" = "Korvane/v2.3.3" ] ||
  fail "no health reply on 48722"
dummies || fail "the dummies ended before the second start"
echo "second start: $last"

cleaned() { grep -q " Nettoyage au démarrage : " "$log"; }
within 100 cleaned || fail "no clean-up line: $(cat "$log")"
grep -q " Nettoyage au démarrage : 1 fichier(s) temporaire(s), 1 profil(s) supprimé(s)$" "$log" ||
  fail "clean-up line: $(grep Nettoyage "$log")"
[ ! -e "$left/.korvane-copy-123.tmp" ] || fail "the old temporary file stayed"
[ -e "$left/.korvane-copy-9.tmp" ] || fail "the fresh temporary file went"
[ -L "$left/.korvane-copy-5.tmp" ] || fail "the link named like a temporary file went"
[ "$(cat "$work/outside/kept.txt")" = outside ] || fail "the file outside changed"
[ ! -e "$work/tmp/korvane-ui-abandoned" ] || fail "the abandoned profile stayed"
[ -f "$live_profile/Default/Preferences" ] || fail "the live window's profile was emptied"
echo "clean-up: $(grep -o 'Nettoyage au démarrage : .*' "$log")"
