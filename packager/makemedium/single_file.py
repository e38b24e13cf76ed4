"""The single-file download of a medium: setup_stub.exe followed by the packed medium.

The layout is the one stub/SingleFile.h reads: a 64-byte package header right after
the stub's last section, then an LZMA stream ("alone" form) of the file list and the
files. The header's SHA-256 covers its first 32 bytes and the stream, so the stub
checks every byte of the package before it unpacks anything.

The steps are separate so that another format can reuse them: medium_files (what goes
in), file_list (the unpacked form), package (header and stream), write_single_file
(the stub and the package).
"""
import hashlib
import lzma
import os
import struct

from .pe import PeFile

PACK_MAGIC = b"CVSKPACK"
LIST_MAGIC = b"CVSKLIST"
HEADER_BYTES = 64
FORMAT = 1
MAX_FILES = 64


def medium_files(medium):
    """(relative Windows name, path) of every file of a medium folder: setup.exe
    first, then the rest in a fixed order."""
    found = []
    for root, dirs, files in os.walk(medium):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, medium).replace(os.sep, "\\")
            found.append((rel, path))
    found.sort(key=lambda f: (f[0].lower() != "setup.exe", f[0].lower()))
    if not found or found[0][0].lower() != "setup.exe":
        raise ValueError("the medium holds no setup.exe")
    if len(found) > MAX_FILES:
        raise ValueError("the medium holds %d files; a single file carries at most %d" % (len(found), MAX_FILES))
    return found


def file_list(entries):
    """The unpacked medium: the list, then the files' bytes. entries: (name, bytes)."""
    head = [LIST_MAGIC, struct.pack("<I", len(entries))]
    for name, data in entries:
        encoded = name.encode("utf-16-le")
        head.append(struct.pack("<IH", len(data), len(encoded) // 2) + encoded)
    return b"".join(head + [data for _, data in entries])


def package(unpacked):
    """The package header and the LZMA stream of the unpacked medium."""
    # Highest preset; the stub decodes in one call into a buffer of the whole medium,
    # so the dictionary size costs the host no memory.
    stream = lzma.compress(unpacked, format=lzma.FORMAT_ALONE,
                           filters=[{"id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME}])
    first = PACK_MAGIC + struct.pack("<IIQQ", HEADER_BYTES, FORMAT, len(stream), len(unpacked))
    digest = hashlib.sha256(first + stream).digest()
    return first + digest + stream


def pe_layout(data):
    """(end of the last section, certificate table offset, its size) of a PE file."""
    pe = PeFile(data)
    cert_at, cert_size = pe.certificate_table
    return pe.end_of_sections, cert_at, cert_size


def write_single_file(stub, medium, out):
    """Writes stub (a program without a certificate table or trailing bytes) followed
    by the package of the medium folder to out. Returns the package's size."""
    with open(stub, "rb") as f:
        program = f.read()
    end, cert_at, cert_size = pe_layout(program)
    if cert_size or len(program) != end:
        raise ValueError("%s carries bytes after its sections (a signature?): sign the single file, "
                         "never the bare stub" % stub)
    entries = []
    for name, path in medium_files(medium):
        with open(path, "rb") as f:
            entries.append((name, f.read()))
    pack = package(file_list(entries))
    with open(out, "wb") as f:
        f.write(program + pack)
    return len(pack)
