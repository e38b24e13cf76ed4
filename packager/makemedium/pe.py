"""The one reader of Windows programs and libraries (PE files) for the tools and the
tests: headers, sections, imports, the resources (version, manifest, any typed one) and
where the file's own bytes end.

    pe = PeFile.read(path)          # or PeFile(data)
    pe.machine, pe.is_dll, pe.is_64bit, pe.subsystem
    pe.sections, pe.imports(), pe.resource(RT_MANIFEST, 1), pe.version_info()

Every fault of the file's structure raises PeError with the reason in words, so that a
check can say why a file is not a program: a file cut short, a header that points
outside the file, a directory that loops.
"""
import struct

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
MACHINES = {MACHINE_I386: "x86", MACHINE_AMD64: "x64", 0x01C4: "ARM", 0xAA64: "ARM64", 0x0200: "Itanium"}

IMAGE_FILE_DLL = 0x2000
PE32 = 0x10B
PE32_PLUS = 0x20B

SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3

# Data directories.
DIR_IMPORT = 1
DIR_RESOURCE = 2
DIR_SECURITY = 4

# Resource types.
RT_ICON = 3
RT_BITMAP = 2
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


class PeError(ValueError):
    """The bytes are not a well-formed PE file; the message says why."""


class Section:
    def __init__(self, name, virtual_address, virtual_size, raw_offset, raw_size):
        self.name = name
        self.virtual_address = virtual_address
        self.virtual_size = virtual_size
        self.raw_offset = raw_offset
        self.raw_size = raw_size

    def __repr__(self):
        return "Section(%r, va=0x%x, vsize=%d, raw=0x%x+%d)" % (self.name, self.virtual_address, self.virtual_size,
                                                                 self.raw_offset, self.raw_size)


