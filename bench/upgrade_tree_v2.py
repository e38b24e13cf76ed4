#!/usr/bin/env python3
"""Turns a copy of bench/app_tree.py's tree into its next version for
bench/upgrade_tree.sh: every 100th file changed (every other one keeping its size, one
byte in its middle flipped; the others grown), five files added in a new folder.

  upgrade_tree_v2.py DIR      prints what it changed
"""
import os
import sys


def main():
    root = sys.argv[1]
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
    changed = files[::100]
    for i, path in enumerate(changed):
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            if i % 2 and data:
                data[len(data) // 2] ^= 0x5A
            else:
                data += b"changed in version 2"
            f.seek(0)
            f.write(data)
            f.truncate()
    added = os.path.join(root, "added in v2")
    os.makedirs(added, exist_ok=True)
    for i in range(5):
        with open(os.path.join(added, "new %d.txt" % i), "w") as f:
            f.write("added %d\n" % i)
    print("%d files, %d changed, 5 added" % (len(files), len(changed)))


if __name__ == "__main__":
    sys.exit(main())
