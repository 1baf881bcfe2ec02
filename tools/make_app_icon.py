#!/usr/bin/env python3
"""Makes Korvane's application icon from the logo.

usage: make_app_icon.py <brand.png> <out.ico>

The logo is the committed 8-bit RGBA PNG (tools/render_brand_png.sh draws it from
brand.svg). Each icon size is an area average of it, taken on premultiplied
colours so the transparent corners do not darken the rim. The arithmetic is
plain Python in a fixed order, so the same logo always gives the same bytes.
"""
import struct
import sys
import zlib

from build_outputs import write_if_changed
from icon_file import icon_image, ico_bytes

SIZES = (16, 24, 32, 48, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_rgba_png(path):
    """Returns (width, height, rows of bytes RGBARGBA...) of a non-interlaced
    8-bit RGBA PNG; anything else is refused rather than guessed at."""
    data = open(path, "rb").read()
    if data[:8] != PNG_SIGNATURE:
        sys.exit(f"make_app_icon: {path} is not a PNG file")
    pos, header, idat = 8, None, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None or header[2:] != (8, 6, 0, 0, 0):
        sys.exit(f"make_app_icon: {path} must be an 8-bit RGBA PNG without interlacing")
    width, height = header[:2]
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, prev[i - 4] if i >= 4 else 0)) & 0xFF
            elif kind != 0:
                sys.exit(f"make_app_icon: unknown PNG filter {kind}")
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def box_weights(source, target):
    """For each target pixel, the (source index, overlap) pairs it averages."""
    scale = source / target
    out = []
    for i in range(target):
        lo, hi = i * scale, (i + 1) * scale
        pairs = []
        for j in range(int(lo), min(source, int(hi) + 1)):
            overlap = min(hi, j + 1) - max(lo, j)
            if overlap > 1e-9:
                pairs.append((j, overlap))
        out.append(pairs)
    return out


def downscale(width, height, rows, size):
    """Area average to size x size; returns rows of (r, g, b, a) tuples."""
    premultiplied = []
    for line in rows:
        values = []
        for x in range(width):
            r, g, b, a = line[4 * x:4 * x + 4]
            values.append((r * a, g * a, b * a, a))
        premultiplied.append(values)
    across = box_weights(width, size)
    narrowed = []
    for values in premultiplied:
        line = []
        for pairs in across:
            acc = [0.0, 0.0, 0.0, 0.0]
            for j, w in pairs:
                v = values[j]
                for c in range(4):
                    acc[c] += v[c] * w
            line.append(acc)
        narrowed.append(line)
    area = (width / size) * (height / size)
    out = []
    for pairs in box_weights(height, size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for j, w in pairs:
                v = narrowed[j][x]
                for c in range(4):
                    acc[c] += v[c] * w
            alpha = acc[3] / area
            if alpha < 0.5:
                row.append((0, 0, 0, 0))
                continue
            colour = tuple(min(255, int(acc[c] / acc[3] + 0.5)) for c in range(3))
            row.append(colour + (min(255, int(alpha + 0.5)),))
        out.append(row)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_app_icon.py <brand.png> <out.ico>")
    logo, out_ico = sys.argv[1:3]
    width, height, rows = read_rgba_png(logo)
    if width != height:
        sys.exit(f"make_app_icon: the logo must be square, not {width}x{height}")
    images = [(size, icon_image(size, downscale(width, height, rows, size))) for size in SIZES]
    write_if_changed(out_ico, ico_bytes(images))


if __name__ == "__main__":
    main()
