#!/usr/bin/env python3
"""packager/makemedium/single_file.py: the package it writes read back by a reader written
here from the layout alone (engine/package/PackageFormat.h), the same bytes from one process
and from a pool, and what it refuses when the file is made.

    writer_test.py            the checks (a few seconds)
    PACKAGE_LARGE_TEST=1 writer_test.py
                              also a payload over 4 GiB (a sparse file; minutes)
"""
import hashlib
import io
import lzma
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "packager"))
from makemedium import single_file as sp  # noqa: E402


def read_package(data):
    """(header fields, blocks, entries, stream) of a package, every rule checked."""
    magic, header_bytes, fmt, package_bytes, index_offset, index_bytes, unpacked, blocks, entries, block_bytes, \
        reserved = struct.unpack_from("<8sIIQQQQIIII", data, 0)
    assert (magic, header_bytes, reserved, index_offset) == (b"CVSKPACK", 128, 0, 128) and fmt in (2, 3)
    assert hashlib.sha256(data[:96]).digest() == data[96:128]
    index = data[128:128 + index_bytes]
    assert hashlib.sha256(index).digest() == data[64:96]
    assert package_bytes == len(data)
    table, at, offset, stream = [], 0, 128 + index_bytes, []
    for i in range(blocks):
        off, packed, size = struct.unpack_from("<QII", index, at)
        digest = index[at + 16:at + 48]
        at += 48
        assert off == offset
        chunk = data[off:off + packed]
        assert hashlib.sha256(chunk).digest() == digest
        out = decode_block(chunk, fmt)
        assert len(out) == size and (size == block_bytes or i == blocks - 1)
        stream.append(out)
        table.append((off, packed, size))
        offset += packed
    assert offset == package_bytes
    listed, pos = [], 0
    for _ in range(entries):
        flags, chars, size, off = struct.unpack_from("<HHQQ", index, at)
        at += 20
        name = index[at:at + 2 * chars].decode("utf-16-le")
        at += 2 * chars
        assert off == pos
        pos += size
        listed.append((flags, name, size, off))
    assert at == len(index) and pos == unpacked
    return (block_bytes, unpacked), table, listed, b"".join(stream)


def block_filter(chunk, fmt):
    return chunk[0] if fmt == 3 else None


def decode_block(chunk, fmt):
    """A block's bytes, by Python's own decoder: format 3's filter byte names the
    filters before LZMA2."""
    filters = [{"id": lzma.FILTER_LZMA2}]
    if fmt == 3:
        assert chunk[0] in (sp.FILTER_NONE, sp.FILTER_X86), chunk[0]
        if chunk[0] == sp.FILTER_X86:
            filters.insert(0, {"id": lzma.FILTER_X86})
        chunk = chunk[1:]
    return lzma.decompress(chunk, format=lzma.FORMAT_RAW, filters=filters)


def x86_program(rng, size, targets=40):
    """Bytes shaped like a compiler's x86 output behind PE headers: calls (E8) to a few
    functions from all over, between other instructions."""
    head = bytearray(1024)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", head, 0x84, 0x014C)
    code = bytearray(head)
    functions = [rng.randrange(0, size) for _ in range(targets)]
    while len(code) < size:
        code += bytes(rng.choice([0x55, 0x8B, 0xEC, 0x83, 0xC4, 0x5D, 0xC3, 0x89, 0x45]) for _ in range(rng.randint(2, 9)))
        code += b"\xe8" + struct.pack("<i", rng.choice(functions) - (len(code) + 5))
    return bytes(code[:size])


