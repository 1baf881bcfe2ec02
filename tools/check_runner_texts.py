#!/usr/bin/env python3
"""Checks that a built upstream runner can be branded.

usage: check_runner_texts.py <runner> [--write-branded <out>]

Branding replaces three 8-bit texts in the runner's bytes, in this order, and
requires each to occur exactly once at the moment it is replaced. Because the
project name is the tail of the attribution line, the upstream runner holds it
twice. The runner must also be at least 200,000 bytes, the floor below which
Korvane treats its built-in template as missing.

With --write-branded, also writes the branded bytes (a test aid; the product's
branding is done elsewhere).
"""
import sys

from brand_runner import brand

MIN_SIZE = 200_000

EXPECTED_UPSTREAM_COUNTS = (
    (b"This program is part of the Pellumo", 1),
    (b"Pellumo", 2),
    (b"Source on Github", 1),
)


def check(data):
    problems = []
    if len(data) < MIN_SIZE:
        problems.append(f"runner is {len(data)} bytes, below {MIN_SIZE}")
    for text, expected in EXPECTED_UPSTREAM_COUNTS:
        found = data.count(text)
        if found != expected:
            problems.append(f'"{text.decode()}" occurs {found} time(s), expected {expected}')
    branded, problem = brand(data)
    if problem:
        problems.append(f"branding: {problem}")
    return problems, branded


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--write-branded"):
        sys.exit(__doc__.strip().splitlines()[2])
    with open(args[0], "rb") as f:
        data = f.read()
    problems, branded = check(data)
    if problems:
        for p in problems:
            print(f"{args[0]}: {p}", file=sys.stderr)
        sys.exit(1)
    if len(args) == 3:
        with open(args[2], "wb") as f:
            f.write(branded)


if __name__ == "__main__":
    main()
