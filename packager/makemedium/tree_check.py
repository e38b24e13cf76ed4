"""What the build machine sees of a payload folder and the product's judge under Wine
cannot: the entries that no copy or package can carry as they are.

The judge (ini_probe.exe) sees the tree through Wine, which shows a name that is not
valid UTF-8 or that holds a backslash under another name, lists a named pipe or a link
to nothing as a file, and follows a link to a folder above it without end. Each such
entry is found here, before anything is copied or packed, with its path, so that the
check and the build refuse the same trees and the build never stops half-way on one.

walk(payload) is the one walk: it yields the folders and files that the medium would
carry and reports every fault to a callback; the single file's packer packs the medium
that make-medium copies from what it yields.
"""
import os
import stat

# The package's own limits on a name (engine/package/PackageFormat.h): the path below the
# medium's root, with "Application\" before it, in UTF-16 characters.
PAYLOAD_FOLDER = "Application"
MAX_PACKAGE_PATH_CHARS = 259


def shown(path):
    """A path for the report: bytes that are not UTF-8 as \\xNN escapes."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _kind(mode):
    if stat.S_ISFIFO(mode):
        return "a named pipe"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "neither a file nor a folder"


def _name_fault(name):
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return "the name is not valid UTF-8: Windows cannot hold it as it is (rename it)"
    if "\\" in name:
        return "the name holds a backslash, which Windows takes for a folder separator (rename it)"
    if any(ord(c) < 32 for c in name):
        return "the name holds a control character, which Windows cannot hold"
    return None


def _package_fault(rel):
    chars = len((PAYLOAD_FOLDER + "\\" + rel).encode("utf-16-le", "surrogatepass")) // 2
    if chars > MAX_PACKAGE_PATH_CHARS:
        return "the path is too long for the single file's package (%d characters below the medium, at most %d)" \
               % (chars, MAX_PACKAGE_PATH_CHARS)
    return None


def walk(payload, fault):
    """(relative path with "\\" separators, absolute path, is_folder) of every entry of
    the payload folder that a medium can carry, folders before what they hold, names
    sorted; fault(path, reason) for every entry that it cannot carry. A link is taken
    for what it points to, as the copy does; a folder reached again through a link is
    a fault (the tree would never end)."""
    seen = {}
    try:
        top = os.stat(payload)
        seen[(top.st_dev, top.st_ino)] = payload
    except OSError as e:
        fault(payload, "cannot be read (%s)" % (e.strerror or e))
        return
    out = []

    def visit(folder, rel):
        try:
            names = sorted(os.listdir(folder))
        except OSError as e:
            fault(folder, "the folder cannot be read (%s)" % (e.strerror or e))
            return
        for name in names:
            path = os.path.join(folder, name)
            child = rel + "\\" + name if rel else name
            bad = _name_fault(name)
            if bad:
                fault(path, bad)
                continue
            try:
                st = os.lstat(path)
            except OSError as e:
                fault(path, "cannot be read (%s)" % (e.strerror or e))
                continue
            if stat.S_ISLNK(st.st_mode):
                try:
                    st = os.stat(path)
                except OSError:
                    fault(path, "a link to nothing (%s does not exist)" % shown(os.readlink(path)))
                    continue
            if stat.S_ISDIR(st.st_mode):
                key = (st.st_dev, st.st_ino)
                if key in seen:
                    fault(path, "a link to a folder that is already in the payload (%s): the tree would never "
                                "end" % shown(seen[key]))
                    continue
                too_long = _package_fault(child)
                if too_long:
                    fault(path, too_long)
                    continue
                seen[key] = path
                out.append((child, path, True))
                visit(path, child)
                del seen[key]
            elif stat.S_ISREG(st.st_mode):
                too_long = _package_fault(child)
                if too_long:
                    fault(path, too_long)
                    continue
                if not os.access(path, os.R_OK):
                    fault(path, "cannot be read (permission denied)")
                    continue
                out.append((child, path, False))
            else:
                fault(path, "%s, not a file: no medium can carry it" % _kind(st.st_mode))

    visit(payload, "")
    return out


def check(payload, rep):
    """Reports every entry of the payload folder that no medium can carry, as an error
    with its path. Returns (the entries walk yields, the paths reported)."""
    reported = set()

    def fault(path, reason):
        if path not in reported:
            reported.add(path)
            rep.error(shown(path), None, reason)

    return walk(payload, fault) or [], reported
