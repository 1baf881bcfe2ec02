#!/usr/bin/env bash
# Window tests of the Windows runner under wine and Xvfb.
# usage: wine_runner_test.sh <wine64> <runner.exe> <prefix> <mode> [title] [probe.exe]
#   default-title <title>  no arguments: the window is named after the project
#   title <title>          --title <title>: the window carries exactly that title
#   tray <title>           --tray --title <title>: icon only, no visible window
#   tray-menu <title>      in tray mode, the icon's menu shows, hides and quits
#   tray-restart <title> <probe.exe>
#                          in tray mode, the icon comes back after the probe drops it
#                          and announces a restarted Explorer; its menu still quits
#   resize <title>         the source button stays 40 pixels above the bottom edge
#   terminate <title>      TerminateProcess (taskkill /F) ends it and its window
#   branded <title>        a copy branded in place (zero padding) names its window <title>
set -euo pipefail
wine=$1
runner=$2
export WINEPREFIX=$3
mode=$4
title=${5:-}
probe=${6:-}
source "$(dirname "$0")/x11_test_lib.sh"
export WINEDEBUG=-all
wineserver="$(dirname "$wine")/wineserver"
checker="$(cd "$(dirname "$0")/../../tools" && pwd)/check_runner_texts.py"

start_xvfb
# The prefix's desktop process must come up on this test's display.
stop_wine() { "$wineserver" -k 2>/dev/null || true; }
stop_wine
trap 'stop_wine; cleanup' EXIT

exe="$WORK_DIR/game.exe"
if [ "$mode" = branded ]; then
  python3 "$checker" "$runner" --write-branded "$exe"
else
  cp "$runner" "$exe"
fi

args=()
case "$mode" in
  title | terminate | resize) args=(--title "$title") ;;
  tray | tray-menu | tray-restart) args=(--tray --title "$title") ;;
esac
(cd "$WORK_DIR" && exec "$wine" "$exe" "${args[@]}") >"$WORK_DIR/out" 2>&1 &
pid=$!
CLEANUP_PIDS+=("$pid")

# choose_menu_entry <tray window> <offset>: opens the icon's menu (right click
# on the first icon) and clicks the entry <offset> pixels below the menu's top.
choose_menu_entry() {
  xdotool mousemove --window "$1" 10 10 click 3
  sleep 1
  xdotool mousemove_relative 30 "$2" click 1
}

wait_visible() {  # wait_visible <title> yes|no
  for ((i = 0; i < 50; i++)); do
    if [ -n "$(visible_windows "$1")" ]; then [ "$2" = yes ] && return 0; else [ "$2" = no ] && return 0; fi
    sleep 0.1
  done
  return 1
}

case "$mode" in
  tray | tray-menu | tray-restart)
    # Wine shows notification-area icons in a window of its own; once it is up,
    # the runner has added its icon and is past the point of hiding its window.
    tray=$(wait_for_window "Wine System Tray" 60) || fail "no notification-area icon"
    sleep 3
    kill -0 "$pid" 2>/dev/null || fail "runner ended: $(cat "$WORK_DIR/out")"
    [ -z "$(visible_windows "$title")" ] || fail "tray mode shows a window named '$title'"
    if [ "$mode" = tray-menu ]; then
      # Entries: Show, Hide, a separator, Quit.
      choose_menu_entry "$tray" 11
      wait_visible "$title" yes || fail "Show did not bring the window up"
      id=$(visible_windows "$title" | head -n 1)
      # Move the window off the tray's window so the icon can be clicked again.
      xdotool windowmove "$id" 400 300
      sleep 0.5
      choose_menu_entry "$tray" 28
      wait_visible "$title" no || fail "Hide left the window shown"
      kill -0 "$pid" 2>/dev/null || fail "runner ended on Hide"
      choose_menu_entry "$tray" 53
      expect_ends "$pid" 10
      status=0
      wait "$pid" || status=$?
      [ "$status" -eq 0 ] || fail "Quit ended the runner with $status"
    fi
    if [ "$mode" = tray-restart ]; then
      [ -n "$probe" ] || fail "tray-restart needs the probe"
      "$wine" "$probe" >"$WORK_DIR/probe" 2>&1 || fail "probe: $(cat "$WORK_DIR/probe")"
      kill -0 "$pid" 2>/dev/null || fail "runner ended on the announcement"
      tray=$(wait_for_window "Wine System Tray" 10) || fail "no notification-area icon"
      sleep 1
      # The icon that came back carries the runner's menu: Quit (below Show,
      # Hide and the separator) ends it.
      choose_menu_entry "$tray" 53
      expect_ends "$pid" 10
      status=0
      wait "$pid" || status=$?
      [ "$status" -eq 0 ] || fail "Quit ended the runner with $status"
    fi
    echo "ok: $mode"
    exit 0
    ;;
esac

id=$(wait_for_window "$title" 60) || fail "no window named '$title': $(cat "$WORK_DIR/out")"
for ((i = 0; i < 50; i++)); do
  [ -n "$(visible_windows "$title")" ] && break
  sleep 0.1
done
[ -n "$(visible_windows "$title")" ] || fail "window '$title' is not shown"
net_name=$(utf8_property "$id" _NET_WM_NAME)
[ "$net_name" = "$title" ] || fail "_NET_WM_NAME is '$net_name', expected '$title'"

# button_at <window id> <client height>: the button is where it belongs (40
# pixels above the bottom) and the white background just above it. With visual
# styles its face is white too, so its left edge (x 10 to 12) is what shows.
pixel() { "$(dirname "$0")/x11_pixel.py" "$@"; }
button_edge_at() {  # button_edge_at <window id> <y>
  local x
  for x in 10 11 12; do
    [ "$(pixel "$1" "$x" "$2")" != "255 255 255" ] && return 0
  done
  return 1
}
button_at() {
  local top=$(($2 - 40)) i
  for ((i = 0; i < 30; i++)); do
    if button_edge_at "$1" $((top + 12)) && [ "$(pixel "$1" 12 $((top - 4)))" = "255 255 255" ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "no button 40 pixels above the bottom of a $2-pixel high client area"
}

if [ "$mode" = resize ]; then
  height=$(xwininfo -id "$id" | sed -n 's/^ *Height: //p')
  button_at "$id" "$height"
  for size in "500 480" "450 250"; do
    set -- $size
    xdotool windowsize "$id" "$1" "$2"
    button_at "$id" "$2"
  done
elif [ "$mode" = terminate ]; then
  # The way Korvane ends dummies: TerminateProcess on the process.
  "$wine" taskkill /F /IM game.exe >/dev/null 2>&1 || fail "taskkill failed"
  expect_ends "$pid" 10
  [ -z "$(visible_windows "$title")" ] || fail "window outlived the runner"
else
  kill -0 "$pid" 2>/dev/null || fail "runner ended on its own"
fi
echo "ok: $mode"
