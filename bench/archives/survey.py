#!/usr/bin/env python3
"""zipcheck over the real archives of this machine (jars, wheels, zips and the other ZIP
formats under the given folders): the exit status beside another build's (the one before
a change), and how often each check finds something, with a few samples of each. A
warning that fires on ordinary, well-made archives is a defect of the check.

    bench/archives/survey.py --zipcheck build/native/tools/zipcheck [--before OTHER]
                             [--samples N] [ROOT...]

ROOT defaults to /usr, /opt and /root. Prints Markdown.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

SUFFIXES = (".zip", ".jar", ".whl", ".apk", ".xpi", ".nupkg", ".epub", ".docx", ".xlsx", ".odt", ".ods", ".war")
SKIPPED = ("/proc", "/sys", "/dev", "/run", "/tmp", "/work")


def archives(roots):
    for root in roots:
        for folder, folders, files in os.walk(root):
            folders[:] = [f for f in folders if not os.path.join(folder, f).startswith(SKIPPED)]
            for name in sorted(files):
                path = os.path.join(folder, name)
                if name.lower().endswith(SUFFIXES) and os.path.isfile(path) and not os.path.islink(path):
                    yield path


def status_of(command):
    try:
        return subprocess.run(command, capture_output=True, timeout=300).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zipcheck", required=True)
    parser.add_argument("--before", help="another zipcheck, whose exit status is compared")
    parser.add_argument("--samples", type=int, default=3)
    parser.add_argument("roots", nargs="*", default=["/usr", "/opt", "/root"])
    options = parser.parse_args()

    paths = sorted(set(archives(options.roots)))
    by_suffix = collections.Counter(os.path.splitext(p)[1].lower() for p in paths)
    statuses = collections.Counter()
    changed = []
    findings = collections.Counter()   # (kind, check) -> findings
    archives_with = collections.Counter()  # (kind, check) -> archives
    samples = collections.defaultdict(list)
    for path in paths:
        done = subprocess.run([options.zipcheck, "--json", path], capture_output=True, timeout=300)
        report = json.loads(done.stdout)
        statuses[done.returncode] += 1
        if options.before:
            before = status_of([options.before, path])
            if before != done.returncode:
                changed.append((path, before, done.returncode, report["message"]))
        seen = set()
        for finding in report["findings"]:
            key = (finding["kind"], finding["check"])
            findings[key] += 1
            seen.add(key)
            if len(samples[key]) < options.samples and all(s[0] != path for s in samples[key]):
                samples[key].append((path, finding))
        for key in seen:
            archives_with[key] += 1

    print(f"{len(paths)} archives: " + ", ".join(f"{n} {s}" for s, n in by_suffix.most_common()))
    print("exit status: " + ", ".join(f"{n} × {s}" for s, n in sorted(statuses.items())))
    if options.before:
        print(f"status changed from the other build: {len(changed)}")
        for path, before, after, message in changed:
            print(f"- {path}: {before} -> {after}: {message}")
    print()
    print("| kind | check | findings | archives |")
    print("|---|---|---:|---:|")
    for (kind, check), count in sorted(findings.items()):
        print(f"| {kind} | {check} | {count} | {archives_with[(kind, check)]} |")
    print()
    for key in sorted(samples):
        print(f"{key[0]} {key[1]}:")
        for path, finding in samples[key]:
            where = f"entry {finding['entry']} ({finding['name']}): " if finding["entry"] else ""
            print(f"- {path}: {where}{finding['message'][:300]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
