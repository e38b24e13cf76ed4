#!/usr/bin/env python3
"""Writes what the package tests read, in <build>/package-fixture/:

  lzma2/<case>.lzma2, <case>.bin   raw LZMA2 streams written by Python's lzma module and
                                   what they decode to (stored, compressed and mixed
                                   chunks, the chunk boundaries, every property setting;
                                   one assembled by hand from all three kinds)
  tree.pkg                         a medium's package (boot files, a nested tree with
                                   names in several scripts, empty folders and files,
                                   files across blocks) in 64 KiB blocks
  tree.txt                         its listing: flags, size, SHA-256 and name per line
  tree.exe                         the same package behind setup_stub.exe
  tree-format2.pkg                 the same medium in the first format (no filter byte)
  tree-filters.txt                 the filter byte of each block of tree.pkg
  unknown-filter.pkg               tree.pkg with a filter byte that names no filter
  inplace.pkg, inplace.txt         blocks of 1 MiB whose output races ahead of their input
                                   and falls back, and the listing
  x86/<case>.bin, <case>.x86       bytes and what the writer's x86 branch filter makes
                                   of them (cases.txt names the cases)
  damaged.pkg                      tree.pkg with one byte of its third block changed
  cut.pkg                          tree.pkg cut short inside its blocks
  many.pkg                         100,000 entries in 200 folders (small files)
  large.pkg                        with PACKAGE_LARGE_TEST=1 only: a file of 4 GiB and
                                   more (a sparse file of zeros), then a small one

    make_package_fixture.py --build <build folder>
"""
import hashlib
import lzma
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "packager"))
from makemedium import single_file as sp  # noqa: E402

WORDS = ("setup install folder file program window version package block stream index entry the of and "
         "to in for with on data value key name path size digest header").split()


def text_bytes(rng, n):
    """Compressible bytes: words in random order, as a text or a resource would be."""
    out = []
    size = 0
    while size < n:
        w = rng.choice(WORDS) + (" " if rng.random() < 0.9 else "\r\n")
        out.append(w)
        size += len(w)
    return "".join(out).encode("ascii")[:n]


def raw_lzma2(data, **options):
    filters = [dict({"id": lzma.FILTER_LZMA2, "preset": 6}, **options)]
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def write_lzma2_cases(out, rng):
    folder = os.path.join(out, "lzma2")
    os.makedirs(folder)
    noise = rng.randbytes
    cases = {
        "empty": (b"", {}),
        "one_byte": (b"x", {}),
        "stored_exact": (noise(65536), {}),
        "stored_plus_one": (noise(65537), {}),
        "incompressible": (noise(300000), {}),
        "compressible": (text_bytes(rng, 5 << 20), {}),
        "zeros": (bytes(3 << 20), {}),
        # Stored chunks between compressed ones: the LZMA chunk after a stored one.
        "mixed": (noise(100000) + text_bytes(rng, 300000) + noise(70000) + text_bytes(rng, 2500000) + noise(10),
                  {}),
        "props_lc0_lp2_pb0": (text_bytes(rng, 400000), {"lc": 0, "lp": 2, "pb": 0}),
        "props_lc4_lp0_pb4": (text_bytes(rng, 400000), {"lc": 4, "lp": 0, "pb": 4}),
        "props_lc1_lp3_pb1": (text_bytes(rng, 400000), {"lc": 1, "lp": 3, "pb": 1}),
        "extreme": (text_bytes(rng, 1 << 20), {"preset": 9 | lzma.PRESET_EXTREME}),
    }
    streams = {name: (raw_lzma2(data, **options), data) for name, (data, options) in cases.items()}
    streams["assembled"] = assembled_stream(rng)
    for name, (stream, data) in streams.items():
        with open(os.path.join(folder, name + ".lzma2"), "wb") as f:
            f.write(stream)
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)


X86_SOURCES = {
    "wine_notepad": "/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe",
    "wine_version": "/usr/lib/i386-linux-gnu/wine/i386-windows/version.dll",
    "wine64_version": "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/version.dll",
}


def x86_filtered(data):
    """What Python's lzma module makes of data with its x86 branch filter (start offset
    0): compressed with FILTER_X86 before LZMA2, then decoded by LZMA2 alone."""
    packed = lzma.compress(data, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_X86}, {"id": lzma.FILTER_LZMA2, "preset": 0}])
    return lzma.decompress(packed, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA2, "preset": 0}])


