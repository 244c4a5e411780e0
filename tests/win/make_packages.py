#!/usr/bin/env python3
"""Builds the update packages that the end-to-end tests and the demo install.

    make_packages.py <output dir> <application exe> [entries of big.zip] [levels of deep.zip]

update.zip   a new version of the application: Brindlemark.exe (the given program),
             version.txt and a data folder
damaged.zip  version.txt, then a stored entry whose data no longer match its CRC-32,
             then Brindlemark.exe (never reached)
big.zip      begin.txt, many small files (files/NN/fNNNN.bin, 4 KiB each), end.txt:
             its extraction takes a while (each file created costs more than its bytes)
deep.zip     one file 15,000 levels down unless told otherwise (a/a/.../deep.txt, a name
             of 30,008 characters)
"""
import os
import sys
import zipfile


def write_update(path, application):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.write(application, "Brindlemark.exe")
        package.writestr("version.txt", "2.0\n")
        package.writestr(zipfile.ZipInfo("data/"), b"")
        package.writestr("data/readme.txt", "Installed by the update.\n" * 40)


def write_damaged(path, application):
    intact = b"intact-before-the-damage" * 64
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as package:
        package.writestr("version.txt", "2.0\n")
        package.writestr("data/blob.bin", intact)
        package.write(application, "Brindlemark.exe")
    raw = bytearray(open(path, "rb").read())
    at = raw.index(intact) + len(intact) // 2
    raw[at] ^= 0x01  # same length, different bytes: only the checksum can tell
    open(path, "wb").write(bytes(raw))


def write_big(path, entries):
    content = bytes(range(256)) * 16
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as package:
        package.writestr("begin.txt", "first entry\n")
        for number in range(entries):
            package.writestr(f"files/{number // 100:02d}/f{number:04d}.bin", content)
        package.writestr("end.txt", "last entry\n")


DEEP_LEVELS = 15000


def write_deep(path, levels):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("a/" * levels + "deep.txt", "deep\n")


def main():
    output, application = sys.argv[1], sys.argv[2]
    big = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    deep_levels = int(sys.argv[4]) if len(sys.argv) > 4 else DEEP_LEVELS
    os.makedirs(output, exist_ok=True)
    write_update(os.path.join(output, "update.zip"), application)
    write_damaged(os.path.join(output, "damaged.zip"), application)
    write_deep(os.path.join(output, "deep.zip"), deep_levels)
    if big:
        write_big(os.path.join(output, "big.zip"), big)


if __name__ == "__main__":
    main()
