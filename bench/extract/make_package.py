#!/usr/bin/env python3
"""Writes a realistic update package for the extraction benchmark.

    make_package.py OUTPUT [--files N] [--megabytes M] [--seed S]
    make_package.py OUTPUT --one-entry M     (a single deflated entry of M MB)
    make_package.py OUTPUT --small-files N [--folders F]
                                             (N deflated files of about 770 bytes in F folders)

An application tree of N files in nested directories holding about M MB: mostly small
text-like files (sources, resources, scripts) that compress well, some mid-sized
binaries, a few large data files, a quarter of the bytes random (already compressed
assets, stored). Deterministic for a given seed.
"""
import argparse
import random
import zipfile

WORDS = ("update install window package entry directory buffer stream render "
         "texture shader config locale string value index table module export "
         "import header offset length format version build release").split()


def text_like(rng, size):
    out = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        line = f"{rng.randint(0, 9999):04d} {line};\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def binary_like(rng, size):
    # Code-like: repeated short patterns with noise, compresses to roughly a half.
    patterns = [rng.randbytes(rng.randint(4, 32)) for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.3:
            out += rng.randbytes(rng.randint(1, 16))
        else:
            out += rng.choice(patterns)
    return bytes(out[:size])


def write_small_files(rng, output, files, folders):
    # Many small sources and resources: 400 to 1,140 bytes (770 on average) of text,
    # deflated, spread over a tree of folders (each with its directory entry).
    directories = ["app"]
    while len(directories) < folders + 1:
        parent = rng.choice(directories)
        directories.append(f"{parent}/{rng.choice(WORDS)}{len(directories):03d}")
    with zipfile.ZipFile(output, "w") as package:
        for d in directories:
            package.writestr(zipfile.ZipInfo(d + "/", date_time=(2026, 1, 1, 0, 0, 0)), b"")
        for i in range(files):
            name = f"{rng.choice(directories)}/f{i:05d}.txt"
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            package.writestr(info, text_like(rng, rng.randint(400, 1140)), compress_type=zipfile.ZIP_DEFLATED,
                             compresslevel=6)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--megabytes", type=int, default=256)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--one-entry", type=int, default=0)
    parser.add_argument("--small-files", type=int, default=0)
    parser.add_argument("--folders", type=int, default=420)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    if args.small_files:
        write_small_files(rng, args.output, args.small_files, args.folders)
        return

    if args.one_entry:
        chunk = text_like(rng, 1024 * 1024)
        with zipfile.ZipFile(args.output, "w") as package:
            info = zipfile.ZipInfo("app/data/big.bin", date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            info.compress_type = zipfile.ZIP_DEFLATED
            with package.open(info, "w", force_zip64=True) as entry:
                for _ in range(args.one_entry):
                    entry.write(chunk)
        return
    budget = args.megabytes * 1024 * 1024

    # Sizes: many small files, a few large ones, scaled to the byte budget.
    kinds = []
    for i in range(args.files):
        roll = rng.random()
        if roll < 0.80:
            kinds.append(("text", rng.randint(200, 40_000)))
        elif roll < 0.97:
            kinds.append(("binary", rng.randint(50_000, 1_500_000)))
        else:
            kinds.append(("random", rng.randint(500_000, 8_000_000)))
    scale = budget / sum(size for _, size in kinds)
    directories = [f"app/{a}/{b}" for a in ("bin", "data", "res", "plugins", "locale", "scripts")
                   for b in ("core", "ui", "net", "extra", "x64", "shared")]

    with zipfile.ZipFile(args.output, "w") as package:
        for d in directories:
            package.writestr(zipfile.ZipInfo(d + "/"), b"")
        for i, (kind, size) in enumerate(kinds):
            size = max(1, int(size * scale))
            name = f"{rng.choice(directories)}/file{i:05d}." + {"text": "txt", "binary": "dll", "random": "pak"}[kind]
            if kind == "text":
                data, method = text_like(rng, size), zipfile.ZIP_DEFLATED
            elif kind == "binary":
                data, method = binary_like(rng, size), zipfile.ZIP_DEFLATED
            else:
                data, method = rng.randbytes(size), zipfile.ZIP_STORED
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            package.writestr(info, data, compress_type=method, compresslevel=6)


if __name__ == "__main__":
    main()
