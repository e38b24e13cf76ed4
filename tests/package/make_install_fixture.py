#!/usr/bin/env python3
"""Writes the single files that SingleFileInstallTest.cpp installs, in
<build>/single-install/, from the build's medium (build/medium) with a setup.ini of
its own whose folder and application names are outside Latin-1:

  single.exe     the medium as tools/make-medium packs it
  damaged.exe    single.exe with one byte changed in the block that holds the
                 payload's program (the payload part, after the boot files)
  cut.exe        single.exe cut short inside its blocks
  large.exe      the same medium whose payload program is 1 GiB (the real program,
                 then zeros: a sparse file), packed, and the 1 GiB file deleted again,
                 so only the packed file (about a MiB) stays
  payload.txt    "<file> <bytes> <sha256>" of each payload file of the small medium
  tree.exe       a tree package (PayloadTree=1): the medium's files and a tree of
                 folders with names in several scripts, an empty folder and a file of
                 random bytes that spans many blocks
  tree-damaged.exe  tree.exe with one byte changed in the last block of that file, so
                 that the damage is found after most of the tree has been written
  tree.txt       "<relative path>\t<bytes>\t<sha256>" of each file of the tree,
                 "<relative path>\t-" of each folder

    make_install_fixture.py --build <build folder>
"""
import hashlib
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "packager"))
from makemedium import single_file as sp  # noqa: E402

# Kept in step with SingleFileInstallTest.cpp.
INI = ("[Customized_Setting]\r\nAPPFolderName=\u041f\u043e\u0442\u043e\u043a Corvisk\r\n"
       "APPFileName=CorviskApp.exe\r\nAppName=\u041f\u043e\u0442\u043e\u043a Corvisk Viewer\r\n"
       "LaunchAPInSilentMode=0\r\nDeleteAPFolder=1\r\n\r\n"
       "[Startup]\r\nCompanyName=Corvisk Software Ltd.\r\nVersion=1.2.0\r\n")
LARGE_BYTES = 1 << 30
TREE_FOLDERS = ["donn\u00e9es", "donn\u00e9es\\\u65e5\u672c\u8a9e sub", "\u0440\u0435\u0441\u0443\u0440\u0441\u044b",
                "empty folder"]
TREE_BLOB = "\u0440\u0435\u0441\u0443\u0440\u0441\u044b\\blob \u00e9t\u00e9.bin"


def make_medium(build, folder):
    shutil.copytree(os.path.join(build, "medium"), folder)
    with open(os.path.join(folder, "setup.ini"), "wb") as f:
        f.write(b"\xff\xfe" + INI.encode("utf-16-le"))