def write_x86_cases(out, build, rng):
    """x86/<case>.bin and <case>.x86: bytes and the same bytes through the writer's x86
    filter: real programs, near-call patterns packed close (the filter's memory of the
    last opcodes), the shortest inputs, and noise."""
    folder = os.path.join(out, "x86")
    os.makedirs(folder)
    cases = {}
    for name, path in list(X86_SOURCES.items()) + [("our_setup", os.path.join(build, "bin", "setup.exe"))]:
        with open(path, "rb") as f:
            cases[name] = f.read()
    dense = bytearray()
    for _ in range(20000):
        dense += bytes([rng.choice([0xE8, 0xE9, 0x90, 0x00, 0xFF])]) * rng.randint(1, 3)
        dense += bytes(rng.choice([0x00, 0xFF, rng.getrandbits(8)]) for _ in range(rng.randint(0, 6)))
    cases["dense_calls"] = bytes(dense)
    cases["all_e8"] = b"\xe8" * 1000
    cases["noise"] = rng.randbytes(200000)
    for n in range(0, 12):
        cases["short_%d" % n] = bytes(rng.choice([0xE8, 0xE9, 0x00, 0xFF, 0x12]) for _ in range(n))
    for name, data in cases.items():
        filtered = x86_filtered(data)
        assert len(filtered) == len(data), name
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, name + ".x86"), "wb") as f:
            f.write(filtered)
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(sorted(cases)) + "\n")


def assembled_stream(rng):
    """A small stream with every kind of chunk, put together by hand: a stored chunk
    that resets the dictionary, an LZMA chunk with properties and a state reset (one
    that Python wrote for its data alone: with lc 0 and 256 bytes before it, neither
    the previous byte nor the position bits change its decoding), a stored chunk
    without reset, the end byte. Small enough to change each of its bytes in turn."""
    first, last = rng.randbytes(256), rng.randbytes(64)
    text = text_bytes(rng, 3000)
    chunk = raw_lzma2(text, lc=0, lp=0, pb=2)[:-1]
    assert chunk[0] >= 0xE0 and raw_lzma2(text, lc=0, lp=0, pb=2)[-1] == 0
    stream = (b"\x01" + (len(first) - 1).to_bytes(2, "big") + first + bytes([chunk[0] - 0x20]) + chunk[1:] +
              b"\x02" + (len(last) - 1).to_bytes(2, "big") + last + b"\x00")
    return stream, first + text + last


def make_tree(root, rng):
    """A small medium: boot files at the root, a tree below Application."""
    os.makedirs(root)

    def put(rel, data):
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    put("setup.exe", rng.randbytes(40000))
    put("setup.ini", b"[Customized_Setting]\r\nAppName=Tree\r\nPayloadTree=1\r\n")
    put("setupENU.dll", text_bytes(rng, 30000))
    put("Application/Tree.exe", rng.randbytes(150000))
    put("Application/big data.bin", rng.randbytes(100000) + text_bytes(rng, 200000))
    put("Application/empty.txt", b"")
    put("Application/文档/说明 书.txt", "说明".encode("utf-8") * 5000)
    put("Application/Données/été/résumé.txt", text_bytes(rng, 70000))
    put("Application/Données/Ελληνικά.dat", rng.randbytes(3000))
    for i in range(40):
        put("Application/lib/part %02d.dll" % i, text_bytes(rng, rng.randrange(1, 9000)))
    # x86 programs between the text files: their blocks go through the branch filter.
    for name, path in sorted(X86_SOURCES.items()):
        with open(path, "rb") as f:
            put("Application/lib/%s.dll" % name, f.read())
            f.seek(0)
            put("Application/Données/%s copy.exe" % name, f.read())
    os.makedirs(os.path.join(root, "Application", "empty folder", "inner"))
    put("Application/a/b/c/d/e/deep.txt", b"deep")


