"""Reads every entry of a ZIP package to its end with Python's zipfile, which checks
each entry's CRC-32 when its data end.

    pyread.py PACKAGE
"""
import sys
import zipfile

total = 0
with zipfile.ZipFile(sys.argv[1]) as package:
    entries = package.infolist()
    for info in entries:
        with package.open(info) as data:
            while chunk := data.read(65536):
                total += len(chunk)
print(f"{len(entries)} entries, {total} bytes")
