#!/usr/bin/env python3
"""Writes the C++ range tables behind korvane::text from the Unicode Character Database.

Usage: gen_unicode_tables.py <ucd-dir> <output.cpp>

Reads UnicodeData.txt (simple upper/lower mappings, letters and decimal digits),
CaseFolding.txt (status C and S)
and PropList.txt (White_Space). The output depends on nothing but those three files,
so native and cross builds get the same tables.
"""
import os
import sys

MAX_CODE_POINT = 0x10FFFF


def read_version(path):
    """The version from the '# Name-X.Y.Z.txt' first line, '' when absent."""
    with open(path, encoding="utf-8") as f:
        first = f.readline().strip()
    name = first.lstrip("# ").removesuffix(".txt")
    return name.rpartition("-")[2] if "-" in name else ""


def data_lines(path):
    """Yields the ';'-split fields of every non-comment line."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    lo, _, hi = text.partition("..")
    return int(lo, 16), int(hi or lo, 16)


def load_case_mappings(path):
    """Simple upper and lower mappings (fields 12 and 13), as {code point: target}."""
    upper, lower = {}, {}
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        if fields[12]:
            upper[cp] = int(fields[12], 16)
        if fields[13]:
            lower[cp] = int(fields[13], 16)
    return upper, lower


def load_letters_and_digits(path):
    """Code points of general category L* or Nd; a <..., First>/<..., Last> pair is a range."""
    ranges = []
    first = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        wanted = fields[2].startswith("L") or fields[2] == "Nd"
        if fields[1].endswith(", First>"):
            first = cp
            continue
        lo = first if fields[1].endswith(", Last>") and first is not None else cp
        first = None
        if wanted:
            ranges.append((lo, cp))
    return merge_ranges(ranges)


def load_folding(path):
    """Simple case folding: the C and S entries (F and T need other tailoring)."""
    fold = {}
    for fields in data_lines(path):
        if fields[1] in ("C", "S"):
            fold[int(fields[0], 16)] = int(fields[2], 16)
    return fold


def load_property(path, name):
    ranges = []
    for fields in data_lines(path):
        if fields[1] == name:
            ranges.append(parse_range(fields[0]))
    return merge_ranges(ranges)


def merge_ranges(ranges):
    merged = []
    for lo, hi in sorted(ranges):
        if merged and lo <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], hi))
        else:
            merged.append((lo, hi))
    return merged


def delta_runs(mapping):
    """Packs {cp: target} into disjoint (lo, hi, delta, stride) runs.

    A run covers lo, lo+stride, ... hi, all mapped by the same delta; stride 2 catches
    the alternating upper/lower pairs of Latin Extended and Greek. Runs only ever join
    neighbours in code point order, so they never overlap and a binary search on lo
    finds the one candidate.
    """
    runs = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if delta == 0:
            continue
        if runs:
            lo, hi, d, stride = runs[-1]
            step = cp - hi
            if d == delta and ((lo == hi and step in (1, 2)) or (lo != hi and step == stride)):
                runs[-1] = (lo, cp, d, step)
                continue
        runs.append((cp, cp, delta, 1))
    return runs


def emit_array(out, type_name, name, rows, columns):
    out.append(f"constexpr {type_name} k{name}Data[] = {{")
    for row in rows:
        out.append("    {" + ", ".join(columns(row)) + "},")
    out.append("};")


def hex_cp(cp):
    return f"0x{cp:04X}"


def generate(ucd_dir):
    unicode_data = os.path.join(ucd_dir, "UnicodeData.txt")
    case_folding = os.path.join(ucd_dir, "CaseFolding.txt")
    prop_list = os.path.join(ucd_dir, "PropList.txt")

    upper, lower = load_case_mappings(unicode_data)
    fold = load_folding(case_folding)
    white_space = load_property(prop_list, "White_Space")
    letter_or_digit = load_letters_and_digits(unicode_data)
    version = read_version(case_folding)
    for cp, target in list(upper.items()) + list(lower.items()) + list(fold.items()):
        if not (0 <= cp <= MAX_CODE_POINT and 0 <= target <= MAX_CODE_POINT):
            raise SystemExit(f"mapping out of range: {cp:X} -> {target:X}")

    def range_columns(r):
        return hex_cp(r[0]), hex_cp(r[1])

    def delta_columns(r):
        return hex_cp(r[0]), hex_cp(r[1]), str(r[2]), str(r[3])

    tables = [
        ("CodePointRange", "WhiteSpace", white_space, range_columns),
        ("CodePointRange", "LetterOrDigit", letter_or_digit, range_columns),
        ("DeltaRange", "Upper", delta_runs(upper), delta_columns),
        ("DeltaRange", "Lower", delta_runs(lower), delta_columns),
        ("DeltaRange", "Fold", delta_runs(fold), delta_columns),
    ]
    out = [
        "// Generated by tools/gen_unicode_tables.py from the Unicode Character Database"
        f" {version}; do not edit.",
        '#include "text/unicode_tables.h"',
        "",
        "namespace korvane::text::tables {",
        "namespace {",
        "",
    ]
    for type_name, name, rows, columns in tables:
        emit_array(out, type_name, name, rows, columns)
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f'const char kUnicodeVersion[] = "{version}";')
    for type_name, name, _, _ in tables:
        out.append(f"const std::span<const {type_name}> k{name}{{k{name}Data}};")
    out.append("")
    out.append("}  // namespace korvane::text::tables")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    ucd_dir, output = sys.argv[1:3]
    text = generate(ucd_dir)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return  # unchanged: keep the timestamp so nothing rebuilds
    except OSError:
        pass
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
