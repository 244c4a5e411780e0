#!/usr/bin/python3
"""Checks the decoder's object of the 32-bit Windows build, which is compiled assuming a
16-byte-aligned stack where the target promises 4 bytes (CMakeLists.txt, core/zip/inflate.cpp):

usage: check_decoder_object.py <objdump> <nm> <core/zip/inflate.cpp> <object>...

- Every function the object makes visible to other files is one that core/zip/inflate.cpp
  marks BM_REALIGN_STACK, which realigns the stack on entry: an unmarked one could be
  called on a stack aligned to 4 bytes and run code that assumes 16.
- It emits no code apart for other files to share (a COMDAT section, `.text$name`, such as
  a header's inline function): the linker may keep that copy for every caller.

The objects given are the core library's; the decoder's is the one named inflate.cpp.obj.
"""
import re
import subprocess
import sys

MARK = "BM_REALIGN_STACK"


def marked_names(source):
    """The qualified names of the functions the source marks, without bm:: ("inflate",
    "InflaterDeleter::operator()")."""
    names = set()
    for line in open(source, encoding="utf-8"):
        if line.startswith(MARK + " "):
            declarator = line[len(MARK) + 1:]
            match = re.search(r"([A-Za-z_][\w:]*operator\(\)|[A-Za-z_][\w:]*)\(", declarator)
            if match:
                names.add(match.group(1))
    return names


def unqualified(demangled):
    """`bm::makeInflater(bm::FastLoop)` -> `makeInflater`; operator() keeps its own
    parentheses."""
    name = demangled
    if name.startswith("bm::"):
        name = name[len("bm::"):]
    cut = name.find("operator()")
    if cut >= 0:
        return name[:cut + len("operator()")]
    return name.split("(", 1)[0]


def main():
    objdump, nm, source, objects = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    decoder = [path for path in objects if path.endswith("inflate.cpp.obj")]
    if len(decoder) != 1:
        print(f"expected one inflate.cpp.obj among {len(objects)} objects, found {decoder}")
        return 1
    failures = []

    marked = marked_names(source)
    if not marked:
        failures.append(f"{source} marks no function {MARK}")
    symbols = subprocess.run([nm, "-C", "--defined-only", "--extern-only", decoder[0]], check=True,
                             capture_output=True, text=True).stdout
    for line in symbols.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] == "T" and unqualified(parts[2]) not in marked:
            failures.append(f"{parts[2]} is called from other files but not marked {MARK}")

    sections = subprocess.run([objdump, "-h", decoder[0]], check=True, capture_output=True, text=True).stdout
    for line in sections.splitlines():
        parts = line.split()
        if len(parts) > 1 and parts[1].startswith(".text$"):
            failures.append(f"code emitted apart for other files to share: {parts[1]}")

    for failure in failures:
        print(failure)
    if not failures:
        print(f"{decoder[0]}: every function other files call is marked {MARK} ({len(marked)} names), "
              "and no code is emitted apart")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
