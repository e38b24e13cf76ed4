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
  few-modules.exe  single.exe's medium with the English language module only
  payload.txt    "<file> <bytes> <sha256>" of each payload file of the small medium
  tree.exe       a tree package (PayloadTree=1): the medium's files and a tree of
                 folders with names in several scripts, an empty folder and a file of
                 random bytes that spans many blocks
  tree-format2.exe  tree.exe in the package's first format (no block filters)
  tree-damaged.exe  tree.exe with one byte changed in the last block of that file, so
                 that the damage is found after most of the tree has been written
  tree.txt       "<relative path>\t<bytes>\t<sha256>" of each file of the tree,
                 "<relative path>\t-" of each folder
  big-tree.exe   a tree package of a generated tree: 1,000 files in nested folders
                 with blanks, CJK and accents in their names, an empty folder and a
                 file of 100 MB of zeros (sparse, deleted again after packing); its
                 folder and application names are in the OEM code page, so that its
                 uninstall's clean-up batch runs
  big-tree.txt   its listing, as tree.txt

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
BIG_TREE_INI = INI.replace("\u041f\u043e\u0442\u043e\u043a Corvisk", "Corvisk Arbre \u00e9t\u00e9")
BIG_TREE_TOPS = ["bin", "data files", "donn\u00e9es", "\u65e5\u672c\u8a9e", "\u0440\u0435\u0441\u0443\u0440\u0441\u044b",
                 "plug ins", "caf\u00e9 cr\u00e8me", "\u4e2d\u6587 \u6587\u4ef6", "lib", "\u00c5ngstr\u00f6m"]
BIG_TREE_LEAVES = ["file ", "\u6587\u4ef6 ", "na\u00efve "]
BIG_TREE_FILE = "media\\big film \u00e9t\u00e9.bin"
BIG_TREE_FILE_BYTES = 100 * 1024 * 1024 + 17


def make_medium(build, folder):
    shutil.copytree(os.path.join(build, "medium"), folder)
    with open(os.path.join(folder, "setup.ini"), "wb") as f:
        f.write(b"\xff\xfe" + INI.encode("utf-16-le"))


def make_tree_medium(build, folder, files, folders, ini=INI):
    """The medium with PayloadTree=1 and a tree below Application: files (relative path
    -> bytes, or an int: that many zeros, written sparse) and folders; returns the
    listing lines of tree.txt."""
    make_medium(build, folder)
    with open(os.path.join(folder, "setup.ini"), "wb") as f:
        f.write(b"\xff\xfe" + ini.replace("DeleteAPFolder=1\r\n", "DeleteAPFolder=1\r\nPayloadTree=1\r\n")
                .encode("utf-16-le"))
    app = os.path.join(folder, "Application")
    for rel in folders:
        os.makedirs(os.path.join(app, *rel.split("\\")), exist_ok=True)
    lines = ["%s\t-" % rel for rel in folders]
    for name in os.listdir(app):
        path = os.path.join(app, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    for rel, data in sorted(files.items()):
        path = os.path.join(app, *rel.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if isinstance(data, int):
                f.truncate(data)
            else:
                f.write(data)
        if isinstance(data, int):
            digest = hashlib.sha256()
            zeros = bytes(1 << 20)
            for at in range(0, data, len(zeros)):
                digest.update(zeros[:min(len(zeros), data - at)])
            lines.append("%s\t%d\t%s" % (rel, data, digest.hexdigest()))
        else:
            lines.append("%s\t%d\t%s" % (rel, len(data), hashlib.sha256(data).hexdigest()))
    return lines


# x86 programs and DLLs nobody here wrote, for the tree's kinds interleaved: Wine's own.
WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows"
TREE_PROGRAMS = ["version.dll", "notepad.exe", "msacm32.dll", "lz32.dll"]


def small_tree():
    """Text files, x86 programs and DLLs (a copy and a changed copy of each in another
    folder) and random bytes, interleaved in the folders, so that the packer reorders
    them by kind and filters the blocks of code."""
    files = {}
    for i in range(40):
        files["donn\u00e9es\\\u65e5\u672c\u8a9e sub\\file %d \u6587\u4ef6.txt" % i] = (
            ("line %d of a file of the tree\r\n" % i) * (i + 1)).encode("utf-8")
    for i, name in enumerate(TREE_PROGRAMS):
        with open(os.path.join(WINE32, name), "rb") as f:
            data = f.read()
        files["donn\u00e9es\\\u65e5\u672c\u8a9e sub\\%s" % name] = data
        changed = bytearray(data)
        changed[len(data) // 2] ^= 0x5A
        files["\u0440\u0435\u0441\u0443\u0440\u0441\u044b\\%d %s" % (i, name)] = bytes(changed)
    files[TREE_BLOB] = os.urandom(3 << 20)
    return files


def big_tree():
    """Ten top folders, ten subfolders in each, ten files in each: 1,000 files, names
    with blanks, CJK and accents, and one file of BIG_TREE_FILE_BYTES zeros."""
    files = {}
    for a, top in enumerate(BIG_TREE_TOPS):
        for b in range(10):
            for c in range(10):
                rel = "%s\\sub %d \u5b50\\%s%d.txt" % (top, b, BIG_TREE_LEAVES[c % 3], c)
                files[rel] = ("file %d of the generated tree\r\n" % (a * 100 + b * 10 + c)).encode("utf-8")
    files[BIG_TREE_FILE] = BIG_TREE_FILE_BYTES
    return files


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

    few = os.path.join(out, "few-modules-medium")
    make_medium(build, few)
    for name in os.listdir(few):
        if name.lower().startswith("setup") and name.lower().endswith(".dll") and name != "setupENU.dll":
            os.remove(os.path.join(few, name))
    sp.write_single_file(stub, few, os.path.join(out, "few-modules.exe"))
    shutil.rmtree(few)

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
    lines = make_tree_medium(build, tree, small_tree(), TREE_FOLDERS)
    with open(os.path.join(out, "tree.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    tree_single = os.path.join(out, "tree.exe")
    info = sp.write_single_file(stub, tree, tree_single, block_bytes=64 << 10)
    # The same tree in the first format (no filter byte): a file made before keeps
    # installing.
    sp.write_single_file(stub, tree, os.path.join(out, "tree-format2.exe"), block_bytes=64 << 10,
                         fmt=sp.FORMAT_UNFILTERED)
    shutil.rmtree(tree)
    assert info.blocks > 10, info
    with open(tree_single, "rb") as f:
        data = bytearray(f.read())
    start = sp.pe_layout(bytes(data))[0]
    offset, packed = block_of(data, start, "Application\\" + TREE_BLOB)
    data[start + offset + packed // 2] ^= 0x01
    with open(os.path.join(out, "tree-damaged.exe"), "wb") as f:
        f.write(bytes(data))

    # The generated tree's 100 MB file exists only while it is packed.
    big = os.path.join(out, "big-tree-medium")
    lines = make_tree_medium(build, big, big_tree(), ["empty folder"], BIG_TREE_INI)
    with open(os.path.join(out, "big-tree.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    sp.write_single_file(stub, big, os.path.join(out, "big-tree.exe"))
    shutil.rmtree(big)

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
