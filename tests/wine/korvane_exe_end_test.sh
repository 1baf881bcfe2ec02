#!/bin/bash
# korvane.exe under wine closes the app window it opened when it quits, and the
# window's profile folder is gone by the time korvane.exe has ended:
# - an Edge whose window closes when asked ends by itself;
# - an Edge whose window ignores the request, and one that shows no window, are
#   ended all the same.
#
#   korvane_exe_end_test.sh <wine-binary> <korvane.exe> <edge_stub.exe>
#
# The stand-in's window needs a display, so this script keeps the prefix to
# itself on a wineserver and an Xvfb of its own.
set -euo pipefail

wine=$1
exe=$2
stub=$3
here=$(cd "$(dirname "$0")" && pwd)

source "$here/wine_test_lib.sh"

own_prefix_test end

# <case>|<the window file's text, or none>|<the window's end as the log tells it>
for c in "closes|close|<nil>" "stays|stay|exit status 1" "windowless|none|exit status 1"; do
  IFS='|' read -r name window result <<<"$c"
  current="$work/$name"
  install_with_edge "$current" "$stub" 600
  [ "$window" = none ] || echo "$window" >"$app/window"
  "$wine" cmd /c \
    "set ProgramFiles(x86)=$(winpath "$current/pf86")&& set ProgramFiles=$(winpath "$current/pf")&& set ProgramW6432=$(winpath "$current/pf")&& set LOCALAPPDATA=$(winpath "$current/local")&& set TMP=$(winpath "$current/tmp")&& $program" \
    >>"$current/wine.out" 2>&1 9>&- &
  has_start() { grep -q " démarré sur 127\.0\.0\.1:48722, " "$log" 2>/dev/null; }
  within 600 has_start || fail "$name: korvane.exe never logged its start line: $(cat "$log" "$current/wine.out" 2>/dev/null)"

  recorded() { compgen -G "$app/edge-run-*.txt" >/dev/null; }
  within 300 recorded || fail "$name: msedge.exe was not started: $(cat "$log")"
  record=$(compgen -G "$app/edge-run-*.txt" | head -n 1)
  pid=$(sed -n 1p "$record")
  profile_win=$(sed -n 2p "$record" | sed -n 's/.* --user-data-dir=\([^ ]*\) .*/\1/p')
  profile="$current/tmp/$(basename "${profile_win//\\//}")"
  [ -d "$profile" ] || fail "$name: no profile folder $profile"
  # Past its first seconds the window counts as open.
  sleep 3.5

  read_token
  reply=$(post /api/quit '{}')
  grep -q '"ok":true' <<<"$reply" || fail "$name: quit: $reply"
  gone() { [ -z "$(pids_with "$program")" ]; }
  within 150 gone || fail "$name: korvane.exe did not end: $(cat "$log")"
  edge=$(winpath "$app/msedge.exe")
  [ -z "$(pids_with "$edge" anywhere)" ] || fail "$name: msedge.exe still runs after korvane.exe: $(cat "$log")"
  [ ! -e "$profile" ] || fail "$name: profile folder $profile left: $(cat "$log")"
  grep -q " Fenêtre Edge terminée (pid $pid) : $result$" "$log" ||
    fail "$name: no end line \"$result\" for pid $pid: $(cat "$log")"
  echo "$name: $(grep -o "Fenêtre Edge terminée .*" "$log")"
done
