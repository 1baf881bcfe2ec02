#!/usr/bin/env bash
# The release is reproducible and complete: two runs of scripts/release.sh on one
# commit write the same bytes, the archives hold what they should, and
# korvane.exe built again from nothing, in another folder, is the same file.
# Works in build/release (the release builds) and build/release-check.
#
# usage: tests/release/release_check.sh
#   KORVANE_RELEASE_CLEAN_BUILD=0 skips the rebuild from nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."

check=build/release-check
rm -rf "$check"
mkdir -p "$check"
failed=0
fail() { echo "release check: $*" >&2; failed=1; }

scripts/release.sh --dist "$check/first"
# Only packs again, from the same builds: what differs then is the packing.
scripts/release.sh --repack --dist "$check/second"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/windows/CMakeCache.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
python3 tests/release/check_archives.py "$check/first" "$version" build/release "$epoch" ||
  fail "the archives are not as they should be"
for f in "$check"/first/*; do
  cmp "$f" "$check/second/$(basename "$f")" || fail "$(basename "$f") differs between two runs"
done

if [ "${KORVANE_RELEASE_CLEAN_BUILD:-1}" != 0 ]; then
  cmake -S . -B "$check/windows" -G Ninja --toolchain "$(pwd)/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$check/windows" --target korvane -j "${KORVANE_JOBS:-3}"
  cmp build/release/windows/src/app/korvane.exe "$check/windows/src/app/korvane.exe" ||
    fail "korvane.exe built from nothing in another folder is not the same file"
fi

if ((failed)); then
  echo "release check: failed" >&2
  exit 1
fi
echo "release check: archives identical across runs$([ "${KORVANE_RELEASE_CLEAN_BUILD:-1}" != 0 ] && echo ", korvane.exe identical across clean builds")"