def listing(entries):
    lines = []
    for e in entries:
        digest = ""
        if not e.folder:
            with open(e.path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        flags = (sp.ENTRY_FOLDER if e.folder else 0) | (sp.ENTRY_BOOT if e.boot else 0)
        lines.append("%d\t%d\t%s\t%s\n" % (flags, e.size, digest, e.name))
    return "".join(lines)


def main():
    build = os.path.abspath(sys.argv[sys.argv.index("--build") + 1])
    out = os.path.join(build, "package-fixture")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rng = random.Random(23)
    write_lzma2_cases(out, rng)
    write_x86_cases(out, build, rng)

    medium = os.path.join(out, "medium")
    make_tree(medium, rng)
    entries = sp.medium_entries(medium)
    tree = os.path.join(out, "tree.pkg")
    with open(tree, "wb") as f:
        info = sp.write_package(f, entries, block_bytes=64 << 10)
    assert info.blocks >= 8, info
    with open(os.path.join(out, "tree.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(listing(entries))
    sp.write_single_file(os.path.join(build, "bin", "setup_stub.exe"), medium, os.path.join(out, "tree.exe"),
                         block_bytes=64 << 10)
    # Which filter each block of tree.pkg took, and the same package with its third
    # block's filter byte naming no filter (its digests made to match).
    with open(tree, "rb") as f:
        data = bytearray(f.read())
    blocks = int.from_bytes(data[48:52], "little")
    records = [sp.HEADER_BYTES + i * sp.BLOCK_RECORD_BYTES for i in range(blocks)]
    with open(os.path.join(out, "tree-filters.txt"), "w") as f:
        f.write("".join(str(data[int.from_bytes(data[r:r + 8], "little")]) for r in records) + "\n")
    third = records[2]
    at = int.from_bytes(data[third:third + 8], "little")
    packed = int.from_bytes(data[third + 8:third + 12], "little")
    data[at] = 7
    data[third + 16:third + 48] = hashlib.sha256(bytes(data[at:at + packed])).digest()
    index_bytes = int.from_bytes(data[32:40], "little")
    data[64:96] = hashlib.sha256(bytes(data[sp.HEADER_BYTES:sp.HEADER_BYTES + index_bytes])).digest()
    data[96:128] = hashlib.sha256(bytes(data[:96])).digest()
    with open(os.path.join(out, "unknown-filter.pkg"), "wb") as f:
        f.write(bytes(data))
    # The first format (no filter byte), as files made before it still carry.
    with open(os.path.join(out, "tree-format2.pkg"), "wb") as f:
        sp.write_package(f, entries, block_bytes=64 << 10, fmt=sp.FORMAT_UNFILTERED)

    with open(tree, "rb") as f:
        data = bytearray(f.read())
    index_bytes = int.from_bytes(data[32:40], "little")
    third = sp.HEADER_BYTES + 2 * sp.BLOCK_RECORD_BYTES
    offset = int.from_bytes(data[third:third + 8], "little")
    packed = int.from_bytes(data[third + 8:third + 12], "little")
    assert offset > sp.HEADER_BYTES + index_bytes
    damaged = bytearray(data)
    damaged[offset + packed // 2] ^= 0x40
    with open(os.path.join(out, "damaged.pkg"), "wb") as f:
        f.write(bytes(damaged))
    with open(os.path.join(out, "cut.pkg"), "wb") as f:
        f.write(bytes(data[:offset + packed // 2]))

    # Blocks of 1 MiB that race ahead and fall back, for the decoding in place.
    inplace = os.path.join(out, "inplace")
    os.makedirs(os.path.join(inplace, "Application"))
    with open(os.path.join(inplace, "setup.exe"), "wb") as f:
        f.write(b"MZ")
    shapes = {
        "a zeros then noise.bin": bytes(600000) + rng.randbytes(500000),
        "b noise then zeros.bin": rng.randbytes(700000) + bytes(400000),
        "c text noise text.bin": text_bytes(rng, 300000) + rng.randbytes(450000) + text_bytes(rng, 400000),
        "d repeats then noise.bin": rng.randbytes(1000) * 900 + rng.randbytes(1000000),
        "e noise.bin": rng.randbytes(1 << 20),
        "f almost noise.bin": bytes(b if i % 97 else 0 for i, b in enumerate(rng.randbytes(900000))),
    }
    for name, data in shapes.items():
        with open(os.path.join(inplace, "Application", name), "wb") as f:
            f.write(data)
    entries = sp.medium_entries(inplace)
    with open(os.path.join(out, "inplace.pkg"), "wb") as f:
        sp.write_package(f, entries, block_bytes=1 << 20)
    with open(os.path.join(out, "inplace.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(listing(entries))

    # Many entries from a few files on disk: the names differ, the sources repeat.
    sources = []
    for i in range(5):
        path = os.path.join(out, "source%d.txt" % i)
        with open(path, "wb") as f:
            f.write(b"entry %d\r\n" % i * (i + 1))
        sources.append(path)
    many = [sp.Entry("setup.exe", sources[0], False, os.path.getsize(sources[0]), True),
            sp.Entry("Application", medium, True, 0, False)]
    for folder in range(200):
        name = "Application\\folder %03d" % folder
        many.append(sp.Entry(name, medium, True, 0, False))
        for i in range(499 if folder else 497):
            src = sources[i % 5]
            many.append(sp.Entry("%s\\file %03d.txt" % (name, i), src, False, os.path.getsize(src), False))
    assert len(many) == 100000, len(many)
    with open(os.path.join(out, "many.pkg"), "wb") as f:
        sp.write_package(f, many)

    if os.environ.get("PACKAGE_LARGE_TEST") == "1":
        large = os.path.join(out, "large")
        os.makedirs(os.path.join(large, "Application"))
        with open(os.path.join(large, "setup.exe"), "wb") as f:
            f.write(b"MZ")
        with open(os.path.join(large, "Application", "disc.img"), "wb") as f:
            f.truncate((4 << 30) + 12345)
        with open(os.path.join(large, "Application", "z.txt"), "wb") as f:
            f.write(b"after the large file")
        with open(os.path.join(out, "large.pkg"), "wb") as f:
            sp.write_package(f, sp.medium_entries(large), block_bytes=16 << 20)
        shutil.rmtree(large)
    return 0


if __name__ == "__main__":
    sys.exit(main())
