#!/usr/bin/python3
"""Checks a built bm_updater.exe from Linux: what the system's loaders see of it.

usage: check_pe.py <bm_updater.exe> <x86|amd64> <version x.y.z> [<link time stamp>]

- x86: PE32, machine i386; amd64: PE32+, machine x86-64. Subsystem GUI either way.
- Address space layout randomisation and data execution prevention are on (and high
  entropy addresses for amd64), with the relocations that the first needs.
- The header's time stamp is the given one (0 unless SOURCE_DATE_EPOCH set it).
- It imports only KERNEL32, msvcrt and USER32 (statically linked, and no common-controls
  import: the manifest alone brings the marquee bar).
- Stripped: no symbol table and no debug sections; a .gnu_debuglink section names
  bm_updater.exe.debug, which lies beside it with the CRC-32 the link records and turns
  the address of main into its line in win32/main.cpp.
- Resources, all in language 1033 and nothing else: RT_MANIFEST 1 with the expected
  manifest, RT_GROUP_ICON 2 naming RT_ICON 3..7 (32, 64, 96, 128 as 32-bit bitmaps with
  mask, 256 as an RGBA PNG), in that order, and RT_VERSION 1 with the given version.
"""
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANGUAGE = 1033
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def resources(pe):
    """{(type, id): data} for every resource; names and languages checked on the way."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        check(kind.id is not None, f"resource type named {kind.name}, not numbered")
        for item in kind.directory.entries:
            check(item.id is not None, f"resource {kind.id}/{item.name} is named, not numbered")
            languages = [language.id for language in item.directory.entries]
            check(languages == [LANGUAGE], f"resource {kind.id}/{item.id} languages {languages}, want [{LANGUAGE}]")
            for language in item.directory.entries:
                entry = language.data.struct
                found[(kind.id, item.id)] = pe.get_data(entry.OffsetToData, entry.Size)
    return found


def check_manifest(data, arch):
    check(data.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'),
          "manifest does not begin with the XML declaration (version 1.0, UTF-8, standalone)")
    root = ElementTree.fromstring(data)
    check(root.tag == ASM_V1 + "assembly", f"manifest root is {root.tag}")
    check(root.attrib == {"manifestVersion": "1.0"}, f"assembly attributes {root.attrib}")
    children = [child.tag for child in root]
    want = [ASM_V1 + "assemblyIdentity", ASM_V1 + "description", ASM_V3 + "trustInfo", ASM_V1 + "dependency"]
    check(children == want, f"assembly children {children}")
    identity = root.find(ASM_V1 + "assemblyIdentity")
    check(identity is not None and identity.attrib == {
        "version": "1.0.0.0", "processorArchitecture": arch, "name": "bm_updater.exe", "type": "win32"},
        f"own identity {identity.attrib if identity is not None else None}")
    description = root.find(ASM_V1 + "description")
    check(description is not None and description.text == "Brindlemark Updater", "description")
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
    check(level is not None and level.attrib == {"level": "asInvoker", "uiAccess": "false"},
          f"execution level {level.attrib if level is not None else None}")
    dependency = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
    check(len(dependency) == 1 and dependency[0].attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"},
        f"dependency {[d.attrib for d in dependency]}")
    # Nothing else: no compatibility section, no DPI awareness.
    every = sorted({element.tag.split("}")[-1] for element in root.iter()})
    check(every == sorted(["assembly", "assemblyIdentity", "description", "trustInfo", "security",
                           "requestedPrivileges", "requestedExecutionLevel", "dependency", "dependentAssembly"]),
          f"manifest elements {every}")


def check_icons(found):
    group = found.get((RT_GROUP_ICON, 2))
    if not check(group is not None, "no icon group 2"):
        return
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind, count) == (0, 1, 5), f"icon group header {(reserved, kind, count)}")
    check(len(group) == 6 + 14 * count, f"icon group size {len(group)}")
    sizes = [32, 64, 96, 128, 256]
    for index in range(min(count, 5)):
        width, height, colours, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        pixels = sizes[index]
        check((width, height) == (pixels % 256, pixels % 256), f"group entry {index + 1}: {width}x{height}")
        check(bits == 32 and colours == 0, f"group entry {index + 1}: {bits} bits, {colours} colours")
        check(image_id == 3 + index, f"group entry {index + 1} names image {image_id}")
        image = found.get((RT_ICON, image_id))
        if not check(image is not None, f"no icon image {image_id}"):
            continue
        check(len(image) == size, f"image {image_id}: group says {size} bytes, resource has {len(image)}")
        if pixels == 256:
            check(image[:8] == b"\x89PNG\r\n\x1a\n", f"image {image_id} is not a PNG")
            w, h, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
            check((w, h, depth, colour_type) == (256, 256, 8, 6),
                  f"image {image_id}: PNG {w}x{h}, depth {depth}, colour type {colour_type} (want RGBA, 8 bits)")
        else:
            header, w, h, planes_bmp, bpp = struct.unpack_from("<IiiHH", image, 0)
            # A bitmap with mask: the stored height covers the colour image and the mask.
            check((header, w, h, bpp) == (40, pixels, 2 * pixels, 32),
                  f"image {image_id}: bitmap header {header}, {w}x{h}, {bpp} bits")
            row_mask = ((pixels + 31) // 32) * 4
            check(len(image) == 40 + pixels * pixels * 4 + row_mask * pixels,
                  f"image {image_id}: {len(image)} bytes, not colour plus mask")


def check_version(pe, version):
    """The fixed part and the US English strings of the version resource."""
    numbers = [int(part) for part in version.split(".")] + [0]
    fixed = pe.VS_FIXEDFILEINFO[0]
    for what in ("File", "Product"):
        most, least = getattr(fixed, what + "VersionMS"), getattr(fixed, what + "VersionLS")
        found = [most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF]
        check(found == numbers, f"version resource {what.lower()} version {found}, want {numbers}")
    check(fixed.FileType == 1 and fixed.FileOS == 0x40004 and fixed.FileFlags == 0,
          f"version resource: type {fixed.FileType}, OS {fixed.FileOS:#x}, flags {fixed.FileFlags:#x}")
    text = ".".join(str(n) for n in numbers)
    want = {"CompanyName": "Brindlemark", "FileDescription": "Brindlemark Updater", "FileVersion": text,
            "InternalName": "bm_updater", "OriginalFilename": "bm_updater.exe",
            "ProductName": "Brindlemark Updater", "ProductVersion": text}
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            translations += [var.entry for var in info.Var]
    check([table.LangID for table in tables] == [b"040904B0"],
          f"version string tables {[table.LangID for table in tables]}, want US English, Unicode")
    for table in tables:
        found = {key.decode(): value.decode() for key, value in table.entries.items()}
        check(found == want, f"version strings {found}, want {want}")
    check(translations == [{b"Translation": "0x0409 0x04b0"}], f"version translations {translations}")


def section_names(pe):
    """Section names, those longer than 8 bytes ("/4": at offset 4) read from the COFF
    string table, which follows the (here empty) symbol table."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = bytes(pe.__data__[start:pe.__data__.find(b"\0", start)])
        names.append(name.decode())
    return names


