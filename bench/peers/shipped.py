#!/usr/bin/env python3
"""The shipped 32-bit program's package checking beside the 64-bit one's, on the three
packages of the peers benchmark (bench/peers/run.py, build/peers/):

    bench/peers/shipped.py [--runs N] [--only NAME]... [--skip-counts | --counts-only]

1. Builds zipcheck four ways: x86_64 and i686 natively (g++ Release; the i686 one with
   the shipped program's instruction set and, like a Windows program, without
   position-independent code), and zipcheck.exe in the win64 and win32 builds.
2. Natively, where the kernel runs 32-bit programs (a tiny `gcc -m32` program tells):
   runs run.py with the i686 zipcheck alongside, so one table holds both word sizes and
   the peers, interleaved; and the decoder alone, in process: inflate_bench (the bench
   preset's, and an i686 build of it linked with Debian's i386 zlib and libdeflate,
   which bench/peers/setup.sh installs where the i386 architecture is enabled), our
   inflate + CRC-32 and libdeflate's decompress + crc32 of the same streams, both word
   sizes in turn.
3. Under Wine, where the 32-bit loader runs too: both zipcheck.exe in turn, in rounds, in
   one prefix made for both (a WoW64 prefix in build/bench-wine/) with one warm
   wineserver; medians of wall-clock time and the ratio i686 / x86_64, pair by pair.
4. Always (unless --skip-counts): the instructions each native zipcheck executes on each
   package, counted under qemu's user-mode emulators by bench/peers/icount.c (qemu-user,
   installed by bench/peers/setup.sh). The count does not move with the machine's load,
   and on a kernel that cannot run 32-bit programs it is the one measure left, but it
   is not time: the 32-bit loop that read the stream by position executed about as many
   instructions as the 64-bit one and took 1.6 times as long (bench/README.md).
   --counts-only builds the two native programs alone and gives only these counts.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as peers  # noqa: E402  (the peers benchmark: packages, timing)

ROOT = peers.ROOT
WORK = peers.WORK
BENCH64 = os.path.join(ROOT, "build", "bench", "tools", "zipcheck")
BUILD32 = os.path.join(ROOT, "build", "bench32")
BENCH32 = os.path.join(BUILD32, "tools", "zipcheck")
INFLATE64 = os.path.join(ROOT, "build", "bench", "bench", "inflate_bench")
INFLATE32 = os.path.join(BUILD32, "bench", "inflate_bench")
I386_LIBRARIES = {"ZLIB_LIBRARY": "/usr/lib/i386-linux-gnu/libz.so",
                  "LIBDEFLATE_LIBRARY": "/usr/lib/i386-linux-gnu/libdeflate.so"}
WIN64 = os.path.join(ROOT, "build", "win64", "tools", "zipcheck.exe")
WIN32 = os.path.join(ROOT, "build", "win32", "tools", "zipcheck.exe")
# The shipped program's instruction set (cmake/mingw-w64-i686.cmake); a Windows program
# is not position-independent, and on i686 such code gives up a register for the GOT.
FLAGS32 = "-m32 -march=pentium4 -mtune=generic -mfpmath=sse -fno-pie"
WINE32 = "/usr/lib/wine/wine"
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def build(windows=True):
    def cmake(*args):
        subprocess.run(["cmake", *args], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)

    cmake("--preset", "bench")
    cmake("--build", "--preset", "bench", "--target", "zipcheck", "inflate_bench")
    # The decoder's benchmark needs the i386 zlib and libdeflate; without them only zipcheck.
    decoder = i386_libraries()
    # A toolchain file is read when a build folder is first configured only.
    fresh = [] if os.path.exists(os.path.join(BUILD32, "build.ninja")) else [
        "-G", "Ninja", "-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake"]
    cmake("-S", ROOT, "-B", BUILD32, *fresh, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
          f"-DCMAKE_CXX_FLAGS={FLAGS32}", f"-DCMAKE_C_FLAGS={FLAGS32}", "-DCMAKE_EXE_LINKER_FLAGS=-m32 -no-pie",
          f"-DBM_BENCH={'ON' if decoder else 'OFF'}",
          *([f"-D{name}={path}" for name, path in I386_LIBRARIES.items()] if decoder else []))
    cmake("--build", BUILD32, "--target", "zipcheck", *(["inflate_bench"] if decoder else []))
    if not windows:
        return
    for preset in ("win64", "win32"):
        if not os.path.exists(os.path.join(ROOT, "build", preset, "build.ninja")):
            cmake("--preset", preset)
        cmake("--build", "--preset", preset, "--target", "zipcheck")


def i386_libraries():
    return all(os.path.exists(path) for path in I386_LIBRARIES.values())


def decoder_pairs(runs):
    """inflate_bench of both word sizes in turn: ours and libdeflate, MB/s of processor time."""
    rows = ("ours: inflate + CRC-32", "libdeflate: decompress + crc32")
    sides = {"x86_64": INFLATE64, "i686": INFLATE32}
    package = os.path.join(ROOT, "build", "bench", "package.zip")  # made by inflate_bench if missing
    figures = {(side, row): [] for side in sides for row in rows}
    for round_ in range(runs):
        order = list(sides) if round_ % 2 == 0 else list(reversed(sides))
        for side in order:
            command = [sides[side], "--package", package, "--reps", "1"]
            for row in rows:
                command += ["--filter", row]
            output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            for line in output.splitlines():
                for row in rows:
                    if line.strip().startswith(row):
                        figures[(side, row)].append(float(line.split()[-1]))
    print(f"\n### The decoder alone (inflate_bench, {runs} rounds): x86_64 / i686, in time\n")
    print("| row | x86_64 MB/s | i686 MB/s | x86_64 / i686 (median of pairs) |")
    print("|---|---:|---:|---:|")
    for row in rows:
        wide, narrow = figures[("x86_64", row)], figures[("i686", row)]
        ratio = statistics.median(a / b for a, b in zip(wide, narrow))
        print(f"| {row} | {statistics.median(wide):,.0f} | {statistics.median(narrow):,.0f} | {ratio:.2f} |")
    sys.stdout.flush()


def kernel_runs_32bit():
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "probe.c")
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        probe = os.path.join(folder, "probe")
        if subprocess.run(["gcc", "-m32", source, "-o", probe], stderr=subprocess.DEVNULL).returncode != 0:
            return False
        try:
            return subprocess.run([probe]).returncode == 0
        except OSError:  # "Exec format error": the kernel's 32-bit emulation is off
            return False


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_pairs(packages, runs):
    prefix = os.path.join(ROOT, "build", "bench-wine", "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("DISPLAY", None)  # zipcheck.exe is a console program
    os.makedirs(prefix, exist_ok=True)
    subprocess.run([WINESERVER, "-p"], env=env, check=True)
    try:
        # The 32-bit loader's wineboot makes a prefix that runs both kinds of program.
        subprocess.run(["timeout", "300", WINE32, "wineboot", "-u"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"\n### Under Wine: i686 zipcheck.exe / x86_64 zipcheck.exe, {runs} rounds\n")
        print("| package | x86_64 wall s | i686 wall s | i686 / x86_64 (median of pairs) |")
        print("|---|---:|---:|---:|")
        for title, name in packages:
            package = windows_path(os.path.join(WORK, name))
            sides = {"x86_64": [WINE64, WIN64], "i686": [WINE32, WIN32]}
            times = {side: [] for side in sides}
            for round_ in range(runs + 1):  # the first round warms the page cache and the server
                order = list(sides) if round_ % 2 == 0 else list(reversed(sides))
                for side in order:
                    loader, exe = sides[side]
                    start = time.perf_counter()
                    subprocess.run(["timeout", "900", loader, exe, package], env=env, check=True,
                                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                    if round_ > 0:
                        times[side].append(time.perf_counter() - start)
            ratio = statistics.median(b / a for a, b in zip(times["x86_64"], times["i686"]))
            print(f"| {title} | {statistics.median(times['x86_64']):.3f} | {statistics.median(times['i686']):.3f} "
                  f"| {ratio:.2f} |")
            sys.stdout.flush()
    finally:
        subprocess.run([WINESERVER, "-k"], env=env)


def instruction_counts(packages):
    plugin = os.path.join(WORK, "libicount.so")
    subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", plugin, os.path.join(HERE, "icount.c")], check=True)

    def count(emulator, program, package):
        result = subprocess.run([emulator, "-plugin", plugin, program, package], check=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return int(re.search(r"icount: instructions (\d+)", result.stderr).group(1))

    print("\n### Instructions executed (qemu user mode, counted per instruction)\n")
    print("| package | x86_64 | i686 | i686 / x86_64 |")
    print("|---|---:|---:|---:|")
    for title, name in packages:
        package = os.path.join(WORK, name)
        wide = count("qemu-x86_64", BENCH64, package)
        narrow = count("qemu-i386", BENCH32, package)
        print(f"| {title} | {wide / 1e6:,.0f} M | {narrow / 1e6:,.0f} M | {narrow / wide:.2f} |")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", action="append", help="package file names to run (default: all)")
    parser.add_argument("--skip-counts", action="store_true")
    parser.add_argument("--counts-only", action="store_true", help="no timing, no Windows builds")
    args = parser.parse_args()
    build(windows=not args.counts_only)
    peers.prepare()
    packages = [(title, name) for title, name, _ in peers.PACKAGES if not args.only or name in args.only]

    if args.counts_only:
        pass  # the instruction counts below, nothing timed
    elif kernel_runs_32bit():
        only = [arg for name in (args.only or []) for arg in ("--only", name)]
        subprocess.run([sys.executable, os.path.join(HERE, "run.py"), "--runs", str(args.runs), *only,
                        "--also", f"zipcheck i686={BENCH32}"], check=True)
        if os.path.exists(INFLATE32):
            decoder_pairs(args.runs)
        else:
            print("\nno i386 zlib and libdeflate (bench/peers/setup.sh installs them where the i386 "
                  "architecture is enabled): no timed figures for the decoder alone")
        if os.path.exists(WINE32):
            wine_pairs(packages, args.runs)
        else:
            print(f"\nno 32-bit Wine loader ({WINE32}; package wine32:i386): no Wine figures")
    else:
        print("\nthis kernel does not run 32-bit programs: no timed figures for the i686 builds, "
              "natively or under Wine")
    if not args.skip_counts:
        if shutil.which("qemu-i386") and shutil.which("qemu-x86_64"):
            instruction_counts(packages)
        else:
            print("\nno qemu-i386 (package qemu-user, bench/peers/setup.sh): no instruction counts")


if __name__ == "__main__":
    main()
