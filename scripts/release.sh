#!/usr/bin/env bash
# Builds the release of the checked-out commit and writes into dist/:
#   korvane-<version>-windows-x64.zip     Korvane/korvane.exe, LICENSE and the two texts
#   korvane-<version>-linux-x64.tar.gz    Korvane/korvane, LICENSE and README, the Linux text
#   SHA256SUMS                            the digests of both archives
#
# Two runs on one commit write the same bytes: every time stamp is the commit's
# (SOURCE_DATE_EPOCH), entries go in a fixed order with fixed modes and owners,
# and neither zip nor gzip records anything of the machine or the moment.
#
# usage: scripts/release.sh [--dist DIR] [--build DIR] [--repack]
#   --dist DIR   where the archives go (default: dist)
#   --build DIR  parent of the two Release build folders (default: build/release)
#   --repack     take the builds as they are and only pack again
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

dist=dist
build=build/release
repack=no
while (($#)); do
  case "$1" in
    --dist) dist=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --repack) repack=yes; shift ;;
    *) echo "usage: scripts/release.sh [--dist DIR] [--build DIR] [--repack]" >&2; exit 2 ;;
  esac
done
jobs=${KORVANE_JOBS:-3}
win_build="$build/windows"
linux_build="$build/linux"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
    echo "release: not a git checkout; set SOURCE_DATE_EPOCH" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: warning: uncommitted changes; the archives are not those of commit $(git rev-parse --short HEAD)" >&2
fi

if [ "$repack" = no ]; then
  scripts/install-deps.sh
  cmake -S . -B "$win_build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$win_build" --target korvane -j "$jobs"
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$linux_build" --target korvane -j "$jobs"
fi

# The version as project() set it, read back from the build rather than spelt here.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt")
linux_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux_build/CMakeCache.txt")
if [ -z "$version" ] || [ "$version" != "$linux_version" ]; then
  echo "release: the two builds name different versions ('$version', '$linux_version')" >&2
  exit 1
fi
exe="$win_build/src/app/korvane.exe"
elf="$linux_build/src/app/korvane"
for f in "$exe" "$elf"; do
  [ -f "$f" ] || { echo "release: $f is missing (run without --repack)" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The Windows texts speak of korvane.exe, Explorer and SmartScreen; the Linux
# archive has its own.
win_texts=(LISEZMOI.txt README.txt)
mkdir -p "$stage/windows/Korvane" "$stage/linux/Korvane"
for t in "${win_texts[@]}"; do
  python3 tools/stamp_version.py "packaging/$t" "$stage/windows/Korvane/$t" "$version"
done
python3 tools/stamp_version.py packaging/README-linux.txt "$stage/linux/Korvane/README" "$version"
install -m 0644 LICENSE "$stage/windows/Korvane/LICENSE"
install -m 0644 LICENSE "$stage/linux/Korvane/LICENSE"
# Notepad reads either, but Windows users' other tools expect CRLF.
for t in "${win_texts[@]}" LICENSE; do sed -i 's/$/\r/' "$stage/windows/Korvane/$t"; done
install -m 0755 "$exe" "$stage/windows/Korvane/korvane.exe"
install -m 0755 "$elf" "$stage/linux/Korvane/korvane"
chmod 0644 "$stage"/windows/Korvane/{LICENSE,*.txt} "$stage"/linux/Korvane/{LICENSE,README}
chmod 0755 "$stage"/*/Korvane
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
zip_name="korvane-$version-windows-x64.zip"
tar_name="korvane-$version-linux-x64.tar.gz"
rm -f "$dist/$zip_name" "$dist/$tar_name" "$dist/SHA256SUMS"

# zip: no extra fields (-X: no uid/gid, no extended times), no folder entries
# (-D), times as UTC, the entries in the order named here.
(cd "$stage/windows" && TZ=UTC zip -q -X -D -9 "$dist/$zip_name.part" \
  Korvane/korvane.exe Korvane/LICENSE Korvane/LISEZMOI.txt Korvane/README.txt)
(cd "$stage/linux" && tar --create --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
  --owner=0 --group=0 --numeric-owner Korvane) | gzip -9 -n >"$dist/$tar_name.part"
mv "$dist/$zip_name.part" "$dist/$zip_name"
mv "$dist/$tar_name.part" "$dist/$tar_name"
(cd "$dist" && sha256sum "$zip_name" "$tar_name" >SHA256SUMS)

echo "korvane $version, commit time $SOURCE_DATE_EPOCH:"
for f in "$exe" "$elf" "$dist/$zip_name" "$dist/$tar_name"; do
  printf '  %10d  %s\n' "$(stat -c %s "$f")" "$f"
done
cat "$dist/SHA256SUMS"
