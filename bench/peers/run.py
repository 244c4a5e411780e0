#!/usr/bin/env python3
"""Checks three generated packages with zipcheck and with the tools a vendor would
otherwise use, interleaved, and prints the medians and our ratio to the best peer.

    bench/peers/run.py [--runs N] [--only NAME]... [--also NAME=PATH]...

Needs the bench build (build/bench/tools/zipcheck) and the peer tools
(bench/peers/setup.sh installs them). The packages are generated once into
build/peers/ with bench/extract/make_package.py (fixed seeds); Go's reader is built
there too. Each round runs every tool once on a package, in an order rotated from round
to round, so that a change of machine load falls on all of them alike. Wall-clock time,
processor time (user + system) and peak resident memory are taken per process
(wait4). See bench/README.md.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORK = os.path.join(ROOT, "build", "peers")
MAKE = os.path.join(ROOT, "bench", "extract", "make_package.py")
PYTHON = "/usr/bin/python3"

PACKAGES = [
    ("one 1 GiB deflated entry", "one-entry-1gib.zip", ["--one-entry", "1024"]),
    ("application tree, 5,400 files, 216 MB", "app-tree.zip", ["--files", "5400", "--megabytes", "206"]),
    ("20,000 small files in 420 folders", "small-files.zip", ["--small-files", "20000", "--folders", "420"]),
]


def tools(package, also):
    extra = [(name, [path, package]) for name, path in also]
    return extra + [
        ("zipcheck", [os.path.join(ROOT, "build", "bench", "tools", "zipcheck"), package]),
        ("unzip -t", ["unzip", "-tqq", package]),
        ("bsdtar -xOf", ["bsdtar", "-xOf", package]),
        ("7z t", ["7z", "t", "-bd", package]),
        ("Python zipfile", [PYTHON, os.path.join(ROOT, "bench", "peers", "pyread.py"), package]),
        ("Go archive/zip", [os.path.join(WORK, "goread"), package]),
    ]


def prepare():
    os.makedirs(WORK, exist_ok=True)
    for _, name, args in PACKAGES:
        path = os.path.join(WORK, name)
        if not os.path.exists(path):
            print(f"generating {path}", file=sys.stderr)
            subprocess.run([PYTHON, MAKE, path + ".part", *args], check=True)
            os.rename(path + ".part", path)
    env = dict(os.environ, GOCACHE=os.path.join(WORK, "gocache"), GOPATH=os.path.join(WORK, "gopath"),
               GO111MODULE="off")
    subprocess.run(["go", "build", "-o", os.path.join(WORK, "goread"),
                    os.path.join(ROOT, "bench", "peers", "goread", "main.go")], check=True, env=env)


def measure(command):
    # Peak memory through GNU time: a child forked from this Python process would count
    # the interpreter's own pages as its peak.
    report = os.path.join(WORK, "time.txt")
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-o", report, "-f", "%M", *command],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({process.returncode}): {error}")
    with open(report) as f:
        peak_kb = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak_kb / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", action="append", help="package file names to run (default: all)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another checker to time alongside, not a peer (an earlier zipcheck, say)")
    args = parser.parse_args()
    also = [tuple(item.split("=", 1)) for item in args.also]
    prepare()

    summary = []
    for title, name, _ in PACKAGES:
        if args.only and name not in args.only:
            continue
        path = os.path.join(WORK, name)
        runs = tools(path, also)
        samples = {tool: [] for tool, _ in runs}
        for round_ in range(args.runs):
            shift = round_ % len(runs)
            for tool, command in runs[shift:] + runs[:shift]:
                samples[tool].append(measure(command))
        medians = {tool: tuple(statistics.median(s[i] for s in samples[tool]) for i in range(3)) for tool in samples}
        peers = [tool for tool in medians if tool != "zipcheck" and tool not in dict(also)]
        best_wall = min(peers, key=lambda t: medians[t][0])
        best_cpu = min(peers, key=lambda t: medians[t][1])
        size = os.path.getsize(path) / 1e6
        print(f"\n### {title} ({name}, {size:.0f} MB packed), {args.runs} rounds\n")
        print("| tool | wall s | processor s | peak RSS MB | wall / best peer |")
        print("|---|---:|---:|---:|---:|")
        for tool, (wall, cpu, rss) in medians.items():
            print(f"| {tool} | {wall:.3f} | {cpu:.3f} | {rss:.1f} | {wall / medians[best_wall][0]:.2f} |")
        ours = medians["zipcheck"]
        summary.append((title, ours, best_wall, medians[best_wall], best_cpu, medians[best_cpu]))
        sys.stdout.flush()

    print("\n### Summary (medians)\n")
    print("| package | zipcheck wall | best peer (wall) | ours / best | zipcheck processor | best peer (processor) "
          "| ours / best | zipcheck peak RSS |")
    print("|---|---:|---|---:|---:|---|---:|---:|")
    for title, ours, wall_tool, wall_m, cpu_tool, cpu_m in summary:
        print(f"| {title} | {ours[0]:.3f} s | {wall_tool} {wall_m[0]:.3f} s | {ours[0] / wall_m[0]:.2f} "
              f"| {ours[1]:.3f} s | {cpu_tool} {cpu_m[1]:.3f} s | {ours[1] / cpu_m[1]:.2f} | {ours[2]:.1f} MB |")


if __name__ == "__main__":
    main()
