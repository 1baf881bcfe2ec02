#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test:
# the native suite, then the Windows build and its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset native
cmake --build --preset native
ctest --preset native

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
