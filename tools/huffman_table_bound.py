#!/usr/bin/env python3
"""The most entries the decoder's table builder can use for one code set.

The builder makes a root table of 2^R entries and, for each R-bit prefix under which
longer codes lie, one second-level table of 2^(L - R) entries, L being the longest code
under that prefix. Only complete code sets get second-level tables (a single code of
length 1 is the one incomplete set accepted).

Count, at each depth d of the code tree, the nodes that lie under no code: open(d).
open(0) = 1, open(d + 1) <= 2 * open(d), and the code ends where open(d) = 0. A
complete code with these counts has n = 2 + sum(open(d), d = 1 .. max - 1) codes
(a full binary tree has one leaf more than inner nodes). Canonical codes give the
shorter codes the smaller values, so the open nodes of every depth are the last ones;
the j-th open prefix from the end (j = 0, 1, ...) still has open nodes at depth R + k
exactly when open(R + k) > j * 2^k. Its longest code is therefore longer than R + k
for ceil(open(R + k) / 2^k) of the m = open(R) prefixes, and the entries come to

    2^R + sum over prefixes 2^(L - R) = 2^R + 2 m + sum(2^k * ceil(open(R + k) / 2^k), k >= 1)

The depths short of R cost open(d) codes each and add nothing, so they take the least
counts that reach m: open(d) = max(1, ceil(m / 2^(R - d))). From R on, every sequence of
open counts within the code budget is tried (a table over (open count, codes used) per
depth), and the largest total is the bound.

Run with no arguments to print the bounds; with --check core/zip/inflate/tables.h to compare them
with the decoder's constants (a test does).
"""
import re
import sys


def table_bound(codes, root_bits, max_length=15):
    if root_bits >= max_length:
        return 1 << root_bits
    largest = 1 << root_bits  # no code longer than the root
    # (open nodes at the current depth, codes used so far) -> most entries so far
    states = {}
    for m in range(1, (1 << root_bits) + 1):
        used = 2 + m + sum(max(1, -(-m >> (root_bits - d))) for d in range(1, root_bits))
        if used > codes:
            break
        states[(m, used)] = (1 << root_bits) + 2 * m
    for depth in range(root_bits + 1, max_length):
        k = depth - root_bits
        following = {}
        for (open_nodes, used), entries in states.items():
            for next_open in range(0, 2 * open_nodes + 1):
                next_used = used + next_open
                if next_used > codes:
                    break
                next_entries = entries + (1 << k) * (-(-next_open >> k))
                key = (next_open, next_used)
                if following.get(key, -1) < next_entries:
                    following[key] = next_entries
        states = following
    return max([largest] + list(states.values()))


def bounds_for(constants):
    return {
        "kLitLenTableSize": table_bound(constants["kMaxLitLenCodes"], constants["kLitLenRootBits"]),
        "kDistanceTableSize": table_bound(constants["kMaxDistanceCodes"], constants["kDistanceRootBits"]),
    }


def check(source_path):
    with open(source_path, encoding="utf-8") as source:
        text = source.read()
    constants = {name: int(value) for name, value in
                 re.findall(r"constexpr (?:unsigned|std::size_t) (k\w+) = (\d+);", text)}
    missing = [name for name in ("kMaxLitLenCodes", "kLitLenRootBits", "kMaxDistanceCodes", "kDistanceRootBits")
               if name not in constants]
    if missing:
        print(f"{source_path} does not define {', '.join(missing)}: not the file of the decoder's tables")
        return 1
    failures = 0
    for name, bound in bounds_for(constants).items():
        if constants.get(name) != bound:
            print(f"{source_path}: {name} is {constants.get(name)}, the enumerated bound is {bound}")
            failures += 1
    return 1 if failures else 0


def main():
    # Published figures for other root widths, to show the count is the usual one.
    assert table_bound(286, 9) == 852 and table_bound(30, 6) == 592 and table_bound(286, 10) == 1332
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    print("literal/length, 286 codes, 11-bit root:", table_bound(286, 11))
    print("distance, 30 codes, 8-bit root:", table_bound(30, 8))
    print("code length, 19 codes of up to 7 bits, 7-bit root:", table_bound(19, 7, max_length=7))
    return 0


if __name__ == "__main__":
    sys.exit(main())
