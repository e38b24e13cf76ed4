#!/usr/bin/env python3
"""The payloads of the large-package benchmarks, the same bytes on every run:

  mixed200   200 MB in 20 files of 10 MB: half incompressible (random bytes, as
             compressed media are), half compressible (text of random words and
             numbers, about 4:1 with LZMA)
  small2000  2,000 files totalling 50 MB in 40 folders, sizes spread from 1 KB to
             about 60 KB, every other file incompressible
  mixed50    50 MB as mixed200, for the memory figure
  mixed1g    1 GB as mixed200, for the memory figure
  install200 the medium's own payload (Application/ of --medium) whose program carries
             200 MB more, half incompressible, half compressible: what the default
             install places, for the install times
  app5000    a tree install (PayloadTree=1) of a generated application tree of about
             5,000 files and 300 MB (bench/app_tree.py, seed 1: programs and DLLs,
             language files in five scripts, fonts, images, a few large files) with
             the medium's own files at its root, for the size, packing and install
             times of a real application

Each is written as a medium below <out>/<name>/: the boot files of a medium folder
(setup.exe, setup.ini, the language modules, copied from --medium) at its root and the
payload below Application/, so that both our packer and the peer's script take it.
A payload already there with the same generator stamp is kept.

    large_payload.py --out DIR --medium build/medium [names...]
"""
import argparse
import os
import random
import shutil
import sys

STAMP = "large-payload 1"
MB = 1000 * 1000

WORDS = ("the of and to in is for on with as by at from that this be are it or an was which not "
         "setup install folder file program window version package block stream index entry data "
         "value key name path size digest header system user service driver library resource "
         "image text font colour table record update error message option default").split()


def text_bytes(rng, n):
    """Words and numbers in lines: compressible as text and resources are."""
    out, size = [], 0
    while size < n:
        words = rng.choices(WORDS, k=20000)
        for i in range(0, len(words), 97):
            words[i] = str(rng.randrange(100000))
        line = " ".join(words)
        line = line.replace(" of ", " of\r\n")
        out.append(line)
        size += len(line)
    return "".join(out).encode("ascii")[:n]


def payload_files(name):
    """(relative path, size, compressible) of each file of a payload."""
    if name.startswith("mixed"):
        total = {"mixed200": 200, "mixed50": 50, "mixed1g": 1000}[name] * MB
        count = total // (10 * MB)
        return [("data/part %03d.%s" % (i, "txt" if i % 2 else "bin"), 10 * MB, bool(i % 2)) for i in range(count)]
    if name == "small2000":
        rng = random.Random(2000)
        sizes = [rng.randrange(1000, 49000) for _ in range(2000)]
        scale = 50 * MB / sum(sizes)
        sizes = [int(s * scale) for s in sizes]
        sizes[-1] += 50 * MB - sum(sizes)
        return [("lib %02d/file %04d.%s" % (i // 50, i, "txt" if i % 2 else "bin"), s, bool(i % 2))
                for i, s in enumerate(sizes)]
    raise ValueError("unknown payload " + name)


def generate(out, name, medium):
    root = os.path.join(out, name)
    stamp = os.path.join(out, name + ".stamp")
    if os.path.isdir(root) and os.path.exists(stamp) and open(stamp).read().split(" ")[:2] == STAMP.split(" "):
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "Application"))
    for entry in sorted(os.listdir(medium)):
        if os.path.isfile(os.path.join(medium, entry)):
            shutil.copyfile(os.path.join(medium, entry), os.path.join(root, entry))
    rng = random.Random(name)
    if name == "app5000":
        import app_tree
        tree = app_tree.generate(os.path.join(out, "app-tree"), seed=1)
        src = os.path.join(out, "app-tree", "tree")
        shutil.rmtree(os.path.join(root, "Application"))
        shutil.copytree(src, os.path.join(root, "Application"))
        app = os.path.join(medium, "Application")
        for entry in sorted(os.listdir(app)):
            shutil.copyfile(os.path.join(app, entry), os.path.join(root, "Application", entry))
        with open(os.path.join(root, "setup.ini"), "rb") as f:
            ini = f.read()
        with open(os.path.join(root, "setup.ini"), "wb") as f:
            f.write(ini.replace(b"DeleteAPFolder=1\n", b"DeleteAPFolder=1\nPayloadTree=1\n"))
        with open(stamp, "w") as f:
            f.write(STAMP + " %d" % tree["files"])
        return root
    if name == "install200":
        app = os.path.join(medium, "Application")
        for entry in sorted(os.listdir(app)):
            shutil.copyfile(os.path.join(app, entry), os.path.join(root, "Application", entry))
        with open(os.path.join(root, "Application", "CorviskApp.exe"), "ab") as f:
            f.write(rng.randbytes(100 * MB))
            f.write(text_bytes(rng, 100 * MB))
        with open(stamp, "w") as f:
            f.write(STAMP)
        return root
    for rel, size, compressible in payload_files(name):
        path = os.path.join(root, "Application", *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text_bytes(rng, size) if compressible else rng.randbytes(size))
    with open(stamp, "w") as f:
        f.write(STAMP)
    return root


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--medium", required=True)
    parser.add_argument("names", nargs="*", default=["mixed200", "small2000", "mixed50", "mixed1g"])
    args = parser.parse_args()
    for name in args.names:
        print(generate(args.out, name, args.medium))
    return 0


if __name__ == "__main__":
    sys.exit(main())
