"""Windows icon files (.ico), shared by the icon generators in tools/.

Each image is 32-bit with straight alpha, given as rows (top first) of
(r, g, b, a) tuples. The small ones are stored as uncompressed DIBs, the
256-pixel one as a PNG, as Windows icons have stored it since Vista (as a DIB it
alone would be a quarter of a megabyte). Nothing here depends on the time or on
the machine, so the same pixels always give the same bytes.
"""
import struct
import zlib


def dib_image(size, rows):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_image(size, rows):
    """One icon image as a PNG: 8-bit RGBA, no filtering, no ancillary chunks
    (no time stamp), so the bytes depend on the pixels alone."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type None
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def icon_image(size, rows):
    return png_image(size, rows) if size >= 256 else dib_image(size, rows)


def ico_bytes(images):
    """The .ico file for [(size, image bytes)], in the order given."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)
