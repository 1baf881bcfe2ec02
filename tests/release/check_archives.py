#!/usr/bin/env python3
"""Checks what scripts/release.sh wrote.

usage: check_archives.py <dist> <version> <build> <source date epoch>

<build> is the parent of the Release build folders that the archives were made
from. The archives must be named for <version>, hold exactly the expected
entries in order, dated <source date epoch> and owned by nobody in particular,
carry the very programs that were built (korvane.exe passing the product check),
the repository's LICENSE, texts that name the version (the Linux archive its own
README and none of the Windows texts), and SHA256SUMS must give their digests.
"""
import datetime
import hashlib
import os
import struct
import subprocess
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEXTS = ("LISEZMOI.txt", "README.txt")
LICENSE = os.path.join(HERE, "..", "..", "LICENSE")
# What only the Windows texts speak of; none of it belongs in the Linux archive.
WINDOWS_WORDS = ("korvane.exe", "SmartScreen", "Get-FileHash", "PowerShell", "Double-click",
                 "Double-clique", "Extract All", "Explorer", "Edge window", "\\")
# What the Linux README must say: how to start it there and what it needs.
LINUX_README_WORDS = ("./korvane", "tar -xzf", "default browser", "http://127.0.0.1:48722/",
                      "glibc 2.34", "libcurl", "OpenSSL", "libX11", "sha256sum -c SHA256SUMS",
                      "next to the korvane program", "LICENSE")


def elf_is_stripped(data):
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    def section(i):
        return struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
    names_offset = section(shstrndx)[4]
    names = []
    for i in range(shnum):
        name = section(i)[0]
        start = names_offset + name
        names.append(data[start:data.index(b"\0", start)].decode())
    return ".symtab" not in names and not any(n.startswith(".debug") for n in names)


def check_text(problems, where, data, version, crlf):
    text = data.decode("utf-8")
    if "@KORVANE_VERSION@" in text or f"Korvane {version}" not in text:
        problems.append(f"{where} does not name version {version}")
    if f"korvane-{version}-windows-x64.zip" not in text or "Get-FileHash" not in text:
        problems.append(f"{where} does not say how to check the download")
    lines = text.split("\n")[:-1]
    if crlf != all(line.endswith("\r") for line in lines):
        problems.append(f"{where}: line ends are not {'CRLF' if crlf else 'LF'}")
    return text.replace("\r\n", "\n")


def main():
    dist, version, build, epoch = sys.argv[1:5]
    epoch = int(epoch)
    problems = []
    zip_name = f"korvane-{version}-windows-x64.zip"
    tar_name = f"korvane-{version}-linux-x64.tar.gz"
    if sorted(os.listdir(dist)) != sorted([zip_name, tar_name, "SHA256SUMS"]):
        problems.append(f"{dist} holds {sorted(os.listdir(dist))}")

    exe = open(os.path.join(build, "windows/src/app/korvane.exe"), "rb").read()
    elf = open(os.path.join(build, "linux/src/app/korvane"), "rb").read()
    # DOS times count in two-second steps; zip rounds an odd second up.
    when = datetime.datetime.fromtimestamp((epoch + 1) & ~1, datetime.timezone.utc)
    dos_time = (when.year, when.month, when.day, when.hour, when.minute, when.second)

    licence = open(LICENSE, "rb").read()
    with zipfile.ZipFile(os.path.join(dist, zip_name)) as archive:
        infos = archive.infolist()
        names = [i.filename for i in infos]
        expected = ["Korvane/korvane.exe", "Korvane/LICENSE"] + [f"Korvane/{t}" for t in TEXTS]
        if names != expected:
            problems.append(f"zip entries {names}, expected {expected}")
        for info in infos:
            mode = info.external_attr >> 16
            want = 0o100755 if info.filename.endswith(".exe") else 0o100644
            if info.date_time != dos_time or info.extra or mode != want:
                problems.append(f"zip {info.filename}: time {info.date_time}, mode {mode:o}, "
                                f"extra {info.extra!r}")
        if archive.read("Korvane/korvane.exe") != exe:
            problems.append("the zip's korvane.exe is not the one built")
        for t in TEXTS:
            check_text(problems, f"zip {t}", archive.read(f"Korvane/{t}"), version, True)
        if archive.read("Korvane/LICENSE") != licence.replace(b"\n", b"\r\n"):
            problems.append("the zip's LICENSE is not the repository's, with CRLF line ends")
        unpacked = os.path.join(dist, "..", "unpacked-korvane.exe")
        with open(unpacked, "wb") as f:
            f.write(archive.read("Korvane/korvane.exe"))
    product = subprocess.run([sys.executable, os.path.join(HERE, "pe_product_test.py"), unpacked,
                              version, os.path.join(build, "windows/src/app/korvane.ico")])
    os.unlink(unpacked)
    if product.returncode != 0:
        problems.append("the zip's korvane.exe fails the product check")

    with tarfile.open(os.path.join(dist, tar_name)) as archive:
        members = archive.getmembers()
        names = [m.name for m in members]
        expected = ["Korvane", "Korvane/LICENSE", "Korvane/README", "Korvane/korvane"]
        if names != expected:
            problems.append(f"tar entries {names}, expected {expected}")
        for m in members:
            want = 0o755 if m.isdir() or m.name.endswith("korvane") else 0o644
            if (m.mtime != epoch or m.uid or m.gid or m.uname or m.gname or m.mode != want):
                problems.append(f"tar {m.name}: mtime {m.mtime}, owner {m.uid}/{m.gid} "
                                f"{m.uname!r}/{m.gname!r}, mode {m.mode:o}")
        program = archive.extractfile("Korvane/korvane").read()
        if program != elf:
            problems.append("the tar's korvane is not the one built")
        if not elf_is_stripped(program):
            problems.append("the tar's korvane is not stripped")
        texts = {m.name: archive.extractfile(m).read() for m in members
                 if m.isfile() and m.name != "Korvane/korvane"}
        if texts.get("Korvane/LICENSE") != licence:
            problems.append("the tar's LICENSE is not the repository's")
        readme = texts.get("Korvane/README", b"").decode("utf-8")
        if "@KORVANE_VERSION@" in readme or f"Korvane {version}" not in readme:
            problems.append(f"tar README does not name version {version}")
        for words in (LINUX_README_WORDS, (f"korvane-{version}-linux-x64.tar.gz",)):
            missing = [w for w in words if w not in readme]
            if missing:
                problems.append(f"tar README does not say {missing}")
        for name, data in texts.items():
            text = data.decode("utf-8")
            found = [w for w in WINDOWS_WORDS if w in text] + (["CRLF"] if "\r" in text else [])
            if found:
                problems.append(f"tar {name} carries Windows texts: {found}")

    sums = open(os.path.join(dist, "SHA256SUMS")).read().splitlines()
    expected = []
    for name in (zip_name, tar_name):
        digest = hashlib.sha256(open(os.path.join(dist, name), "rb").read()).hexdigest()
        expected.append(f"{digest}  {name}")
    if sums != expected:
        problems.append(f"SHA256SUMS is {sums}, expected {expected}")

    for problem in problems:
        print(f"release: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"archives ok: {zip_name} {os.path.getsize(os.path.join(dist, zip_name))} bytes, "
          f"{tar_name} {os.path.getsize(os.path.join(dist, tar_name))} bytes")


if __name__ == "__main__":
    main()
