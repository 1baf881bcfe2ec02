#!/usr/bin/env bash
# Installs every package that building and testing Korvane needs, from Debian.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libboost1.74-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  unicode-data
  libx11-dev
  g++-mingw-w64-x86-64-posix
  wine64 xvfb xauth x11-utils xdotool
  curl xdg-utils
  zip
  chromium fonts-dejavu-core fonts-liberation
  # The fuzz preset: clang 16 understands libstdc++ 12's <expected>, and its
  # runtime package carries libFuzzer and the sanitizers.
  clang-16 libclang-rt-16-dev
)

# Node.js and npm only when the machine has none: a Node.js installed another way
# (one that bundles npm) conflicts with Debian's npm package.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run this script as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