class PeFile:
    def __init__(self, data):
        self.data = bytes(data)
        d = self.data
        if len(d) < 64 or d[:2] != b"MZ":
            raise PeError("no MZ header" if d else "the file is empty")
        pe = self._u32(0x3C)
        if pe + 24 > len(d) or d[pe:pe + 4] != b"PE\0\0":
            raise PeError("an MZ file without a PE header (a DOS program?)")
        (self.machine, nsec, _, self.symbol_table, self.symbol_count, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        if opt + opt_size > len(d) or opt_size < 2:
            raise PeError("the optional header lies outside the file")
        self.magic = self._u16(opt)
        if self.magic not in (PE32, PE32_PLUS):
            raise PeError("an unknown optional header (magic 0x%x)" % self.magic)
        # The subsystem sits at the same offset in both forms of the header.
        if opt_size < 72:
            raise PeError("the optional header is too short")
        self.subsystem = self._u16(opt + 68)
        count_at = opt + (92 if self.magic == PE32 else 108)
        directories = opt + (96 if self.magic == PE32 else 112)
        count = min(self._u32(count_at), 16, max(0, (opt + opt_size - directories) // 8))
        self.directories = [struct.unpack_from("<II", d, directories + 8 * i) for i in range(count)]
        table = opt + opt_size
        if table + 40 * nsec > len(d):
            raise PeError("the section table lies outside the file")
        strings = self.symbol_table + 18 * self.symbol_count
        self.sections = []
        for i in range(nsec):
            at = table + 40 * i
            name = d[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and self.symbol_table and name[1:].isdigit():
                start = strings + int(name[1:])
                end = d.find(b"\0", start)
                if 0 <= start < len(d) and end > 0:
                    name = d[start:end].decode("ascii", "replace")
            vsize, va, raw_size, raw_at = struct.unpack_from("<IIII", d, at + 8)
            self.sections.append(Section(name, va, vsize, raw_at, raw_size))
        self.end_of_sections = max([s.raw_offset + s.raw_size for s in self.sections if s.raw_size] + [0])
        if self.end_of_sections > len(d):
            raise PeError("cut short: its sections end at byte %d, the file at %d" % (self.end_of_sections, len(d)))

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def _u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def _u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    # ------------------------------------------------------------ the file's kind

    @property
    def is_dll(self):
        return bool(self.characteristics & IMAGE_FILE_DLL)

    @property
    def is_64bit(self):
        return self.magic == PE32_PLUS

    @property
    def machine_name(self):
        return MACHINES.get(self.machine, "machine 0x%x" % self.machine)

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when the file has none."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    @property
    def certificate_table(self):
        """(file offset, size) of the signatures' table; (0, 0) when unsigned."""
        return self.directory(DIR_SECURITY)

    # ------------------------------------------------------------ addresses

    def offset(self, rva):
        for s in self.sections:
            if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
                at = rva - s.virtual_address + s.raw_offset
                if at >= len(self.data):
                    break
                return at
        raise PeError("address 0x%x lies outside every section" % rva)

    def cstring(self, rva):
        at = self.offset(rva)
        end = self.data.find(b"\0", at)
        if end < 0:
            raise PeError("a name at 0x%x runs past the end of the file" % rva)
        return self.data[at:end].decode("ascii", "replace")

    # ------------------------------------------------------------ imports

    def imports(self):
        """The names of the DLLs bound at load time, lower case, in the file's order."""
        rva, _ = self.directory(DIR_IMPORT)
        names = []
        if not rva:
            return names
        at = self.offset(rva)
        while at + 20 <= len(self.data):
            desc = struct.unpack_from("<IIIII", self.data, at)
            if not any(desc):
                return names
            names.append(self.cstring(desc[3]).lower())
            at += 20
            if len(names) > 4096:
                break
        raise PeError("the import directory has no end")

    # ------------------------------------------------------------ resources

    def resources(self):
        """Every resource as {(type, name, language): bytes}; type and name are numbers
        or upper-case strings, as the resource compiler stores them."""
        rva, size = self.directory(DIR_RESOURCE)
        out = {}
        if not rva:
            return out
        base = self.offset(rva)
        seen = set()

        def entries(at):
            if at in seen or at + 16 > len(self.data):
                raise PeError("the resource directory is damaged")
            seen.add(at)
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                e = at + 16 + 8 * i
                if e + 8 > len(self.data):
                    raise PeError("the resource directory is damaged")
                name, target = struct.unpack_from("<II", self.data, e)
                if name & 0x80000000:
                    s = base + (name & 0x7FFFFFFF)
                    length = self._u16(s)
                    key = self.data[s + 2:s + 2 + 2 * length].decode("utf-16-le", "replace")
                else:
                    key = name & 0xFFFF
                yield key, target

        for rtype, t1 in entries(base):
            if not t1 & 0x80000000:
                continue
            for rname, t2 in entries(base + (t1 & 0x7FFFFFFF)):
                if not t2 & 0x80000000:
                    continue
                for lang, t3 in entries(base + (t2 & 0x7FFFFFFF)):
                    if t3 & 0x80000000:
                        continue
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + t3)
                    at = self.offset(data_rva)
                    if at + data_size > len(self.data):
                        raise PeError("a resource runs past the end of the file")
                    out[(rtype, rname, lang)] = self.data[at:at + data_size]
        return out

    def resource(self, rtype, name):
        """The bytes of one resource in whichever language it is stored; None if absent."""
        for (t, n, _), data in sorted(self.resources().items(), key=lambda kv: str(kv[0])):
            if t == rtype and n == name:
                return data
        return None

    def manifest(self):
        """The application manifest (resource 24/1) as text, or None."""
        data = self.resource(RT_MANIFEST, 1)
        if data is None:
            return None
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        return data.decode("utf-8")

    def version_info(self):
        """(the four numbers of the file version, {string name: text}) of the version
        resource, or None when the file has none."""
        data = self.resource(RT_VERSION, 1)
        if data is None:
            return None
        return parse_version_info(data)


def _block(data, at):
    """One block of a version resource: (length, value length, type, key, value start,
    children start, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    if length < 6 or end > len(data):
        raise PeError("the version resource is damaged")
    key_end = at + 6
    while key_end + 1 < end and data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le", "replace")
    value = key_end + 2
    value += (-(value - at)) % 4
    size = value_length * (2 if kind == 1 else 1)
    children = value + size
    children += (-(children - at)) % 4
    return length, value_length, kind, key, value, min(children, end), end


def _children(data, start, end):
    at = start
    while at + 6 <= end:
        block = _block(data, at)
        yield block
        at = block[6] + (-(block[6])) % 4


def parse_version_info(data):
    _, _, _, key, value, children, end = _block(data, 0)
    if key != "VS_VERSION_INFO":
        raise PeError("the version resource does not start with VS_VERSION_INFO")
    numbers = None
    if struct.unpack_from("<I", data, value)[0] == 0xFEEF04BD:
        ms, ls = struct.unpack_from("<II", data, value + 8)
        numbers = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for _, _, _, k, _, c, e in _children(data, children, end):
        if k != "StringFileInfo":
            continue
        for _, _, _, _, _, c2, e2 in _children(data, c, e):
            for _, vlen, _, name, v, _, _ in _children(data, c2, e2):
                text = data[v:v + 2 * vlen].decode("utf-16-le", "replace")
                strings[name] = text.split("\0", 1)[0]
    return numbers, strings
