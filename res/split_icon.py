#!/usr/bin/env python3
"""Splits an .ico file into raw resources: one image file per icon and the group record.

The group's entries number the images first_id, first_id + 1, ... (a plain ICON
statement in a resource script would number them from 1).

usage: split_icon.py <file.ico> <output dir> <first image id>
writes <output dir>/icon<id>.bin for each image and <output dir>/icon_group.bin
"""
import os
import struct
import sys


def main():
    ico_path, out_dir, first_id = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(ico_path, "rb").read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0:
        sys.exit(f"{ico_path}: not an icon file")
    os.makedirs(out_dir, exist_ok=True)
    group = struct.pack("<HHH", 0, 1, count)
    for index in range(count):
        width, height, colours, zero, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        if offset + size > len(data):
            sys.exit(f"{ico_path}: image {index} runs past the end")
        image_id = first_id + index
        with open(os.path.join(out_dir, f"icon{image_id}.bin"), "wb") as image:
            image.write(data[offset:offset + size])
        # The file's entry with its 4-byte offset replaced by the 2-byte resource id.
        group += struct.pack("<BBBBHHIH", width, height, colours, zero, planes, bits, size, image_id)
    with open(os.path.join(out_dir, "icon_group.bin"), "wb") as out:
        out.write(group)


if __name__ == "__main__":
    main()
