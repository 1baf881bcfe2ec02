#!/usr/bin/env bash
# Process tests of the Linux runner.
# usage: linux_runner_test.sh <runner> no-display | title <text> | default-title <text> | tray <text>
#   tray: under a window manager the window starts minimised and closes normally
set -euo pipefail
runner=$1
mode=$2
source "$(dirname "$0")/x11_test_lib.sh"

case "$mode" in
  no-display)
    # Without a display the runner still lives until it is killed, silently.
    WORK_DIR=$(mktemp -d)
    env -u DISPLAY "$runner" --title "Quiet" >"$WORK_DIR/out" 2>&1 &
    pid=$!
    CLEANUP_PIDS+=("$pid")
    sleep 1.5
    kill -0 "$pid" 2>/dev/null || fail "runner ended without a display"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 143 ] || fail "expected death by SIGTERM (143), got $status"
    [ ! -s "$WORK_DIR/out" ] || fail "runner wrote output: $(cat "$WORK_DIR/out")"
    ;;
  title | default-title | tray)
    title=$3
    start_xvfb
    # A minimised start needs a window manager to be seen.
    [ "$mode" = tray ] && start_wm
    args=()
    case "$mode" in
      title) args=(--title "$title") ;;
      tray) args=(--tray --title "$title") ;;
    esac
    "$runner" "${args[@]}" &
    pid=$!
    CLEANUP_PIDS+=("$pid")
    id=$(wait_for_window "$title" 10) || fail "no window named '$title'"
    [ "$(xprop -id "$id" _NET_WM_PID | sed 's/.* = //')" = "$pid" ] ||
      fail "window $id does not belong to the runner"
    net_name=$(utf8_property "$id" _NET_WM_NAME)
    wm_name=$(utf8_property "$id" WM_NAME)
    [ "$net_name" = "$title" ] || fail "_NET_WM_NAME is '$net_name', expected '$title'"
    [ "$wm_name" = "$title" ] || fail "WM_NAME is '$wm_name', expected '$title'"
    # WM_NAME is a Latin-1 STRING when the title fits Latin-1 (COMPOUND_TEXT
    # otherwise): xprop then finds the window by the title's Latin-1 bytes.
    if latin1=$(printf '%s' "$title" | iconv -f UTF-8 -t LATIN1 2>/dev/null); then
      xprop -name "$latin1" _NET_WM_PID | grep -q " = $pid\$" || fail "xprop -name '$title' fails"
    fi
    if [ "$mode" = tray ]; then
      # No notification area here: the window starts minimised instead.
      wait_for_wm_state "$id" Iconic || fail "tray mode does not start minimised"
      xprop -id "$id" WM_HINTS | grep -q "Initial state is Iconic" ||
        fail "WM_HINTS does not ask for an iconic start"
      [ -z "$(visible_windows "$title")" ] || fail "tray mode shows a window"
      # Closed from the window manager (a taskbar's Close), it ends normally.
      "$(dirname "$0")/x11_wm.py" close "$id"
      expect_ends "$pid" 5
      status=0
      wait "$pid" || status=$?
      [ "$status" -eq 0 ] || fail "closing ended the runner with $status"
      [ -z "$(windows_named "$title")" ] || fail "window outlived the runner"
      echo "ok: $mode"
      exit 0
    else
      for ((i = 0; i < 50; i++)); do
        [ -n "$(visible_windows "$title")" ] && break
        sleep 0.1
      done
      [ -n "$(visible_windows "$title")" ] || fail "window '$title' is not shown"
    fi
    kill -0 "$pid" 2>/dev/null || fail "runner ended on its own"
    kill -TERM "$pid"
    expect_ends "$pid" 5
    [ -z "$(windows_named "$title")" ] || fail "window outlived the runner"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
