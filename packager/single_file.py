"""The single-file download of a medium: setup_stub.exe followed by the packed medium.

The layout is the one stub/SingleFile.h reads: a 64-byte package header right after
the stub's last section, then an LZMA stream ("alone" form) of the file list and the
files. The header's SHA-256 covers its first 32 bytes and the stream, so the stub
checks every byte of the package before it unpacks anything.

Also here: the version resource (VS_VERSIONINFO) that carries a vendor's names.
"""
import hashlib
import lzma
import os
import struct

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
    if data[:2] != b"MZ":
        raise ValueError("not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a Windows program")
    sections, = struct.unpack_from("<H", data, pe + 6)
    opt_bytes, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    directory = opt + (96 if magic == 0x10B else 112)
    table = opt + opt_bytes
    end = 0
    for i in range(sections):
        raw_size, raw_at = struct.unpack_from("<II", data, table + 40 * i + 16)
        if raw_size:
            end = max(end, raw_at + raw_size)
    cert_at, cert_size = struct.unpack_from("<II", data, directory + 8 * 4)
    return end, cert_at, cert_size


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


# ---------------------------------------------------------------- version resource

def version_numbers(text):
    """Four 16-bit numbers from a version text: the leading digits of each of its first
    four dot-separated parts ("4.2.1" gives 4, 2, 1, 0; "1.00.00b" 1, 0, 0, 0)."""
    numbers = []
    for part in text.split(".")[:4]:
        digits = ""
        for c in part.strip():
            if not c.isdigit() or not c.isascii():
                break
            digits += c
        numbers.append(min(int(digits), 65535) if digits else 0)
    return (numbers + [0, 0, 0, 0])[:4]


def _node(key, value=b"", text=False, children=()):
    """One block of a version resource: length, value length, type, key, value,
    children, each part aligned to four bytes from the block's start."""
    body = key.encode("utf-16-le") + b"\0\0"
    head = 6
    pad = (-(head + len(body))) % 4
    body += b"\0" * pad + value
    for child in children:
        body += b"\0" * ((-(head + len(body))) % 4) + child
    value_length = len(value) // 2 if text else len(value)
    return struct.pack("<HHH", head + len(body), value_length, 1 if text else 0) + body


def version_resource(strings, version):
    """VS_VERSIONINFO for US English, Unicode: the fixed part from version (a text),
    and the strings (name, text) in one string table."""
    a, b, c, d = version_numbers(version)
    ms, ls = (a << 16) | b, (c << 16) | d
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0x00040004, 1, 0, 0, 0)
    table = _node("040904B0", children=[_node(k, (v + "\0").encode("utf-16-le"), text=True) for k, v in strings])
    string_info = _node("StringFileInfo", text=True, children=[table])
    var_info = _node("VarFileInfo", text=True, children=[_node("Translation", struct.pack("<HH", 0x0409, 1200))])
    return _node("VS_VERSION_INFO", fixed, children=[string_info, var_info])


def vendor_strings(app_name, company, version):
    """The properties of a vendor's setup.exe and single file: the product, company
    and version of setup.ini and a description that names the product's setup."""
    description = (app_name + " Setup") if app_name else "Setup"
    return [("CompanyName", company), ("FileDescription", description), ("FileVersion", version),
            ("ProductName", app_name), ("ProductVersion", version)]
