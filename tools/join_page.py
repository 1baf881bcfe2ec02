#!/usr/bin/env python3
"""Joins the page's sources into the one document the program serves.

The markup holds one empty <style></style> line and one empty <script></script>
line; the style sheet fills the first and the script files, in the order given,
fill the second as one strict script. One inline block of each keeps the
page's hash-based Content-Security-Policy (tools/page_csp.py) to two digests.

usage: join_page.py <markup.html> <style.css> <out.html> <script.js>...
"""
import sys

from build_outputs import write_if_changed


def read(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text if text.endswith("\n") else text + "\n"


def fill(markup, line, block, source):
    lines = markup.split("\n")
    if lines.count(line) != 1:
        sys.exit(f"join_page: {source} must hold the line {line} exactly once")
    return "\n".join(block.rstrip("\n") if l == line else l for l in lines)


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: join_page.py <markup.html> <style.css> <out.html> <script.js>...")
    markup_path, style_path, out = sys.argv[1:4]
    scripts = sys.argv[4:]
    markup = read(markup_path)
    for tag in ("style", "script"):
        for part in [style_path] if tag == "style" else scripts:
            if f"<{tag}" in read(part) or f"</{tag}" in read(part):
                sys.exit(f"join_page: {part} must not hold a {tag} tag of its own")
    style = "<style>\n" + read(style_path) + "</style>\n"
    script = "<script>\n\"use strict\";\n\n" + "\n".join(read(p) for p in scripts) + "</script>\n"
    page = fill(fill(markup, "<style></style>", style, markup_path), "<script></script>", script, markup_path)
    write_if_changed(out, page.encode("utf-8"))


if __name__ == "__main__":
    main()
