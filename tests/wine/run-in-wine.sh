#!/bin/bash
# Runs a cross-built Windows test program under wine:
#
#   run-in-wine.sh [--xvfb] <wine-binary> <program.exe> [args...]
#
# The exit code is the program's own (or the harness's when wine cannot start).
#
# Prefix: one throw-away WINEPREFIX (never ~/.wine) shared by every test, by default
# ${TMPDIR:-/tmp}/korvane-wine-prefix-$UID (KORVANE_WINEPREFIX overrides it).
# Booting a prefix takes ~15 s, so it is made once, under an exclusive flock on
# "<prefix>.lock", and reused by later runs while its stamp matches the wine
# version; tests hold
# the lock shared while they run, so parallel tests never race wineboot and a
# rebuild never pulls the prefix from under a running test. Remove the prefix
# folder to have the next run boot a new one.
#
# Display: programs that open windows need an X server. With --xvfb (or
# KORVANE_WINE_XVFB=1) the program runs on a private Xvfb started for this call
# (the display number comes from Xvfb -displayfd, so parallel calls never collide)
# and DISPLAY names it (a test program can read it to point xdotool/xprop at its
# windows); Xvfb is stopped afterwards. One wineserver serves every program of a
# prefix, and its desktop lives on the display of whichever program started it:
# a windowed run therefore has the prefix to itself (exclusive lock) on a
# wineserver of its own, ended with the run. Without --xvfb, DISPLAY is unset so
# that wine never reaches for the developer's desktop.
#
# WINEDEBUG=-all keeps wine's own diagnostics out of the test output.
set -u

xvfb=${KORVANE_WINE_XVFB:-0}
if [ "${1:-}" = "--xvfb" ]; then
  xvfb=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--xvfb] <wine-binary> <program.exe> [args...]" >&2
  exit 2
fi
wine=$1
shift

prefix=${KORVANE_WINEPREFIX:-${TMPDIR:-/tmp}/korvane-wine-prefix-$(id -u)}
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No desktop integration: no menu entries or file associations on the host.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}

wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

stamp="$prefix/.korvane-prefix"
version=$("$wine" --version 2>/dev/null)
prefix_ready() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]
}

mkdir -p "$(dirname "$prefix")"
# fd 9 carries the lock; every program started below gets it closed (9>&-), or a
# lingering wineserver would keep holding it.
exec 9>"$prefix.lock"
flock -s 9
if ! prefix_ready; then
  flock -u 9
  flock -x 9
  if ! prefix_ready; then
    # A wineserver left from an earlier run must not serve the new prefix.
    [ -d "$prefix" ] && WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 9>&-
    rm -rf "$prefix"
    # No Mono or Gecko: the tests need neither, and their installers would ask.
    if ! env -u DISPLAY WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree=;mshtml=" \
        "$wine" wineboot -i >/dev/null 2>&1 9>&-; then
      echo "run-in-wine.sh: wineboot failed for $prefix" >&2
      exit 125
    fi
    "$wineserver" -w 9>&-
    echo "$version" >"$stamp"
  fi
  # Back to shared: the prefix is ready and other tests may run beside this one.
  flock -s 9
fi

if [ "$xvfb" = 1 ]; then
  flock -u 9
  flock -x 9
  # A wineserver lingering after a windowless run must not keep its desktop.
  "$wineserver" -k >/dev/null 2>&1 9>&-
  "$wineserver" -w 9>&-
fi

xvfb_pid=
cleanup() {
  if [ "$xvfb" = 1 ]; then
    "$wineserver" -k >/dev/null 2>&1 9>&-
    "$wineserver" -w 9>&-
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

if [ "$xvfb" = 1 ]; then
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo_dir/display" >/dev/null 2>&1 9>&- &
  xvfb_pid=$!
  read -r display <"$fifo_dir/display"
  rm -rf "$fifo_dir"
  if [ -z "$display" ]; then
    echo "run-in-wine.sh: Xvfb did not start" >&2
    exit 125
  fi
  export DISPLAY=":$display"
else
  unset DISPLAY
fi

"$wine" "$@" 9>&-
exit $?
