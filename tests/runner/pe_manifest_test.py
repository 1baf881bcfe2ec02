#!/usr/bin/env python3
"""Checks the application manifest a Windows program carries.

usage: pe_manifest_test.py <program.exe>...

The loader reads the manifest from resource type 24 (RT_MANIFEST), id 1. It must
declare long-path awareness, per-monitor DPI awareness (PerMonitorV2, with the
older true/pm form for systems before it), the common controls version 6 and
Windows 10/11 as a supported system.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def resource(data, type_id, res_id):
    """The bytes of the first language of resource <type_id>/<res_id>, or None."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        raise ValueError("not a 64-bit PE file")
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
    if rsrc_size == 0:
        return None

    def file_offset(rva):
        table = optional + optional_size
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if address <= rva < address + max(size, 1):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    base = file_offset(rsrc_rva)

    def entries(directory):
        names, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(names + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    def child(directory, wanted=None):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target & 0x7FFFFFFF, bool(target & 0x80000000)
        return None, False

    level, is_dir = child(0, type_id)
    if level is None or not is_dir:
        return None
    level, is_dir = child(level, res_id)
    if level is None or not is_dir:
        return None
    leaf, is_dir = child(level)
    if leaf is None or is_dir:
        return None
    rva, size = struct.unpack_from("<II", data, base + leaf)
    start = file_offset(rva)
    return data[start:start + size]


def problems_of(manifest):
    if manifest is None:
        return ["no manifest (RT_MANIFEST, id 1)"]
    root = ET.fromstring(manifest)
    found = []

    def text_of(tag):
        element = root.find(f".//{tag}")
        return None if element is None else (element.text or "").strip()

    if text_of(SETTINGS_2016 + "longPathAware") != "true":
        found.append("longPathAware is not true")
    if text_of(SETTINGS_2016 + "dpiAwareness") != "PerMonitorV2":
        found.append("dpiAwareness is not PerMonitorV2")
    if text_of(SETTINGS_2005 + "dpiAware") != "true/pm":
        found.append("dpiAware is not true/pm")
    controls = [e for e in root.iter(ASM_V1 + "assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0":
        found.append("no dependency on the common controls 6.0.0.0")
    systems = {e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")}
    if WINDOWS_10_AND_11 not in systems:
        found.append("Windows 10/11 is not a supported system")
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[2])
    failed = False
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        for problem in problems_of(resource(data, RT_MANIFEST, 1)):
            print(f"{path}: {problem}", file=sys.stderr)
            failed = True
    if failed:
        sys.exit(1)
    print("manifests ok")


if __name__ == "__main__":
    main()
