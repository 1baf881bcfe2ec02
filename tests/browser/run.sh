#!/bin/sh
# Runs the browser tests with node's test runner, one file at a time (each
# scenario starts its own korvane, which prefers port 48722).
#
#   run.sh native            the page of the native build
#   run.sh windows           korvane.exe under wine (KORVANE_WINE, KORVANE_EXE)
#
# playwright-core comes from `npm ci` in this folder (scripts/test.sh runs it,
# with the network, before the tests); without it the run is skipped (77).
set -eu
cd "$(dirname "$0")"
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "playwright-core is not installed: run 'npm ci' in tests/browser" >&2
  exit 77
fi
case "${1:-native}" in
  native) exec node --test --test-concurrency=1 ./*.test.js ;;
  windows) exec node --test --test-concurrency=1 ./windows/*.test.js ;;
  *) echo "usage: $0 native|windows" >&2; exit 2 ;;
esac
