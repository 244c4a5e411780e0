#!/usr/bin/env python3
"""zipdelta as a vendor runs it: the delta is read by the usual tools (unzip -t, bsdtar,
7z t, Python's zipfile) and by zipcheck, installs over the earlier package what the full
package installs there, and nothing is left where no correct delta can be written.

    tests/tools/zipdelta_test.py <zipdelta> <zipcheck> <fixture dir> [emulator...]
"""
import filecmp
import json
import os
import shutil
import sys
import tempfile
import zipfile

from tool_tests import Checks, FOLDER, READ_ONLY, add, run

check = Checks()


def windows_path(into, name):
    """The path a name reaches as Windows finds it: each element in the letter case the
    file system holds it in, where one exists already."""
    path = into
    for element in [e for e in name.split("/") if e]:
        existing = [n for n in os.listdir(path) if n.lower() == element.lower()] if os.path.isdir(path) else []
        path = os.path.join(path, existing[0] if existing else element)
    return path


def install(packages, into):
    """What the updater leaves: each package extracted over the last, in order, names
    found as Windows finds them, read-only files as they are; files and folders only
    (links are not part of these packages)."""
    os.makedirs(into, exist_ok=True)
    for package in packages:
        with zipfile.ZipFile(package) as z:
            for info in z.infolist():
                target = windows_path(into, info.filename)
                if info.is_dir():
                    os.makedirs(target, exist_ok=True)
                    continue
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if os.path.exists(target):
                    os.chmod(target, 0o644)
                with z.open(info) as source, open(target, "wb") as out:
                    shutil.copyfileobj(source, out)


def same_trees(a, b):
    comparison = filecmp.dircmp(a, b)
    pending = [comparison]
    while pending:
        c = pending.pop()
        if c.left_only or c.right_only or c.diff_files or c.funny_files:
            return False
        _, mismatch, errors = filecmp.cmpfiles(c.left, c.right, c.common_files, shallow=False)
        if mismatch or errors:
            return False
        pending.extend(c.subdirs.values())
    return True


def tools_read(path):
    """Each of the usual tools, and Python's zipfile, reads every entry and checks it."""
    results = {
        "unzip -t": run(["unzip", "-tqq", path])[0] == 0,
        "bsdtar": run(["bsdtar", "-xOf", path])[0] == 0,
        "7z t": run(["7z", "t", "-bd", path])[0] == 0,
    }
    try:
        with zipfile.ZipFile(path) as z:
            results["zipfile"] = z.testzip() is None
    except zipfile.BadZipFile:
        results["zipfile"] = False
    return [name for name, good in results.items() if not good]


