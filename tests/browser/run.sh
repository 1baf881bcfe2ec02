#!/bin/sh
# Runs the browser tests with node's test runner, one file at a time (each
# scenario starts its own korvane, which prefers port 48722).
#
#   run.sh native            the page of the native build
#   run.sh windows           korvane.exe under wine (KORVANE_WINE, KORVANE_EXE)
#
# playwright-core and axe-core come from `npm ci` in this folder (scripts/test.sh
# runs it, with the network, before the tests); without them the run is skipped (77).
set -eu
cd "$(dirname "$0")"
for package in playwright-core axe-core; do
  if [ ! -f "node_modules/$package/package.json" ]; then
    echo "$package is not installed: run 'npm ci' in tests/browser" >&2
    exit 77
  fi
done
case "${1:-native}" in
  native) exec node --test --test-concurrency=1 ./*.test.js ;;
  windows) exec node --test --test-concurrency=1 ./windows/*.test.js ;;
  *) echo "usage: $0 native|windows" >&2; exit 2 ;;
esac
