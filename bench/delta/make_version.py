#!/usr/bin/env python3
"""The next version of a package, as a release changes one: every entry written again
(deflated at another level, so no compressed byte is the same), a handful of files with
other bytes, two files added and one taken out. For measuring zipdelta beside zipcheck.

    bench/delta/make_version.py EARLIER.zip NEXT.zip [--changed N]
"""
import argparse
import zipfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("earlier")
    parser.add_argument("next")
    parser.add_argument("--changed", type=int, default=12)
    options = parser.parse_args()
    with zipfile.ZipFile(options.earlier) as source, zipfile.ZipFile(options.next, "w") as out:
        files = [info for info in source.infolist() if not info.is_dir()]
        # Spread over the package: the first, the last and evenly between.
        step = max(1, len(files) // options.changed)
        changed = {info.filename for info in files[::step][:options.changed]}
        removed = files[len(files) // 2].filename
        for info in source.infolist():
            if info.filename == removed:
                continue
            data = source.read(info)
            if info.filename in changed:
                data = data[: len(data) // 2] + b" changed in the next version " + data[len(data) // 2:]
            copy = zipfile.ZipInfo(info.filename, info.date_time)
            copy.external_attr = info.external_attr
            copy.create_system = info.create_system
            method = info.compress_type
            out.writestr(copy, data, compress_type=method, compresslevel=9 if method == zipfile.ZIP_DEFLATED else None)
        out.writestr("added/new-plugin.dll", b"MZ" + b"\0" * 40000, compress_type=zipfile.ZIP_DEFLATED)
        out.writestr("added/notes.txt", b"new in this version\n" * 200, compress_type=zipfile.ZIP_DEFLATED)
    print(f"{options.next}: {len(changed)} files changed, 2 added, 1 taken out ({removed})")


if __name__ == "__main__":
    main()