def main():
    emulator = sys.argv[4:]
    zipdelta = emulator + [sys.argv[1]]
    zipcheck = emulator + [sys.argv[2]]
    fixtures = sys.argv[3]

    with tempfile.TemporaryDirectory() as work:
        w = lambda name: os.path.join(work, name)

        # Version 1.0 and 2.0 of an application: some files changed, one added, one gone.
        with zipfile.ZipFile(w("v1.zip"), "w") as z:
            add(z, "app/", "", FOLDER)
            add(z, "app/tool.exe", "MZ1" * 1000)
            add(z, "app/readme.txt", "read me " * 500, method=zipfile.ZIP_STORED)
            add(z, "app/license.txt", "terms", READ_ONLY)
            add(z, "app/lib/a.dll", "a1" * 300)
            add(z, "app/lib/old.dll", "gone in 2.0")
        with zipfile.ZipFile(w("v2.zip"), "w") as z:
            add(z, "app/", "", FOLDER)
            add(z, "app/tool.exe", "MZ2" * 1000)
            add(z, "App/ReadMe.txt", "read me " * 500, method=zipfile.ZIP_STORED)
            add(z, "app/license.txt", "terms", READ_ONLY)
            add(z, "app/lib/a.dll", "a1" * 300)
            add(z, "app/lib/new/b.dll", "b2")

        status, out, err = run(zipdelta, "--over", w("v1.zip"), w("v2.zip"), w("delta.zip"))
        check("a delta is written", status == 0 and os.path.exists(w("delta.zip")), out + err)
        check("its line says what it holds", out.splitlines()[-1].startswith("2 of 6 entries, "), out)
        check("the read-only file it leaves out is noted",
              "entry 4 (app/license.txt): left out of the delta: the read-only file there holds the same bytes" in out)
        check("what 1.0 leaves behind is noted", "note:   app/lib/old.dll" in out)
        with zipfile.ZipFile(w("delta.zip")) as z:
            check("the changed and the new file", z.namelist() == ["app/tool.exe", "app/lib/new/b.dll"], z.namelist())
        check("the usual tools read it", not tools_read(w("delta.zip")), tools_read(w("delta.zip")))
        check("zipcheck passes it over 1.0", run(zipcheck, "--over", w("v1.zip"), w("delta.zip"))[0] == 0)
        install([w("v1.zip"), w("delta.zip")], w("with-delta"))
        install([w("v1.zip"), w("v2.zip")], w("with-full"))
        check("1.0 and the delta install what 1.0 and 2.0 install", same_trees(w("with-delta"), w("with-full")))
        check("no temporary file is left", sorted(os.listdir(work)) == sorted(
            ["v1.zip", "v2.zip", "delta.zip", "with-delta", "with-full"]), os.listdir(work))

        # Packages of other tools, copied as they are: data descriptors, ZIP64 records and
        # fields (entries past 4 GiB, after a hole that takes no disk space).
        with open(w("far.zip"), "wb") as f:
            f.truncate((1 << 32) + 100)
        with zipfile.ZipFile(w("far.zip"), "a") as z:
            z.writestr("app/far.txt", "written past four gigabytes")
            z.writestr("app/deflated.txt", "x" * 10000, compress_type=zipfile.ZIP_DEFLATED)
        for name in ("tree-zip-stream.zip", "tree-zip64.zip", "tree-7z.zip", "far.zip"):
            source = os.path.join(fixtures, name) if name.startswith("tree") else w(name)
            delta = w("copy-" + name)
            status, out, err = run(zipdelta, source, delta)
            check(f"{name}: every entry, as it is", status == 0 and out.splitlines()[-1].split(" of ")[0]
                  == out.splitlines()[-1].split(" of ")[1].split(" entries")[0], out + err)
            check(f"{name}: the usual tools read the copy", not tools_read(delta), tools_read(delta))
        with zipfile.ZipFile(w("copy-far.zip")) as z:
            check("far.zip: the copy's offsets are small", all(i.header_offset < 1 << 20 for i in z.infolist()))

        # More entries than the end record counts: the ZIP64 end record.
        with zipfile.ZipFile(w("many.zip"), "w") as z:
            for i in range(70000):
                z.writestr(f"d{i % 100}/{i}", "")
        status, out, err = run(zipdelta, w("many.zip"), w("copy-many.zip"))
        check("70,000 entries", status == 0 and out.splitlines()[-1].startswith("70,000 of 70,000 entries"), out + err)
        check("... which the usual tools read", not tools_read(w("copy-many.zip")), tools_read(w("copy-many.zip")))

        # No correct delta: 2.0 would fail over 1.0 (its read-only license changed).
        with zipfile.ZipFile(w("v2-bad.zip"), "w") as z:
            add(z, "app/tool.exe", "MZ2")
            add(z, "app/license.txt", "new terms", READ_ONLY)
        with open(w("kept.zip"), "w") as f:
            f.write("what was there")
        status, out, err = run(zipdelta, "--over", w("v1.zip"), w("v2-bad.zip"), w("kept.zip"))
        check("no delta where the full package fails", status == 1 and out.splitlines()[-1].startswith(
            "open app\\license.txt: the file is read-only"), out)
        check("... the file at the delta's name untouched", open(w("kept.zip")).read() == "what was there")
        check("... and no temporary file", not [n for n in os.listdir(work) if ".part-" in n])
        status, out, err = run(zipdelta, "--json", "--over", w("v1.zip"), w("v2.zip"), w("delta.json.zip"))
        document = json.loads(out)
        check("--json", status == 0 and document["verdict"] == "written" and document["chosenEntries"] == [2, 6]
              and document["counts"]["notes"] == 2 and document["deltaBytes"] == os.path.getsize(w("delta.json.zip")))

        # The command line's conventions.
        usage = run(zipdelta, "--help")[1]
        check("--help", usage.startswith("usage: zipdelta [--over EARLIER]... [--json] [--] NEW DELTA\n"))
        check("--version", run(zipdelta, "--version")[1] == f"zipdelta {os.environ.get('BM_VERSION')}\n")
        for what, arguments, message in (
                ("one operand", [w("v2.zip")], "give NEW and DELTA"),
                ("an unknown option", ["--under", w("v1.zip"), w("v2.zip"), w("d.zip")], "unknown option: --under"),
                ("DELTA is NEW", [w("v2.zip"), w("v2.zip")], "DELTA is NEW"),
                ("DELTA is an earlier package", ["--over", w("v1.zip"), w("v2.zip"), w("v1.zip")],
                 "DELTA is an earlier package: " + w("v1.zip"))):
            status, out, err = run(zipdelta, *arguments)
            check(what, status == 2 and out == "" and err == f"zipdelta: {message}\n{usage}", err)
        check("nothing was replaced", zipfile.ZipFile(w("v2.zip")).namelist()[0] == "app/")

    return check.status()


if __name__ == "__main__":
    sys.exit(main())