def check_stripped(pe, path, arch):
    """No symbols in the file; the debug link names the symbols file beside it."""
    # A string table for the long section names may remain; symbols may not.
    check(pe.FILE_HEADER.NumberOfSymbols == 0, f"{pe.FILE_HEADER.NumberOfSymbols} symbols")
    names = section_names(pe)
    check(not [n for n in names if n.startswith(".debug")], f"debug sections left: {names}")
    links = [section for section, name in zip(pe.sections, names) if name == ".gnu_debuglink"]
    if not check(len(links) == 1, f"no .gnu_debuglink section among {names}"):
        return
    data = links[0].get_data()[:links[0].Misc_VirtualSize]
    name = data[:data.index(b"\0")].decode()
    symbols = os.path.join(os.path.dirname(path), name)
    check(name == os.path.basename(path) + ".debug", f"debug link names {name}")
    crc_at = (len(name) + 1 + 3) // 4 * 4
    (crc,) = struct.unpack_from("<I", data, crc_at)
    if not check(os.path.isfile(symbols), f"no symbols file {symbols} beside the program"):
        return
    with open(symbols, "rb") as f:
        check(zlib.crc32(f.read()) == crc, f"{name}: CRC-32 differs from the debug link's {crc:#010x}")
    # The README's recipe: an address in the program, read in the symbols file, gives
    # a source line.
    prefix = {"x86": "i686-w64-mingw32-", "amd64": "x86_64-w64-mingw32-"}[arch]
    table = subprocess.run([prefix + "nm", symbols], capture_output=True, text=True, check=True).stdout
    main_symbol = "_main" if arch == "x86" else "main"  # i386 C names carry an underscore
    mains = [line.split()[0] for line in table.splitlines() if line.split()[-1:] == [main_symbol]]
    if not check(len(mains) == 1, f"symbols file: {len(mains)} symbols named main"):
        return
    line = subprocess.run([prefix + "addr2line", "-e", symbols, "0x" + mains[0]], capture_output=True,
                          text=True, check=True).stdout.strip()
    check(re.fullmatch(r"\./win32/main\.cpp:\d+", line) is not None, f"address of main gives {line!r}")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    path, arch, version = sys.argv[1:4]
    timestamp = int(sys.argv[4]) if len(sys.argv) == 5 else 0
    pe = pefile.PE(path)
    machine, magic = {"x86": (0x14C, 0x10B), "amd64": (0x8664, 0x20B)}[arch]
    check(pe.FILE_HEADER.Machine == machine, f"machine {pe.FILE_HEADER.Machine:#x}, want {machine:#x}")
    check(pe.OPTIONAL_HEADER.Magic == magic, f"optional header magic {pe.OPTIONAL_HEADER.Magic:#x}, want {magic:#x}")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, want 2 (GUI)")
    check(pe.FILE_HEADER.TimeDateStamp == timestamp,
          f"link time stamp {pe.FILE_HEADER.TimeDateStamp}, want {timestamp}")

    # DYNAMIC_BASE and NX_COMPAT, and HIGH_ENTROPY_VA for 64-bit; relocations kept.
    flags = 0x40 | 0x100 | (0x20 if arch == "amd64" else 0)
    found = pe.OPTIONAL_HEADER.DllCharacteristics
    check(found & flags == flags, f"DLL characteristics {found:#x} lack {flags & ~found:#x}")
    check(not pe.FILE_HEADER.Characteristics & 0x1, "relocations stripped")
    check(pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size > 0, "no base relocation directory")
    check_stripped(pe, path, arch)

    imports = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    check(imports == ["kernel32.dll", "msvcrt.dll", "user32.dll"], f"imports {imports}")

    found = resources(pe)
    want = {(RT_MANIFEST, 1), (RT_GROUP_ICON, 2), (RT_VERSION, 1)} | {(RT_ICON, i) for i in range(3, 8)}
    check(set(found) == want, f"resources {sorted(found)}, want {sorted(want)}")
    if (RT_MANIFEST, 1) in found:
        check_manifest(found[(RT_MANIFEST, 1)], arch)
    check_icons(found)
    if (RT_VERSION, 1) in found:
        check_version(pe, version)

    for failure in failures:
        print("FAIL:", failure)
    print(f"{path}: {'ok' if not failures else f'{len(failures)} problem(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
