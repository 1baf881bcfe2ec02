#!/usr/bin/env bash
# Sets up the machine, builds both targets and runs every test: the native
# suite, a short run of each fuzz target, the server and core suites under
# ThreadSanitizer, then the Windows build and its tests under wine, the release
# archives and, last, the release zip's korvane.exe through a first session.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The browser tests' playwright-core, exactly as locked; needs the network.
npm ci --prefix tests/browser --no-audit --no-fund

cmake --preset native
cmake --build --preset native
ctest --preset native

# Each fuzz target on its seed corpus for a short while (clang 16, sanitizers);
# a crash or a failed check fails the run.
for target in catalog http_request config payload executable_path naming; do
  scripts/fuzz.sh "$target" "${KORVANE_FUZZ_SECONDS:-20}"
done

# ThreadSanitizer only for the server, core, platform and play suites, to keep
# the run short. Its shadow memory needs a fixed address layout, which kernels
# with wide address randomisation do not give unless asked.
tsan_suites=(app_test core_test platform_test launch_test playtime_test)
cmake --preset tsan
cmake --build --preset tsan --target "${tsan_suites[@]}"
tsan_run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then tsan_run=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "${tsan_run[@]}" ctest --preset tsan -R "^($(IFS='|'; echo "${tsan_suites[*]}"))\$"

cmake --preset windows
cmake --build --preset windows
ctest --preset windows

# The release: two runs of scripts/release.sh give the same archives, and
# korvane.exe rebuilt from nothing is the same file.
tests/release/release_check.sh

# Then the zip it made, as a user gets it, through a first session under wine.
# The zip is named here rather than found by the suite, which could otherwise
# pick up one left from another commit.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/windows/CMakeCache.txt)
KORVANE_RELEASE_ZIP="$(pwd)/build/release-check/first/korvane-$version-windows-x64.zip" \
  ctest --preset windows -L wine -R '^korvane_release_flow$' --no-tests=error
