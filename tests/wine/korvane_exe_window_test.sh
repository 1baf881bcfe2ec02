#!/bin/bash
# korvane.exe under wine opens its interface window:
# - in the stand-in msedge.exe below the folder that ProgramFiles(x86) names (one
#   below ProgramFiles too is left alone), with exactly Edge's command line and a
#   profile folder in the temporary folder that goes when the window's process ends;
# - past an msedge.exe that cannot start, in the next one;
# - past msedge.exe programs that end at once with a failure, through the shell's
#   URL handler, while Korvane keeps serving;
# - without any Edge, through the shell's URL handler, which under wine ends in
#   xdg-open on the Unix side (a stand-in here records the address).
#
#   korvane_exe_window_test.sh <wine-binary> <korvane.exe> <edge_stub.exe>
set -euo pipefail

wine=$1
exe=$2
stub=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-window-XXXXXX")
started=()
cleanup() {
  stop_korvane
  rm -rf "$work"
}
trap cleanup EXIT

source "$here/wine_test_lib.sh"

# Ends the korvane.exe started last, and the cmd and wine that started it.
stop_korvane() {
  local pid
  [ -n "${current:-}" ] || return 0
  local program
  program=$(winpath "$current/prog/korvane.exe")
  for pid in $(pids_with "$program" anywhere) "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  started=()
  gone() { [ -z "$(pids_with "$program" anywhere)" ]; }
  within 50 gone || fail "korvane.exe did not end"
}

# A stand-in xdg-open first on the Unix PATH: winebrowser hands it the address.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# start_korvane <case> <ProgramFiles(x86)> <ProgramFiles> <LOCALAPPDATA>: a fresh
# program folder under $work/<case>, started with those variables and TMP set.
# wine gives a program started from Unix its own values for them, so they are
# set in a cmd that starts korvane.exe, which inherits them; wine also copies
# ProgramW6432 into ProgramFiles for every 64-bit program it starts.
start_korvane() {
  current="$work/$1"
  mkdir -p "$current/prog" "$current/tmp"
  cp "$exe" "$current/prog/korvane.exe"
  PATH="$work/bin:$PATH" "$here/run-in-wine.sh" "$wine" cmd /c \
    "set ProgramFiles(x86)=$2&& set ProgramFiles=$3&& set ProgramW6432=$3&& set LOCALAPPDATA=$4&& set TMP=$(winpath "$current/tmp")&& $(winpath "$current/prog/korvane.exe")" \
    >"$current/wine.out" 2>&1 &
  started+=($!)
  has_start_line() { grep -q " démarré sur 127\.0\.0\.1:" "$current/prog/korvane.log" 2>/dev/null; }
  within 600 has_start_line ||
    fail "korvane.exe never logged its start line: $(cat "$current/prog/korvane.log" "$current/wine.out" 2>/dev/null)"
  port=$(sed -n 's/.* démarré sur 127\.0\.0\.1:\([0-9]*\), dossier .*/\1/p' "$current/prog/korvane.log")
}

edge_below() {
  mkdir -p "$1/Microsoft/Edge/Application"
  cp "$stub" "$1/Microsoft/Edge/Application/msedge.exe"
}

# --- Edge under both program folders: the ProgramFiles(x86) one opens the window.
mkdir -p "$work/edge/pf86" "$work/edge/pf" "$work/edge/local"
edge_below "$work/edge/pf86"
edge_below "$work/edge/pf"
start_korvane edge "$(winpath "$work/edge/pf86")" "$(winpath "$work/edge/pf")" "$(winpath "$work/edge/local")"
app="$work/edge/pf86/Microsoft/Edge/Application"
recorded() { compgen -G "$app/edge-run-*.txt" >/dev/null; }
within 300 recorded || fail "msedge.exe was not started: $(cat "$current/prog/korvane.log")"
record=$(compgen -G "$app/edge-run-*.txt" | head -n 1)
pid=$(sed -n 1p "$record")
line=$(sed -n 2p "$record" | tr -d '\r')
profile_win=$(sed -n 's/.* --user-data-dir=\([^ ]*\) .*/\1/p' <<<"$line")
expected="\"$(winpath "$app/msedge.exe")\" --user-data-dir=$profile_win --no-first-run --no-default-browser-check --disable-background-mode --disable-extensions --app=http://127.0.0.1:$port/?window="
[ "${line:0:${#expected}}" = "$expected" ] || fail "command line: $line"
grep -Eq -- '--app=http://127\.0\.0\.1:[0-9]+/\?window=[0-9a-f]{32} --window-size=1420,920$' <<<"$line" ||
  fail "command line: $line"