class Medium:
    """A small medium folder with names in several scripts."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="writer-test-")
        self.files = {}

    def put(self, rel, data):
        path = os.path.join(self.root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.files[rel.replace("/", "\\")] = data

    def folder(self, rel):
        os.makedirs(os.path.join(self.root, *rel.split("/")), exist_ok=True)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def sample_medium():
    m = Medium()
    m.put("setupENU.dll", b"module" * 1000)
    m.put("setup.ini", b"[Customized_Setting]\r\n")
    m.put("setup.exe", os.urandom(20000))
    m.put("Application/Viewer.exe", os.urandom(70000))
    m.put("Application/文档/说明.txt", "说明".encode("utf-8") * 9000)
    m.put("Application/Données/été.txt", b"")
    m.put("Application/b/a.txt", b"x" * 5000)
    m.folder("Application/empty/inner")
    return m


def package_bytes(entries, **options):
    out = io.BytesIO()
    sp.write_package(out, entries, **options)
    return out.getvalue()


class WriterTest(unittest.TestCase):
    def setUp(self):
        self.medium = sample_medium()

    def tearDown(self):
        self.medium.close()

    def test_round_trip_through_a_reader_of_the_layout(self):
        entries = sp.medium_entries(self.medium.root)
        data = package_bytes(entries, block_bytes=16 << 10, workers=1)
        (block_bytes, unpacked), table, listed, stream = read_package(data)
        self.assertEqual(16 << 10, block_bytes)
        self.assertGreater(len(table), 5)
        names = [name for _, name, _, _ in listed]
        # The boot files first, setup.exe the very first; every folder before its content.
        self.assertEqual(["setup.exe", "setup.ini", "setupENU.dll"], names[:3])
        self.assertEqual([sp.ENTRY_BOOT] * 3, [f for f, _, _, _ in listed[:3]])
        self.assertIn("Application\\empty\\inner", names)
        for i, name in enumerate(names):
            if "\\" in name:
                parent = name.rsplit("\\", 1)[0]
                self.assertLess(names.index(parent), i, name)
                self.assertEqual(sp.ENTRY_FOLDER, listed[names.index(parent)][0])
        # Then every folder, then the files that compress, the random one last.
        tree = listed[3:]
        folders = [f & sp.ENTRY_FOLDER for f, _, _, _ in tree]
        self.assertEqual(sorted(folders, reverse=True), folders)
        self.assertEqual("Application\\Viewer.exe", names[-1])
        for flags, name, size, offset in listed:
            if not flags & sp.ENTRY_FOLDER:
                self.assertEqual(self.medium.files[name], stream[offset:offset + size], name)
        self.assertEqual(sum(len(d) for d in self.medium.files.values()), unpacked)

    def test_blocks_with_nothing_to_gain_are_stored(self):
        noise, text = os.urandom(200000), b"compressible text " * 10000
        for data, stored in ((noise, True), (text, False), (noise[:100000] + text[:100000], False)):
            packed = sp.compress_block(data, 6, 1 << 20)
            self.assertEqual(data, decode_block(packed, 3))
            # Stored chunks: three bytes per 64 KiB and the end byte, nothing else
            # (and the filter byte).
            self.assertEqual(stored, len(packed) == 1 + len(data) + 3 * 4 + 1)
            unfiltered = sp.compress_block(data, 6, 1 << 20, fmt=sp.FORMAT_UNFILTERED)
            self.assertEqual(data, decode_block(unfiltered, 2))

    def test_kinds_interleaved_are_packed_by_kind_and_code_filtered(self):
        """x86 programs first (copies side by side), then the other files that compress
        by extension, the random ones last; the blocks of code through the x86 filter
        where it gains, and the same medium in the first format without filters."""
        rng = random.Random(5)
        m = Medium()
        try:
            m.put("setup.exe", b"MZ" + bytes(100))
            program, library = x86_program(rng, 300000), x86_program(rng, 200000)
            m.put("Application/a/readme.txt", b"read me " * 3000)
            m.put("Application/a/tool.dll", library)
            m.put("Application/b/data.bin", os.urandom(50000))
            m.put("Application/b/tool.dll", library[:-10] + b"0123456789")
            m.put("Application/c/Viewer.exe", program)
            m.put("Application/c/notes.txt", b"notes " * 4000)
            m.put("Application/c/style.css", b"body { margin: 0 } " * 900)
            entries = sp.medium_entries(m.root)
            files = [e.name for e in entries if not e.folder and not e.boot]
            self.assertEqual(["Application\\a\\tool.dll", "Application\\b\\tool.dll", "Application\\c\\Viewer.exe",
                              "Application\\c\\style.css", "Application\\c\\notes.txt", "Application\\a\\readme.txt",
                              "Application\\b\\data.bin"], files)
            self.assertEqual([True, True, True, False, False, False, False],
                             [e.x86 for e in entries if not e.folder and not e.boot])
            for fmt in (3, 2):
                data = package_bytes(entries, block_bytes=64 << 10, workers=1, fmt=fmt)
                (_, unpacked), table, listed, stream = read_package(data)
                filters = [block_filter(data[off:off + packed], fmt) for off, packed, _ in table]
                if fmt == 3:
                    # The blocks wholly of code are filtered, those after the code not.
                    code_end = sum(len(m.files[n]) for n in ["setup.exe"] + files[:3])
                    whole = [i for i in range(len(table)) if (i + 1) * (64 << 10) <= code_end]
                    after = [i for i in range(len(table)) if i * (64 << 10) >= code_end]
                    self.assertGreater(len(whole), 5)
                    self.assertEqual([sp.FILTER_X86] * len(whole), [filters[i] for i in whole], filters)
                    self.assertEqual([sp.FILTER_NONE] * len(after), [filters[i] for i in after], filters)
                for flags, name, size, offset in listed:
                    if not flags & sp.ENTRY_FOLDER:
                        self.assertEqual(m.files[name], stream[offset:offset + size], name)
            # The filter was worth it: the package is smaller than without it.
            self.assertLess(len(package_bytes(entries, block_bytes=64 << 10, workers=1)),
                            len(package_bytes(entries, block_bytes=64 << 10, workers=1, fmt=2)))
        finally:
            m.close()

    def test_a_pool_writes_the_same_bytes_as_one_process(self):
        entries = sp.medium_entries(self.medium.root)
        one = package_bytes(entries, block_bytes=8 << 10, workers=1)
        pool = package_bytes(entries, block_bytes=8 << 10, workers=3)
        self.assertEqual(one, pool)

    def test_an_empty_payload(self):
        m = Medium()
        try:
            m.put("setup.exe", b"")
            m.folder("Application")
            _, table, listed, stream = read_package(package_bytes(sp.medium_entries(m.root)))
            self.assertEqual([], table)
            self.assertEqual([(sp.ENTRY_BOOT, "setup.exe", 0, 0), (sp.ENTRY_FOLDER, "Application", 0, 0)], listed)
        finally:
            m.close()

    def test_refusals_when_the_file_is_made(self):
        entries = sp.medium_entries(self.medium.root)
        viewer = [e for e in entries if e.name == "Application\\Viewer.exe"][0]
        folder = [e for e in entries if e.name == "Application\\b"][0]
        cases = [
            ("two names equal but for letter case", entries + [viewer._replace(name="APPLICATION\\viewer.EXE")]),
            ("accented names equal but for letter case",
             entries + [viewer._replace(name="Application\\DONNÉES")]),
            ("a file before its folder", [e for e in entries if e is not folder]),
            ("a path of 260 characters", entries + [viewer._replace(name="Application\\" + "n" * 248)]),
            ("a climbing path", entries + [viewer._replace(name="Application\\..\\up.exe")]),
            ("a control character", entries + [viewer._replace(name="Application\\a\x07.txt")]),
            ("a file that grew since it was listed", [e._replace(size=e.size - 1) if e is viewer else e
                                                       for e in entries]),
            ("a file that shrank since it was listed", [e._replace(size=e.size + 1) if e is viewer else e
                                                         for e in entries]),
            ("a boot folder", entries + [folder._replace(name="Application\\c", boot=True)]),
        ]
        for what, case in cases:
            with self.subTest(what):
                with self.assertRaises(sp.PackageError):
                    package_bytes(case, workers=1)
        with self.assertRaises(sp.PackageError):
            package_bytes(entries, block_bytes=(16 << 20) + 1)
        empty = Medium()
        try:
            empty.put("Application/a.exe", b"a")
            with self.assertRaises(sp.PackageError):
                sp.medium_entries(empty.root)
        finally:
            empty.close()

    def test_the_pool_fits_the_memory_bound(self):
        for block in (4 << 20, 8 << 20, 16 << 20):
            for cores in (1, 2, 8, 64):
                workers = sp.worker_count(block, cores)
                self.assertGreaterEqual(workers, 1)
                self.assertLessEqual(workers, cores)
                self.assertLessEqual(sp.PARENT_BASE_BYTES + workers * sp.worker_bytes(block), sp.MEMORY_BOUND)
        # The default block takes two workers: the build machine's two cores both pack.
        self.assertEqual(2, sp.worker_count(sp.DEFAULT_BLOCK_BYTES, 2))

    @unittest.skipUnless(os.environ.get("PACKAGE_LARGE_TEST") == "1", "set PACKAGE_LARGE_TEST=1")
    def test_more_than_four_gibibytes(self):
        m = Medium()
        try:
            m.put("setup.exe", b"MZ")
            big = os.path.join(m.root, "Application", "disc.img")
            os.makedirs(os.path.dirname(big), exist_ok=True)
            with open(big, "wb") as f:
                f.truncate((4 << 30) + 12345)
            m.put("Application/z.txt", b"after the large file")
            out = m.root + ".pkg"
            with open(out, "wb") as f:
                info = sp.write_package(f, sp.medium_entries(m.root), block_bytes=16 << 20)
            self.assertEqual((4 << 30) + 12345 + 22, info.unpacked_bytes)
            with open(out, "rb") as f:
                data = f.read(128)
                index_bytes = struct.unpack_from("<Q", data, 32)[0]
                index = f.read(index_bytes)
            blocks = struct.unpack_from("<I", data, 48)[0]
            entries_at = blocks * 48
            last = index[entries_at:]
            # The entry after the large file starts past 4 GiB in the stream.
            names = []
            at = 0
            while at < len(last):
                flags, chars, size, offset = struct.unpack_from("<HHQQ", last, at)
                names.append((last[at + 20:at + 20 + 2 * chars].decode("utf-16-le"), offset))
                at += 20 + 2 * chars
            self.assertEqual(("Application\\z.txt", (4 << 30) + 12345 + 2), names[-1])
        finally:
            m.close()
            if os.path.exists(m.root + ".pkg"):
                os.remove(m.root + ".pkg")


if __name__ == "__main__":
    unittest.main(verbosity=2)
