#!/usr/bin/env bash
# Builds the upstream runner twice from clean, in differently named folders and
# with different build types, and checks that the two files are byte-identical:
# dummies made by one Korvane build must be recognised by the next.
# usage: check_reproducible_runner.sh [windows|linux]...   (default: windows)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
targets=("$@")
((${#targets[@]})) || targets=(windows)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A driver of its own, so the check needs nothing of the tree but the runner.
mkdir -p "$work/driver"
cat >"$work/driver/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(RunnerReproducibility LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()
add_subdirectory("$root/src/runner" runner)
CMAKE

build() {  # build <target> <build dir> <build type> -> prints the runner's path
  local target=$1 dir=$2 type=$3 toolchain=()
  [ "$target" = windows ] && toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake")
  cmake -S "$work/driver" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${toolchain[@]}" \
    >"$dir.log" 2>&1 || { cat "$dir.log" >&2; return 1; }
  cmake --build "$dir" --target korvane-runner-upstream >>"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; return 1; }
  if [ "$target" = windows ]; then
    echo "$dir/runner/korvane-runner-upstream.exe"
  else
    echo "$dir/runner/korvane-runner-upstream"
  fi
}

status=0
for target in "${targets[@]}"; do
  case "$target" in windows | linux) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac
  first=$(build "$target" "$work/first-$target" Release)
  second=$(build "$target" "$work/second-build-of-$target" RelWithDebInfo)
  if cmp "$first" "$second"; then
    echo "$target runner reproducible: $(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -d' ' -f1)"
  else
    echo "$target runner differs between two clean builds" >&2
    status=1
  fi
done
exit $status
