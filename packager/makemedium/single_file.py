"""The single-file download of a medium: setup_stub.exe followed by the medium's
package, format 3 (independent LZMA2 blocks, each with its filter byte; format 2, the
same without it, is written on request for the tests of older files).

The layout is the one engine/package/PackageFormat.h reads (the header, the index with the
block table and the entry list, then the blocks). tools/make-medium calls
write_single_file(stub, medium, out); step by step it is:

  entries = medium_entries(medium)            # the listing, nothing read yet
  with open(out, "wb") as f:
      f.write(stub_bytes)
      info = write_package(f, entries)        # the blocks compressed in parallel

The boot files (every file at the medium's root: setup.exe, setup.ini, the language
modules) come first in the stream, so that the single-file program decodes the first
block or two alone to unpack them; then every folder of Application\\ (empty ones too,
each before what it holds), then its files in the order a solid archiver takes them:
x86 programs and DLLs, then the other files that compress, each group by kind (the
name's extension) and name, so that copies and versions of one file and files of one
kind share a block and its dictionary; then those with nothing to gain (stream_order).
A block that is mostly x86 code goes through the x86 branch filter before LZMA2.

The blocks are compressed by a pool of processes, one block per worker at once and
EXTRA_BLOCKS_IN_FLIGHT waiting, with as many workers as the host has processors and the
memory bound allows (MEMORY_BOUND in all, the encoders' tables counted), and written in
order while later ones are still being compressed. The parent hands each worker a plan
(which bytes of which files); the worker reads them itself. The index's place is reserved before
the blocks and written when they are done: the output is written once, front to back,
and never held whole in memory. A medium that the format cannot carry is refused here
(PackageError), when the file is made, never at the customer's.
"""
import collections
import hashlib
import lzma
import multiprocessing
import os
import stat
import struct
import zlib

from .pe import PeFile

MAGIC = b"CVSKPACK"
HEADER_BYTES = 128
FORMAT = 3
FORMAT_UNFILTERED = 2
FILTER_NONE = 0
FILTER_X86 = 1
BLOCK_RECORD_BYTES = 48
ENTRY_RECORD_BYTES = 20
ENTRY_FOLDER = 0x0001
ENTRY_BOOT = 0x0002

# The reader's limits (engine/package/PackageFormat.h); a medium beyond them is refused here.
MIN_BLOCK_BYTES = 4096
MAX_BLOCK_BYTES = 16 << 20
MAX_ENTRIES = 1 << 20
MAX_BLOCKS = 1 << 20
MAX_INDEX_BYTES = 64 << 20
MAX_NAME_CHARS = 259
# The single-file program holds every boot file open while setup.exe runs
# (stub/Unpack.h, kMaxHeldFiles).
MAX_BOOT_FILES = 64

# The choices bench/RESULTS.md measured (the large-package section of tools/bench): a
# block of 16 MiB, the reader's largest, with a dictionary as large, is what brings a
# tree of many small files to the size of a solid archive (4 MiB blocks: 1.10 times).
DEFAULT_BLOCK_BYTES = 16 << 20
DEFAULT_PRESET = 6

MEMORY_BOUND = 512 << 20
# Blocks handed to the pool beyond one per worker: one, so that a worker that finishes
# before the oldest block's worker finds its next block waiting.
EXTRA_BLOCKS_IN_FLIGHT = 1

# liblzma's encoder with the binary-tree match finder takes about 11.5 times its
# dictionary (the xz manual's table: 94 MiB for 8 MiB, 186 MiB for 16 MiB), plus the
# worker's own interpreter and its block and result.
ENCODER_BYTES_PER_DICT_BYTE = 11.5
WORKER_BASE_BYTES = 12 << 20
PARENT_BASE_BYTES = 24 << 20


class PackageError(ValueError):
    """A medium that the format cannot carry, or that changed while it was packed."""


# x86: the file is a program or DLL of x86 or x64 code (stream_order sets it).
Entry = collections.namedtuple("Entry", "name path folder size boot x86", defaults=(False,))


