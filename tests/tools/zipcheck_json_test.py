#!/usr/bin/env python3
"""zipcheck --json as a CI job reads it: one JSON document that parses, whose status,
verdict and findings say what the lines say.

    tests/tools/zipcheck_json_test.py <zipcheck> [emulator...]
"""
import json
import os
import sys
import tempfile
import zipfile

from tool_tests import Checks, READ_ONLY, add, run


def main():
    command = sys.argv[2:] + [sys.argv[1]]
    check = Checks()

    with tempfile.TemporaryDirectory() as work:
        v1 = os.path.join(work, "v1.zip")
        with zipfile.ZipFile(v1, "w") as z:
            add(z, "Tool.exe", "MZ1")
            add(z, "license.txt", "terms", READ_ONLY)
            add(z, "old.dll", "gone in 2.0")
        v2 = os.path.join(work, "v2.zip")
        with zipfile.ZipFile(v2, "w") as z:
            add(z, "Tool.exe", "MZ2")
            add(z, "docs/readme.txt", "one")
            add(z, "docs/README.TXT", "two")
            add(z, "names/a\x01b.txt", "a control character")
            add(z, "License.txt", "new terms")
        zipped = os.path.join(work, "zipped.zip")
        with zipfile.ZipFile(zipped, "w") as z:
            add(z, "Tool-2.0/Tool.exe", "MZ2")
            add(z, "Tool-2.0/lib/x.dll", "x")

        # Over the earlier version: a read-only file written again fails; a name twice
        # warns; what 1.0 had and 2.0 does not is noted.
        status, out, _ = run(command, "--json", "--over", v1, "--app-name", "Tool", v2)
        document = json.loads(out)
        _, lines, _ = run(command, "--over", v1, "--app-name", "Tool", v2)
        check("status 1 and the verdict", status == 1 and document["status"] == 1 and document["verdict"] == "fails")
        check("the message is the last line", document["message"] == lines.splitlines()[-1])
        kinds = [finding["kind"] for finding in document["findings"]]
        check("counts agree with the findings",
              document["counts"] == {"failures": kinds.count("failure"), "warnings": kinds.count("warning"),
                                     "notes": kinds.count("note")})
        shown = [line for line in lines.splitlines()[:-1] if not line.startswith("note:   ")]
        check("the findings are the lines",
              [f"{f['kind']}: " + (f"entry {f['entry']} ({f['name']}): " if f["entry"] else "") + f["message"]
               for f in document["findings"]] == shown)
        first, second = document["findings"][0], document["findings"][1]
        check("a name with a control character, escaped as the log escapes it",
              first["kind"] == "failure" and first["check"] == "entry" and first["entry"] == 4 and first["name"] == "names/a\\x01b.txt"
              and document["message"] == first["message"])
        check("the read-only file of 1.0",
              second["kind"] == "failure" and second["entry"] == 5 and second["name"] == "License.txt"
              and second["message"].startswith("open License.txt: the file is read-only"))
        twice = [f for f in document["findings"] if f["kind"] == "warning" and f["entry"] == 3]
        check("the name twice", len(twice) == 1 and twice[0]["name"] == "docs/README.TXT"
              and twice[0]["check"] == "name-twice")
        left = [f for f in document["findings"] if "listed" in f]
        check("what stays behind, listed (the read-only file whose entry failed among it)",
              len(left) == 1 and left[0]["check"] == "left-behind" and left[0]["listed"] == ["license.txt", "old.dll"] and left[0]["total"] == 2
              and left[0]["entry"] is None and left[0]["name"] is None)
        check("entries and bytes", document["entries"] == 3 and document["bytes"] == 3 + 3 + 3)

        # Zipped with its folder: a warning, status 0, unless --strict.
        status, out, _ = run(command, "--json", zipped)
        document = json.loads(out)
        check("a warning alone installs", status == 0 and document["verdict"] == "installs"
              and document["message"] == "2 entries, 4 bytes" and document["counts"]["warnings"] == 1)
        status, out, _ = run(command, "--json", "--strict", zipped)
        document = json.loads(out)
        check("... and fails under --strict", status == 1 and document["message"].startswith("warning (--strict): "))

        # An earlier package that cannot be read: status 2, still one document.
        status, out, err = run(command, "--json", "--over", os.path.join(work, "missing.zip"), zipped)
        document = json.loads(out)
        check("an unreadable earlier package", status == 2 and document["verdict"] == "error"
              and "cannot be replayed" in document["message"] and "cannot be replayed" in err)

    return check.status()


if __name__ == "__main__":
    sys.exit(main())
