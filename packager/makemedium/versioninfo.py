"""The version resource (VS_VERSIONINFO) that carries a vendor's names into setup.exe
and the single file: what the file's properties and the download prompts show."""
import struct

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