def _windows_upper(name):
    """The name with each character in upper case where that keeps one character, as
    the system compares names (Python's own upper turns a sharp s into two)."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


def _utf16_chars(name):
    return len(name.encode("utf-16-le", "surrogatepass")) // 2


def check_name(name):
    """Refuses a name the format cannot carry: not UTF-16, too long, a control character."""
    try:
        name.encode("utf-16-le")
    except UnicodeEncodeError:
        raise PackageError("%r: the name is not valid Unicode" % name)
    chars = _utf16_chars(name)
    if chars == 0 or chars > MAX_NAME_CHARS:
        raise PackageError("%s: the path has %d characters; a package carries at most %d"
                           % (name, chars, MAX_NAME_CHARS))
    if any(ord(c) < 32 for c in name):
        raise PackageError("%r: the name holds a control character" % name)


def medium_entries(medium):
    """The entries of a medium folder in stream order: the root's files (boot files,
    setup.exe first), then every folder of the tree (each before its content), then
    the files that compress, then those with nothing to gain (stream_order), each
    group in the tree's order, names sorted. Sizes are taken now; write_package
    refuses a file that changes before it is read."""
    medium = os.path.abspath(medium)
    boot, tree = [], []
    for name in sorted(os.listdir(medium), key=lambda n: (n.lower() != "setup.exe", _windows_upper(n), n)):
        path = os.path.join(medium, name)
        st = os.stat(path)
        if stat.S_ISREG(st.st_mode):
            boot.append(Entry(name, path, False, st.st_size, True))
        elif stat.S_ISDIR(st.st_mode):
            tree.extend(_tree_entries(path, name))
        else:
            raise PackageError("%s: neither a file nor a folder" % path)
    if not boot or boot[0].name.lower() != "setup.exe":
        raise PackageError("the medium holds no setup.exe")
    return boot + stream_order(tree)


def stream_order(tree):
    """The folders first, then the files in a solid archiver's order: x86 programs and
    DLLs, then the other files that compress, each group by extension, then by name
    (the file's own, then its path), then the files with nothing to gain. Copies and
    versions of one DLL in several folders end up side by side in one block, where
    LZMA2 codes the second as a few long matches; files of one kind share a
    dictionary. LZMA2 stores only whole chunks that do not compress: random bytes
    between compressible ones (small images beside small DLLs) are coded as literals,
    which decode at a fifth of the speed of stored bytes. Grouped, they fill whole
    blocks that are stored as they are."""
    folders = [e for e in tree if e.folder]
    files = []
    for e in tree:
        if not e.folder:
            gains, x86 = _classify(e)
            files.append((e._replace(x86=x86), gains))

    def key(item):
        e, _ = item
        base = e.name.rsplit("\\", 1)[-1]
        stem, dot, ext = base.rpartition(".")
        if not dot:
            stem, ext = base, ""
        return (0 if e.x86 else 1, _windows_upper(ext), _windows_upper(stem), _windows_upper(e.name), e.name)

    gain = sorted((f for f in files if f[1]), key=key)
    rest = [f for f in files if not f[1]]
    return folders + [e for e, _ in gain] + [e for e, _ in rest]


SAMPLE_BYTES = 32 << 10


def is_x86_program(head):
    """Whether the first bytes of a file are a PE file's headers for x86 or x64 code."""
    if len(head) < 0x40 or head[:2] != b"MZ":
        return False
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if pe + 6 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        return False
    return struct.unpack_from("<H", head, pe + 4)[0] in (0x014C, 0x8664)


def _classify(entry):
    """(whether zlib finds something to take out of the file, whether it is an x86
    program or DLL): all of it read when it is small, four samples spread over it
    otherwise."""
    if entry.size == 0:
        return True, False
    with open(entry.path, "rb") as f:
        if entry.size <= 8 * SAMPLE_BYTES:
            data = f.read()
        else:
            parts = []
            for k in range(4):
                f.seek(k * (entry.size - SAMPLE_BYTES) // 3)
                parts.append(f.read(SAMPLE_BYTES))
            data = b"".join(parts)
    return not nothing_to_gain(data), is_x86_program(data[:4096])


def _tree_entries(path, name):
    """The folder itself, then its files and folders, depth first."""
    found = [Entry(name, path, True, 0, False)]
    for child in sorted(os.listdir(path), key=lambda n: (_windows_upper(n), n)):
        child_path = os.path.join(path, child)
        child_name = name + "\\" + child
        st = os.lstat(child_path)
        if stat.S_ISLNK(st.st_mode):
            st = os.stat(child_path)
        if stat.S_ISDIR(st.st_mode):
            found.extend(_tree_entries(child_path, child_name))
        elif stat.S_ISREG(st.st_mode):
            found.append(Entry(child_name, child_path, False, st.st_size, False))
        else:
            raise PackageError("%s: neither a file nor a folder" % child_path)
    return found


def check_entries(entries):
    """The rules of the entry list that the reader checks, so that a package it would
    refuse is refused here: names, no two equal but for letter case, each folder listed
    before what it holds, and the format's limits."""
    if len(entries) > MAX_ENTRIES:
        raise PackageError("the medium holds %d files and folders; a package carries at most %d"
                           % (len(entries), MAX_ENTRIES))
    boot = [e for e in entries if e.boot]
    if len(boot) > MAX_BOOT_FILES:
        raise PackageError("the medium holds %d files at its top level; a single file carries at most %d"
                           % (len(boot), MAX_BOOT_FILES))
    if entries[:len(boot)] != boot:
        raise PackageError("the boot files must come first")
    seen = {}
    for e in entries:
        check_name(e.name)
        parts = e.name.split("\\")
        if any(p in ("", ".", "..") for p in parts):
            raise PackageError("%s: not a relative path inside the medium" % e.name)
        key = _windows_upper(e.name)
        if key in seen:
            raise PackageError("%s and %s differ only in letter case" % (seen[key][0], e.name))
        if len(parts) > 1:
            parent = seen.get(_windows_upper("\\".join(parts[:-1])))
            if parent is None or not parent[1]:
                raise PackageError("%s: its folder is not listed before it" % e.name)
        if e.folder and e.boot:
            raise PackageError("%s: a folder cannot be a boot file" % e.name)
        seen[key] = (e.name, e.folder)


def _entry_list(entries):
    out, offset = [], 0
    for e in entries:
        name = e.name.encode("utf-16-le")
        flags = (ENTRY_FOLDER if e.folder else 0) | (ENTRY_BOOT if e.boot else 0)
        out.append(struct.pack("<HHQQ", flags, len(name) // 2, e.size, offset) + name)
        offset += e.size
    return b"".join(out)


def _block_plans(entries, block_bytes, progress=None):
    """The unpacked stream cut into blocks, as plans: each block's pieces (path, offset,
    bytes, the file's size, x86 code) in stream order. The workers read the files
    themselves, so that no block's bytes pass through the parent or a pipe."""
    pieces, filled = [], 0
    for e in entries:
        if e.folder:
            continue
        at = 0
        while at < e.size:
            take = min(e.size - at, block_bytes - filled)
            pieces.append((e.path, at, take, e.size, e.x86))
            at += take
            filled += take
            if filled == block_bytes:
                yield pieces
                pieces, filled = [], 0
        if progress:
            progress.file_read()
    if pieces:
        yield pieces


def read_block(pieces):
    """A block's bytes from its plan, and how many of them are x86 code; refuses a file
    that is no longer the size it had when it was listed."""
    data = bytearray()
    code = 0
    opened = None
    f = None
    try:
        for path, offset, size, file_size, x86 in pieces:
            if path != opened:
                if f:
                    f.close()
                f = open(path, "rb")
                opened = path
                if os.fstat(f.fileno()).st_size != file_size:
                    raise PackageError("%s changed while it was packed" % path)
            f.seek(offset)
            chunk = f.read(size)
            if len(chunk) != size:
                raise PackageError("%s changed while it was packed" % path)
            data += chunk
            if x86:
                code += size
    finally:
        if f:
            f.close()
    return bytes(data), code


def _filters(preset, size, x86=False):
    # The dictionary never needs to be larger than the block: each block starts afresh.
    lzma2 = [{"id": lzma.FILTER_LZMA2, "preset": preset, "dict_size": max(size, MIN_BLOCK_BYTES)}]
    return ([{"id": lzma.FILTER_X86}] if x86 else []) + lzma2


def stored_block(data):
    """A block as LZMA2 stored chunks: each at most 64 KiB behind its control byte (the
    first resets the dictionary) and its size less one, big-endian; then the end byte."""
    out = []
    for at in range(0, len(data), 1 << 16):
        chunk = data[at:at + (1 << 16)]
        out.append(bytes([1 if at == 0 else 2]) + (len(chunk) - 1).to_bytes(2, "big") + chunk)
    out.append(b"\0")
    return b"".join(out)


def nothing_to_gain(data):
    """True when zlib at its fastest cannot take out even one byte in five hundred:
    random, encrypted or already compressed bytes. LZMA's encoder spends a second on
    every 2 MB of such bytes only to store them; a block of them is stored at once."""
    return len(zlib.compress(data, 1)) >= len(data) - len(data) // 500


def compress_block(data, preset, block_bytes, x86=False, fmt=FORMAT):
    """One block: a raw LZMA2 stream that resets everything at its start; in format 3
    behind its filter byte (x86: the bytes go through the x86 branch filter first)."""
    if nothing_to_gain(data):
        packed, used = stored_block(data), FILTER_NONE
    else:
        x86 = x86 and fmt != FORMAT_UNFILTERED and x86_filter_gains(data)
        packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=_filters(preset, len(data), x86))
        used = FILTER_X86 if x86 else FILTER_NONE
    return packed if fmt == FORMAT_UNFILTERED else bytes([used]) + packed


def _compress_job(job):
    """A worker's block: read from its plan, then compressed. (unpacked bytes, packed)"""
    pieces, preset, block_bytes, fmt = job
    data, code = read_block(pieces)
    return len(data), compress_block(data, preset, block_bytes, x86_block(len(data), code), fmt)


def x86_block(size, code_bytes):
    """A block may go through the x86 filter when most of it is x86 code."""
    return 2 * code_bytes > size


FILTER_SAMPLE_BYTES = 1 << 20


def x86_filter_gains(data):
    """Whether the x86 filter makes the block smaller, judged on a sample from its
    middle at a fast preset: code that calls much (a compiler's output) gains, a
    program that is mostly data or relocation tables may lose a little."""
    at = max(0, (len(data) - FILTER_SAMPLE_BYTES) // 2)
    sample = data[at:at + FILTER_SAMPLE_BYTES]
    plain = len(lzma.compress(sample, format=lzma.FORMAT_RAW, filters=_filters(1, len(sample))))
    filtered = len(lzma.compress(sample, format=lzma.FORMAT_RAW, filters=_filters(1, len(sample), True)))
    return filtered < plain - plain // 200


def worker_count(block_bytes, workers=None):
    """The pool's processes: as asked, or one per processor this process may use, and
    never more than the memory bound holds."""
    if workers is None:
        try:
            workers = len(os.sched_getaffinity(0))
        except AttributeError:
            workers = os.cpu_count() or 1
    fit = int((MEMORY_BOUND - PARENT_BASE_BYTES) // worker_bytes(block_bytes))
    return max(1, min(workers, fit))


def worker_bytes(block_bytes):
    """What one worker of the pool holds at most: its encoder, its block as read and
    the block's result (never larger than the block and a few bytes), its interpreter.
    The parent holds the plans and one result at a time."""
    return ENCODER_BYTES_PER_DICT_BYTE * block_bytes + 2 * block_bytes + WORKER_BASE_BYTES


PackageInfo = collections.namedtuple("PackageInfo", "package_bytes unpacked_bytes blocks header_digest")


def write_package(out, entries, block_bytes=DEFAULT_BLOCK_BYTES, preset=DEFAULT_PRESET, workers=None, fmt=FORMAT,
                  progress=None):
    """Writes the package of entries to out (a binary file open for writing, at the
    package's first byte, seekable). Returns a PackageInfo. progress (a Progress or
    None) hears of every file read and every block written."""
    if not MIN_BLOCK_BYTES <= block_bytes <= MAX_BLOCK_BYTES:
        raise PackageError("a block holds %d to %d bytes" % (MIN_BLOCK_BYTES, MAX_BLOCK_BYTES))
    if fmt not in (FORMAT, FORMAT_UNFILTERED):
        raise PackageError("format %d is not one this writer makes" % fmt)
    check_entries(entries)
    unpacked = sum(e.size for e in entries)
    block_count = (unpacked + block_bytes - 1) // block_bytes
    if block_count > MAX_BLOCKS:
        raise PackageError("the medium holds %d bytes; a package carries at most %d"
                           % (unpacked, MAX_BLOCKS * block_bytes))
    entry_list = _entry_list(entries)
    index_bytes = block_count * BLOCK_RECORD_BYTES + len(entry_list)
    if index_bytes > MAX_INDEX_BYTES:
        raise PackageError("the medium's file list takes %d bytes; a package carries at most %d"
                           % (index_bytes, MAX_INDEX_BYTES))

    start = out.tell()
    out.write(b"\0" * (HEADER_BYTES + index_bytes))
    table = []
    offset = HEADER_BYTES + index_bytes
    if progress:
        progress.start(sum(1 for e in entries if not e.folder), unpacked, block_count)

    def put(size, packed):
        nonlocal offset
        out.write(packed)
        table.append((offset, len(packed), size, hashlib.sha256(packed).digest()))
        offset += len(packed)
        if progress:
            progress.block_written(size, len(packed))

    count = worker_count(block_bytes, workers)
    jobs = ((pieces, preset, block_bytes, fmt) for pieces in _block_plans(entries, block_bytes, progress))
    if count == 1:
        for job in jobs:
            put(*_compress_job(job))
    else:
        # A window of blocks in flight: the oldest is written as soon as it is done.
        with multiprocessing.get_context("fork").Pool(count) as pool:
            window = collections.deque()
            for job in jobs:
                window.append(pool.apply_async(_compress_job, (job,)))
                if len(window) >= count + EXTRA_BLOCKS_IN_FLIGHT:
                    put(*window.popleft().get())
            while window:
                put(*window.popleft().get())
    if len(table) != block_count:
        raise PackageError("the medium's files changed while they were packed")

    index = b"".join(struct.pack("<QII", *t[:3]) + t[3] for t in table) + entry_list
    first = MAGIC + struct.pack("<IIQQQQIIII", HEADER_BYTES, fmt, offset, HEADER_BYTES, len(index),
                                unpacked, block_count, len(entries), block_bytes, 0)
    first += hashlib.sha256(index).digest()
    digest = hashlib.sha256(first).digest()
    out.seek(start)
    out.write(first + digest + index)
    out.seek(start + offset)
    if progress:
        progress.done()
    return PackageInfo(offset, unpacked, block_count, digest)


def write_single_file(stub, medium, out, block_bytes=DEFAULT_BLOCK_BYTES, preset=DEFAULT_PRESET, workers=None,
                      fmt=FORMAT, progress=None):
    """Writes stub (a program without a certificate table or trailing bytes) followed by
    the package of the medium folder to out. Returns a PackageInfo."""
    with open(stub, "rb") as f:
        program = f.read()
    end, _, cert_size = pe_layout(program)
    if cert_size or len(program) != end:
        raise PackageError("%s carries bytes after its sections (a signature?): sign the single file, "
                           "never the bare stub" % stub)
    entries = medium_entries(medium)
    with open(out, "wb") as f:
        f.write(program)
        return write_package(f, entries, block_bytes, preset, workers, fmt, progress)


def pe_layout(data):
    """(end of the last section, certificate table offset, its size) of a PE file."""
    pe = PeFile(data)
    cert_at, cert_size = pe.certificate_table
    return pe.end_of_sections, cert_at, cert_size
