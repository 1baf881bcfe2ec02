#!/bin/sh
# Runs release_flow.test.js, the release zip's korvane.exe through a first
# session under wine, on the zip that KORVANE_RELEASE_ZIP names (scripts/test.sh
# names the one its release check has just made). Without that variable, or
# without playwright-core, it is skipped (77): a zip left in the build folder may
# be of another commit.
#
#   release_flow.sh <wine64> <edge_stub.exe> <session_end_sender.exe>
#
# No network: where the system lets it (root), the run gets a network namespace
# of its own with only a loopback, so no catalog could be fetched and port 48722
# is its own.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KORVANE_RELEASE_ZIP:-}" ]; then
  echo "KORVANE_RELEASE_ZIP names no release zip: skipped (scripts/test.sh runs this after its release check)" >&2
  exit 77
fi
if [ ! -f "$KORVANE_RELEASE_ZIP" ]; then
  echo "no release zip at $KORVANE_RELEASE_ZIP" >&2
  exit 1
fi
if [ ! -f "$here/../browser/node_modules/playwright-core/package.json" ]; then
  echo "playwright-core is not installed: run 'npm ci' in tests/browser" >&2
  exit 77
fi
if [ -z "${KORVANE_FLOW_OFFLINE:-}" ] && unshare -n true 2>/dev/null; then
  exec env KORVANE_FLOW_OFFLINE=1 unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
[ -n "${KORVANE_FLOW_OFFLINE:-}" ] || echo "no network namespace available: running with the machine's network" >&2
exec env KORVANE_WINE="$1" KORVANE_EDGE_STUB="$2" KORVANE_SESSION_END_SENDER="$3" node --test --test-reporter=spec "$here/release_flow.test.js"
