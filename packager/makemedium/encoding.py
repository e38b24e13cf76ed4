"""setup.ini in any encoding a vendor saves it in, and the one encoding the medium's
copy is written in.

setup.exe reads its setup.ini with the system's profile reader, which takes a file
that starts with the UTF-16 LE byte-order mark as Unicode and any other file in the
ANSI code page of the machine it runs on. That code page is not known when the medium
is made (the same medium meets Western, Central European, Cyrillic and East Asian
systems), and ASCII is the only text every ANSI code page reads alike. So the medium's
setup.ini is the vendor's text in ASCII when it is ASCII, and otherwise in UTF-16 LE
with a byte-order mark: the only encoding in which every host reads every name exactly.
"""
import codecs

UTF8_BOM = b"\xef\xbb\xbf"
UTF16LE_BOM = b"\xff\xfe"
UTF16BE_BOM = b"\xfe\xff"


def _line_of_byte(data, offset, unit=1):
    """The line (from 1) that holds byte offset of data; unit 2 for UTF-16."""
    if unit == 1:
        return data.count(b"\n", 0, offset) + 1
    line = 1
    for i in range(0, offset - offset % 2, 2):
        if data[i:i + 2] in (b"\n\0", b"\0\n"):
            line += 1
    return line


def _decode(data, codec, where, rep, skip=0, unit=1, what=None):
    """data[skip:] decoded strictly, or None with an error at the first bad line."""
    try:
        return data[skip:].decode(codec)
    except UnicodeDecodeError as e:
        at = skip + e.start
        rep.error(where, _line_of_byte(data, at, unit), "bytes that are not %s (at byte %d): save the file again "
                  "in one encoding" % (what or codec, at))
        return None


def _codec(name):
    try:
        return codecs.lookup(name).name
    except LookupError:
        return None


def read_ini(data, where, rep, ini_encoding=None):
    """(text, description of the file's encoding); text is None when the file cannot be
    read without guessing (the reason is reported as an error with its line)."""
    if ini_encoding:
        return _read_declared(data, where, rep, ini_encoding)
    if data.startswith(UTF8_BOM):
        text = _decode(data, "utf-8", where, rep, skip=3, what="UTF-8")
        return _checked(text, where, rep), "UTF-8 with byte-order mark"
    if data.startswith(UTF16LE_BOM) or data.startswith(UTF16BE_BOM):
        le = data.startswith(UTF16LE_BOM)
        name = "UTF-16 LE" if le else "UTF-16 BE"
        if len(data) % 2:
            rep.error(where, None, "%s with a byte-order mark, but an odd number of bytes: the file is cut short"
                      % name)
            return None, name + " with byte-order mark"
        text = _decode(data, "utf-16-le" if le else "utf-16-be", where, rep, skip=2, unit=2, what=name)
        return _checked(text, where, rep), name + " with byte-order mark"
    if b"\x00" in data:
        rep.error(where, 1, "the file holds NUL bytes but no byte-order mark (UTF-16 without one?): the encoding "
                  "cannot be told for sure; save it with a byte-order mark or give --ini-encoding utf-16-le")
        return None, "unknown"
    if all(b < 0x80 for b in data):
        return _checked(data.decode("ascii"), where, rep), "ASCII"
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = _line_of_byte(data, e.start)
        rep.error(where, line, "bytes that are neither ASCII nor UTF-8: the file is in some 8-bit code page, and "
                  "which one cannot be told from the bytes; give it with --ini-encoding (for example cp1252 for "
                  "Western European, cp1251 for Cyrillic, cp932 for Japanese) or save the file as UTF-8")
        return None, "unknown 8-bit code page"
    return _checked(text, where, rep), "UTF-8"


def _read_declared(data, where, rep, ini_encoding):
    codec = _codec(ini_encoding)
    if codec is None:
        rep.error(where, None, "--ini-encoding %s is not an encoding this tool knows" % ini_encoding)
        return None, "unknown"
    boms = [(UTF8_BOM, ("utf-8",), "UTF-8"), (UTF16LE_BOM, ("utf-16-le", "utf-16"), "UTF-16 LE"),
            (UTF16BE_BOM, ("utf-16-be", "utf-16"), "UTF-16 BE")]
    for bom, codecs_of_bom, name in boms:
        if data.startswith(bom):
            if codec not in codecs_of_bom:
                rep.error(where, 1, "the file starts with the byte-order mark of %s, but --ini-encoding says %s: "
                          "which is it?" % (name, ini_encoding))
                return None, "contradictory"
            unit = 1 if bom == UTF8_BOM else 2
            real = codecs_of_bom[0]
            text = _decode(data, real, where, rep, skip=len(bom), unit=unit, what=name)
            return _checked(text, where, rep), "%s with byte-order mark (as --ini-encoding says)" % name
    unit = 2 if codec.startswith("utf-16") else 1
    if codec == "utf-16":
        codec = "utf-16-le"  # no mark: the order Windows writes
    text = _decode(data, codec, where, rep, unit=unit, what=ini_encoding)
    if text is not None and unit == 1 and not codec.startswith("utf") and any(b >= 0x80 for b in data):
        try:
            as_utf8 = data.decode("utf-8")
        except UnicodeDecodeError:
            as_utf8 = None
        if as_utf8 is not None:
            rep.warning(where, None, "the file reads as UTF-8 too, and then differently; it is read as %s as "
                        "--ini-encoding says: check the names below" % ini_encoding)
    return _checked(text, where, rep), "%s (as --ini-encoding says)" % ini_encoding


def _checked(text, where, rep):
    """The text, or None when it holds characters no profile reader takes."""
    if text is None:
        return None
    bad = False
    for n, line in enumerate(text.split("\n"), 1):
        if "\0" in line:
            rep.error(where, n, "a NUL character: the profile reader stops reading the line there")
            bad = True
        if "\ufeff" in line:
            rep.error(where, n, "a byte-order mark inside the text (the file was saved with one twice?): it becomes "
                      "part of the line, so the section or key there is not found")
            bad = True
    return None if bad else text


def is_ascii(text):
    return all(ord(c) < 0x80 for c in text)


def medium_bytes(text, data):
    """The bytes of the medium's setup.ini and their description: the vendor's own bytes
    where setup.exe already reads them exactly on every host (ASCII, or UTF-16 LE with
    its mark), ASCII where the text is ASCII, else UTF-16 LE with a byte-order mark."""
    if is_ascii(text):
        if all(b < 0x80 for b in data):
            return data, "ASCII, as written"
        if data.startswith(UTF16LE_BOM):
            return data, "UTF-16 LE with byte-order mark, as written"
        return text.encode("ascii"), "ASCII"
    if data.startswith(UTF16LE_BOM):
        return data, "UTF-16 LE with byte-order mark, as written"
    return UTF16LE_BOM + text.encode("utf-16-le"), ("UTF-16 LE with byte-order mark: names outside ASCII read "
                                                    "exactly on every host only so")