def make_tree_medium(build, folder):
    """The medium with PayloadTree=1 and a tree below Application; returns the listing
    lines of tree.txt."""
    make_medium(build, folder)
    with open(os.path.join(folder, "setup.ini"), "wb") as f:
        f.write(b"\xff\xfe" + INI.replace("DeleteAPFolder=1\r\n", "DeleteAPFolder=1\r\nPayloadTree=1\r\n")
                .encode("utf-16-le"))
    app = os.path.join(folder, "Application")
    files = {}
    for i in range(40):
        files["donn\u00e9es\\\u65e5\u672c\u8a9e sub\\file %d \u6587\u4ef6.txt" % i] = (
            ("line %d of a file of the tree\r\n" % i) * (i + 1)).encode("utf-8")
    files[TREE_BLOB] = os.urandom(3 << 20)
    for rel in TREE_FOLDERS:
        os.makedirs(os.path.join(app, *rel.split("\\")), exist_ok=True)
    for rel, data in files.items():
        with open(os.path.join(app, *rel.split("\\")), "wb") as f:
            f.write(data)
    for name in os.listdir(app):
        path = os.path.join(app, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    lines = ["%s\t-" % rel for rel in TREE_FOLDERS]
    lines += ["%s\t%d\t%s" % (rel, len(data), hashlib.sha256(data).hexdigest())
              for rel, data in sorted(files.items())]
    return lines


def block_of(data, start, name):
    """(offset, packed bytes) of the block that holds the last byte of entry name (its
    first may share a block with the boot files before it)."""
    header = data[start:start + sp.HEADER_BYTES]
    blocks = int.from_bytes(header[48:52], "little")
    block_bytes = int.from_bytes(header[56:60], "little")
    index = start + sp.HEADER_BYTES
    at = index + blocks * sp.BLOCK_RECORD_BYTES
    wanted = name.encode("utf-16-le")
    while True:
        chars = int.from_bytes(data[at + 2:at + 4], "little")
        size = int.from_bytes(data[at + 4:at + 12], "little")
        offset = int.from_bytes(data[at + 12:at + 20], "little")
        entry_name = data[at + 20:at + 20 + 2 * chars]
        at += 20 + 2 * chars
        if entry_name == wanted:
            record = index + ((offset + size - 1) // block_bytes) * sp.BLOCK_RECORD_BYTES
            return (int.from_bytes(data[record:record + 8], "little"),
                    int.from_bytes(data[record + 8:record + 12], "little"))


def main():
    build = os.path.abspath(sys.argv[sys.argv.index("--build") + 1])
    out = os.path.join(build, "single-install")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    stub = os.path.join(build, "bin", "setup_stub.exe")

    medium = os.path.join(out, "medium")
    make_medium(build, medium)
    single = os.path.join(out, "single.exe")
    # Blocks of 64 KiB, so that the payload's program lies in blocks after those of the
    # boot files: its damage is found by setup.exe, not by the single-file program.
    sp.write_single_file(stub, medium, single, block_bytes=64 << 10)
    with open(os.path.join(out, "payload.txt"), "w", encoding="utf-8", newline="\n") as f:
        for name in sorted(os.listdir(os.path.join(medium, "Application"))):
            with open(os.path.join(medium, "Application", name), "rb") as src:
                data = src.read()
            f.write("%s %d %s\n" % (name, len(data), hashlib.sha256(data).hexdigest()))

    with open(single, "rb") as f:
        data = bytearray(f.read())
    start = sp.pe_layout(bytes(data))[0]
    offset, packed = block_of(data, start, "Application\\CorviskApp.exe")
    damaged = bytearray(data)
    damaged[start + offset + packed // 2] ^= 0x01
    with open(os.path.join(out, "damaged.exe"), "wb") as f:
        f.write(bytes(damaged))
    with open(os.path.join(out, "cut.exe"), "wb") as f:
        f.write(bytes(data[:start + offset + packed // 2]))

    tree = os.path.join(out, "tree-medium")
    lines = make_tree_medium(build, tree)
    with open(os.path.join(out, "tree.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    tree_single = os.path.join(out, "tree.exe")
    sp.write_single_file(stub, tree, tree_single, block_bytes=64 << 10)
    shutil.rmtree(tree)
    with open(tree_single, "rb") as f:
        data = bytearray(f.read())
    start = sp.pe_layout(bytes(data))[0]
    offset, packed = block_of(data, start, "Application\\" + TREE_BLOB)
    data[start + offset + packed // 2] ^= 0x01
    with open(os.path.join(out, "tree-damaged.exe"), "wb") as f:
        f.write(bytes(data))

    large = os.path.join(out, "large-medium")
    make_medium(build, large)
    program = os.path.join(large, "Application", "CorviskApp.exe")
    # The real program, then zeros to 1 GiB: a sparse file, so that neither writing it
    # nor reading it back costs a gibibyte of disk traffic.
    with open(program, "r+b") as f:
        f.truncate(LARGE_BYTES)
    sp.write_single_file(stub, large, os.path.join(out, "large.exe"))
    shutil.rmtree(large)
    return 0


if __name__ == "__main__":
    sys.exit(main())
