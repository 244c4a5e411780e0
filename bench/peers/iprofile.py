#!/usr/bin/env python3
"""Where the instructions of zipcheck go, per function, i686 beside x86_64, on one
package of the peers benchmark:

    bench/peers/iprofile.py [--top N] PACKAGE

Builds zipcheck both ways as bench/peers/shipped.py counts it (g++ Release; the i686 one
with the shipped instruction set), linked statically and without position-independent
code so that every executed address, the C library's too, is one of the symbol table's.
Runs each under qemu's user-mode emulator with bench/peers/iprofile.c, sums the
instructions by function and prints the functions that take the most on either side,
with both counts and their difference. Like the counts of shipped.py, these do not move
with the machine's load.
"""
import argparse
import bisect
import collections
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import shipped  # noqa: E402  (the i686 instruction set, the folders)

ROOT = shipped.ROOT
WORK = shipped.WORK
STATIC = "-static -no-pie"
BUILDS = {
    "x86_64": (os.path.join(ROOT, "build", "profile64"), "-fno-pie", "qemu-x86_64"),
    "i686": (os.path.join(ROOT, "build", "profile32"), shipped.FLAGS32, "qemu-i386"),
}


def build(folder, flags):
    def cmake(*args):
        subprocess.run(["cmake", *args], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)

    if not os.path.exists(os.path.join(folder, "build.ninja")):
        toolchain = ["-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake"] if "-m32" in flags else []
        linker = ("-m32 " if "-m32" in flags else "") + STATIC
        cmake("-S", ROOT, "-B", folder, "-G", "Ninja", *toolchain, "-DCMAKE_BUILD_TYPE=Release",
              "-DBUILD_TESTING=OFF", f"-DCMAKE_CXX_FLAGS={flags}", f"-DCMAKE_C_FLAGS={flags}",
              f"-DCMAKE_EXE_LINKER_FLAGS={linker}")
    cmake("--build", folder, "--target", "zipcheck")
    return os.path.join(folder, "tools", "zipcheck")


def functions(program):
    """Sorted start addresses and demangled names of the program's functions."""
    listing = subprocess.run(["nm", "-C", "-n", "--defined-only", program], check=True, capture_output=True,
                             text=True).stdout
    starts, names = [], []
    for line in listing.splitlines():
        address, kind, name = line.split(" ", 2)
        if kind in "tTwWiI":
            starts.append(int(address, 16))
            names.append(name)
    return starts, names


def profile(side, emulator, program, package, plugin):
    out = os.path.join(WORK, f"iprofile-{side}.txt")
    subprocess.run([emulator, "-plugin", f"{plugin},out={out}", program, package], check=True,
                   stdout=subprocess.DEVNULL)
    starts, names = functions(program)
    totals = collections.Counter()
    with open(out) as f:
        for line in f:
            address, count = line.split()
            at = bisect.bisect_right(starts, int(address, 16)) - 1
            totals[names[at] if at >= 0 else "?"] += int(count)
    return totals


def short(name, width=70):
    return name if len(name) <= width else name[: width - 1] + "…"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("package")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    plugin = os.path.join(WORK, "libiprofile.so")
    subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", plugin, os.path.join(HERE, "iprofile.c")], check=True)
    counts = {side: profile(side, emulator, build(folder, flags), args.package, plugin)
              for side, (folder, flags, emulator) in BUILDS.items()}
    wide, narrow = counts["x86_64"], counts["i686"]
    print(f"instructions, {os.path.basename(args.package)}: x86_64 {sum(wide.values()) / 1e6:,.1f} M, "
          f"i686 {sum(narrow.values()) / 1e6:,.1f} M")
    print(f"{'function':70} {'x86_64':>10} {'i686':>10} {'i686 - x86_64':>14}")
    names = sorted(set(wide) | set(narrow), key=lambda n: -max(wide[n], narrow[n]))
    for name in names[: args.top]:
        print(f"{short(name):70} {wide[name] / 1e6:9.1f}M {narrow[name] / 1e6:9.1f}M "
              f"{(narrow[name] - wide[name]) / 1e6:+13.1f}M")


if __name__ == "__main__":
    main()
