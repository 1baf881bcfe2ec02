#!/usr/bin/env bash
# Makes (setup) or removes (cleanup) the throw-away wine prefix that the
# runner's wine tests share within one test run.
# usage: wine_prefix.sh setup|cleanup <wine64> <prefix>
set -euo pipefail
action=$1
wine=$2
export WINEPREFIX=$3
export WINEDEBUG=-all
wineserver="$(dirname "$wine")/wineserver"

case "$action" in
  setup)
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    # No display: the prefix needs none, and each test brings its own Xvfb.
    env -u DISPLAY "$wine" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix" >&2; exit 1; }
    ;;
  cleanup)
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac
