#!/usr/bin/env python3
"""Copies a text file with every @KORVANE_VERSION@ replaced by the version.

usage: stamp_version.py <in> <out> <version>

A file that names no version is refused: it would mean the placeholder was
dropped and the copy would silently go stale.
"""
import sys

from build_outputs import write_if_changed

PLACEHOLDER = b"@KORVANE_VERSION@"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: stamp_version.py <in> <out> <version>")
    src, out, version = sys.argv[1:4]
    data = open(src, "rb").read()
    if PLACEHOLDER not in data:
        sys.exit(f"stamp_version: {src} holds no {PLACEHOLDER.decode()}")
    write_if_changed(out, data.replace(PLACEHOLDER, version.encode("ascii")))


if __name__ == "__main__":
    main()
