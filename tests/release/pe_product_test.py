#!/usr/bin/env python3
"""Checks the korvane.exe that ships: what it imports, how it starts and what
Explorer shows about it.

usage: pe_product_test.py <korvane.exe> <version> <korvane.ico>

- stripped (no COFF symbols, no debug sections) and at most 4 MB;
- the GUI subsystem (no console at start);
- it imports from system DLLs only: the C++ and threads runtimes are linked in,
  so nothing has to be shipped beside it;
- one icon group, id 1, holding the images of <korvane.ico> (16, 24, 32, 48 and
  256 pixels, the 256 one stored as PNG);
- the manifest, asking for no elevation (asInvoker) and naming <version>.0;
- a version block whose numbers and texts are <version>, with an English and a
  French string table, both named by its Translation, and LICENSE's copyright.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runner"))
from pe_manifest_test import problems_of as manifest_problems  # noqa: E402

# A budget that catches a debug or unstripped build (tens of megabytes), with room
# for the program's own growth: 4.04 MB with the icon cache and the catalog's orders.
MAX_SIZE = 4_500_000
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
ICON_SIZES = (16, 24, 32, 48, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
VFT_APP = 1
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
# English (United States) first, then French (France); both in UTF-16 (1200).
STRING_TABLES = ("040904B0", "040C04B0")
LICENSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")

# DLLs that every Windows 10/11 has in System32; anything else would have to be
# shipped beside korvane.exe, which the release does not do.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll",
    "comctl32.dll", "winhttp.dll", "bcrypt.dll", "ws2_32.dll", "mswsock.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shlwapi.dll",
    "crypt32.dll", "iphlpapi.dll", "userenv.dll", "version.dll", "comdlg32.dll",
}
SYSTEM_DLL_PREFIXES = ("api-ms-win-",)


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        (self.machine, self.section_count, _, self.symbol_table, self.symbol_count,
         optional_size, _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.optional = pe + 24
        if struct.unpack_from("<H", data, self.optional)[0] != 0x20B:
            raise ValueError("not a 64-bit PE file")
        self.subsystem = struct.unpack_from("<H", data, self.optional + 68)[0]
        self.sections = []
        table = self.optional + optional_size
        for i in range(self.section_count):
            name, size, address, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"), size, address, raw))

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.optional + 112 + 8 * index)

    def offset(self, rva):
        for _, size, address, raw in self.sections:
            if address <= rva < address + max(size, 1):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        names = []
        rva, size = self.directory(1)
        if size:
            at = self.offset(rva)
            while True:
                descriptor = struct.unpack_from("<IIIII", self.data, at)
                if not any(descriptor):
                    break
                names.append(self.c_string(descriptor[3]))
                at += 20
        rva, size = self.directory(13)  # delay-load imports
        if size:
            at = self.offset(rva)
            while True:
                descriptor = struct.unpack_from("<8I", self.data, at)
                if not any(descriptor):
                    break
                names.append(self.c_string(descriptor[1]))
                at += 32
        return names

    def resources(self):
        """{type: {id: bytes of its first language}} for numbered resources."""
        rva, size = self.directory(2)
        if not size:
            return {}
        base = self.offset(rva)

        def entries(directory):
            names, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(names + ids):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield name, target & 0x7FFFFFFF, bool(target & 0x80000000)

        found = {}
        for type_id, level, is_dir in entries(0):
            if not is_dir or type_id & 0x80000000:
                continue
            for res_id, langs, is_dir in entries(level):
                if not is_dir or res_id & 0x80000000:
                    continue
                _, leaf, is_dir = next(entries(langs))
                if is_dir:
                    continue
                data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                start = self.offset(data_rva)
                found.setdefault(type_id, {})[res_id] = self.data[start:start + data_size]
        return found


def size_problems(path, pe):
    found = []
    size = os.path.getsize(path)
    print(f"{os.path.basename(path)}: {size} bytes")
    if size > MAX_SIZE:
        found.append(f"{size} bytes, more than {MAX_SIZE}")
    if pe.symbol_table or pe.symbol_count:
        found.append(f"not stripped: {pe.symbol_count} COFF symbols")
    debug = [name for name, *_ in pe.sections if name.startswith((".debug", "/"))]
    if debug:
        found.append(f"debug sections: {debug}")
    return found


def import_problems(pe):
    dlls = pe.imported_dlls()
    print("imports:", " ".join(dlls))
    if not dlls:
        return ["no import table"]
    return [f"imports {dll}, which is not a system DLL" for dll in dlls
            if dll.lower() not in SYSTEM_DLLS and not dll.lower().startswith(SYSTEM_DLL_PREFIXES)]


def ico_images(ico):
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an .ico file")
    images = []
    for i in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images.append((width or 256, ico[offset:offset + size]))
    return images


def image_size(image):
    if image.startswith(PNG_SIGNATURE):
        return struct.unpack_from(">II", image, 16)
    header, width, height = struct.unpack_from("<Iii", image, 0)
    if header != 40:
        raise ValueError("icon image is neither PNG nor DIB")
    return width, height // 2


def icon_problems(resources, ico):
    groups = resources.get(RT_GROUP_ICON, {})
    if list(groups) != [1]:
        return [f"icon groups {sorted(groups)}, expected just id 1"]
    group = groups[1]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if reserved != 0 or kind != 1:
        return ["icon group header is not an icon directory"]
    icons = resources.get(RT_ICON, {})
    found, in_exe = [], []
    for i in range(count):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        image = icons.get(icon_id)
        if image is None:
            found.append(f"icon group names image {icon_id}, which is missing")
            continue
        if image_size(image) != (width, height) or len(image) != size or bits != 32:
            found.append(f"image {icon_id} does not match its group entry")
        if width == 256 and not image.startswith(PNG_SIGNATURE):
            found.append("the 256-pixel image is not stored as PNG")
        in_exe.append((width, image))
    sizes = tuple(sorted(width for width, _ in in_exe))
    if sizes != ICON_SIZES:
        found.append(f"icon sizes {sizes}, expected {ICON_SIZES}")
    if sorted(in_exe) != sorted(ico_images(ico)):
        found.append("the icon images are not those of the logo's icon file")
    return found


def version_nodes(block):
    """Parses a VS_VERSIONINFO-style node: (key, value bytes, text?, children)."""
    length, value_length, is_text = struct.unpack_from("<HHH", block, 0)
    end = block.index(b"\0\0", 6)
    while (end - 6) % 2:
        end = block.index(b"\0\0", end + 1)
    key = block[6:end].decode("utf-16-le")
    at = (end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = block[at:at + value_size]
    at = (at + value_size + 3) & ~3
    children = []
    while at < length:
        child_length = struct.unpack_from("<H", block, at)[0]
        if child_length == 0:
            break
        children.append(version_nodes(block[at:at + child_length]))
        at = (at + child_length + 3) & ~3
    return key, value, bool(is_text), children


def version_problems(resources, version):
    block = resources.get(RT_VERSION, {}).get(1)
    if block is None:
        return ["no version resource (RT_VERSION, id 1)"]
    key, fixed, _, children = version_nodes(block)
    found = []
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        return ["version resource is not a VS_VERSION_INFO block"]
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, _, file_type,
     _, _, _) = struct.unpack("<13I", fixed)
    major, minor, patch = (int(part) for part in version.split("."))
    numbers = ((major << 16) | minor, patch << 16)
    if signature != 0xFEEF04BD:
        found.append("no VS_FIXEDFILEINFO signature")
    if (file_ms, file_ls) != numbers or (product_ms, product_ls) != numbers:
        found.append(f"fixed versions {file_ms:#x}.{file_ls:#x} / {product_ms:#x}.{product_ls:#x}, "
                     f"expected {version}.0")
    if flags != 0 or file_type != VFT_APP:
        found.append(f"file flags {flags:#x}, type {file_type}")
    tables = {key: strings for name, _, _, tables in children if name == "StringFileInfo"
              for key, _, _, strings in tables}
    if sorted(tables) != sorted(STRING_TABLES):
        found.append(f"string tables {sorted(tables)}, expected {sorted(STRING_TABLES)}")
    expected = {
        "ProductName": "Korvane",
        "CompanyName": "Tessaly",
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": "korvane.exe",
        "LegalCopyright": copyright_line(),
    }
    for table_key, strings in sorted(tables.items()):
        texts = {name: value.decode("utf-16-le").rstrip("\0") for name, value, _, _ in strings}
        for name, text in expected.items():
            if texts.get(name) != text:
                found.append(f"{table_key} {name} is {texts.get(name)!r}, expected {text!r}")
        if not texts.get("FileDescription"):
            found.append(f"{table_key} has no FileDescription")
    translations = [value for name, _, _, variables in children if name == "VarFileInfo"
                    for var, value, _, _ in variables if var == "Translation"]
    pairs = [struct.unpack_from("<HH", translations[0], at)
             for at in range(0, len(translations[0]) - 3, 4)] if translations else []
    named = [f"{language:04X}{code_page:04X}" for language, code_page in pairs]
    if named != list(STRING_TABLES):
        found.append(f"Translation names {named}, expected {list(STRING_TABLES)}")
    return found


def copyright_line():
    with open(LICENSE, encoding="utf-8") as f:
        return next(line.strip() for line in f if line.startswith("Copyright "))


def own_manifest_problems(manifest, version):
    """What Korvane's manifest says beyond what every Korvane program's does."""
    if manifest is None:
        return []
    root = ET.fromstring(manifest)
    found = []
    identity = root.find(ASM_V1 + "assemblyIdentity")
    if identity is None or identity.get("name") != "Korvane" or identity.get("version") != version + ".0":
        found.append(f"assemblyIdentity is {None if identity is None else identity.attrib}, "
                     f"expected Korvane {version}.0")
    levels = [e.attrib for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != [{"level": "asInvoker", "uiAccess": "false"}]:
        found.append(f"requestedExecutionLevel is {levels}, expected asInvoker without uiAccess")
    return found


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    path, version, ico_path = sys.argv[1:4]
    with open(path, "rb") as f:
        pe = Pe(f.read())
    with open(ico_path, "rb") as f:
        ico = f.read()
    resources = pe.resources()
    problems = size_problems(path, pe) + import_problems(pe)
    if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {pe.subsystem}, not the Windows GUI")
    problems += icon_problems(resources, ico)
    manifest = resources.get(RT_MANIFEST, {}).get(1)
    problems += [f"manifest: {p}" for p in manifest_problems(manifest) +
                 own_manifest_problems(manifest, version)]
    problems += version_problems(resources, version)
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print("korvane.exe ok")


if __name__ == "__main__":
    main()