[ "$profile_win" = "$(winpath "$current/tmp")\\$(basename "${profile_win//\\//}")" ] ||
  fail "profile folder $profile_win is not in the temporary folder"
profile="$current/tmp/$(basename "${profile_win//\\//}")"
[[ "$(basename "$profile")" == korvane-ui-* ]] || fail "profile folder named $profile"
[ -d "$profile" ] || fail "no profile folder $profile while the window is open"
compgen -G "$work/edge/pf/Microsoft/Edge/Application/edge-run-*.txt" >/dev/null &&
  fail "the Edge below ProgramFiles was started too"
[ ! -e "$work/opened.txt" ] || fail "the default browser was asked too: $(cat "$work/opened.txt")"

# Closing the window: its process ends, the end is logged and the profile goes.
touch "$app/release"
ended() { grep -q " Fenêtre Edge terminée (pid $pid) : <nil>$" "$current/prog/korvane.log"; }
within 100 ended || fail "no end line for pid $pid: $(cat "$current/prog/korvane.log")"
within 50 test ! -e "$profile" || fail "profile folder $profile left after the window closed"
echo "Edge: $line"
stop_korvane

# --- An Edge that cannot start: logged, its profile folder removed, the next one
# opens the window.
mkdir -p "$work/broken/pf86/Microsoft/Edge/Application" "$work/broken/pf" "$work/broken/local"
echo "not a program" >"$work/broken/pf86/Microsoft/Edge/Application/msedge.exe"
edge_below "$work/broken/pf"
app="$work/broken/pf/Microsoft/Edge/Application"
echo 3 >"$app/exit-code"
start_korvane broken "$(winpath "$work/broken/pf86")" "$(winpath "$work/broken/pf")" "$(winpath "$work/broken/local")"
within 300 recorded || fail "the second msedge.exe was not started: $(cat "$current/prog/korvane.log")"
pid=$(sed -n 1p "$(compgen -G "$app/edge-run-*.txt" | head -n 1)")
grep -qF " Ouverture Edge impossible : start $(winpath "$work/broken/pf86/Microsoft/Edge/Application/msedge.exe"): " \
  "$current/prog/korvane.log" || fail "no start failure logged: $(cat "$current/prog/korvane.log")"
[ "$(ls "$current/tmp" | wc -l)" = 1 ] || fail "profile folders while one window is open: $(ls "$current/tmp")"
# Past Korvane's first seconds the window counts as open: its end is its closing,
# whatever its status.
sleep 3.5
touch "$app/release"
ended3() { grep -q " Fenêtre Edge terminée (pid $pid) : exit status 3$" "$current/prog/korvane.log"; }
within 100 ended3 || fail "no end line with the exit status: $(cat "$current/prog/korvane.log")"
within 50 bash -c "[ -z \"\$(ls -A '$current/tmp')\" ]" || fail "profile folder left: $(ls "$current/tmp")"
echo "broken Edge: $(grep -F "Ouverture Edge impossible" "$current/prog/korvane.log" | cut -d' ' -f3-)"
stop_korvane

opened() { [ -s "$work/opened.txt" ]; }

# --- Edges that end at once with a failure, as a broken install does: each is
# tried in turn, then the shell's URL handler; no window was ever open, so no
# grace period ends Korvane.
rm -f "$work/opened.txt"
mkdir -p "$work/failing/local"
for folder in pf86 pf; do
  edge_below "$work/failing/$folder"
  echo 1 >"$work/failing/$folder/Microsoft/Edge/Application/exit-code"
  touch "$work/failing/$folder/Microsoft/Edge/Application/release"
done
start_korvane failing "$(winpath "$work/failing/pf86")" "$(winpath "$work/failing/pf")" "$(winpath "$work/failing/local")"
within 300 opened || fail "no address reached xdg-open: $(cat "$current/prog/korvane.log")"
for folder in pf86 pf; do
  compgen -G "$work/failing/$folder/Microsoft/Edge/Application/edge-run-*.txt" >/dev/null ||
    fail "the Edge below $folder was not tried: $(cat "$current/prog/korvane.log")"
done
[ "$(grep -c " Fenêtre Edge terminée (pid [0-9]*) : exit status 1$" "$current/prog/korvane.log")" = 2 ] ||
  fail "log: $(cat "$current/prog/korvane.log")"
grep -Eqx "http://127\.0\.0\.1:$port/\?window=[0-9a-f]{32}" "$work/opened.txt" ||
  fail "xdg-open was given: $(cat "$work/opened.txt")"
[ -z "$(ls -A "$current/tmp")" ] || fail "profile folders left: $(ls "$current/tmp")"
# Well past the grace period a window's end would have started.
sleep 3.5
[ "$(curl -s --max-time 10 "http://127.0.0.1:$port/health" | head -n 1)" = "Korvane/v2.3.3" ] ||
  fail "Korvane no longer serves: $(cat "$current/prog/korvane.log")"
grep -q "Fermeture complète" "$current/prog/korvane.log" && fail "log: $(cat "$current/prog/korvane.log")"
echo "failing Edges: $(grep -F "Fenêtre Edge terminée" "$current/prog/korvane.log" | cut -d' ' -f3- | paste -sd';')"
stop_korvane

# --- No Edge anywhere: the shell's URL handler gets the window address.
rm -f "$work/opened.txt"
mkdir -p "$work/shell/pf86" "$work/shell/pf" "$work/shell/local"
start_korvane shell "$(winpath "$work/shell/pf86")" "$(winpath "$work/shell/pf")" "$(winpath "$work/shell/local")"
within 300 opened || fail "no address reached xdg-open: $(cat "$current/prog/korvane.log")"
grep -Eqx "http://127\.0\.0\.1:$port/\?window=[0-9a-f]{32}" "$work/opened.txt" ||
  fail "xdg-open was given: $(cat "$work/opened.txt")"
[ "$(wc -l <"$current/prog/korvane.log")" = 1 ] || fail "log: $(cat "$current/prog/korvane.log")"
[ -z "$(ls -A "$current/tmp")" ] || fail "a profile folder was made: $(ls "$current/tmp")"
echo "shell: $(cat "$work/opened.txt")"
