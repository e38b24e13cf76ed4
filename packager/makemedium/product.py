"""What the product's sources and build say, read where they say it: the resource ids of
res/resource.h, the skin's images as res/setup.rc names them, and their sizes and depths
as the build's own artwork has them."""
import os
import re
import struct

from .wine import REPO

RESOURCE_H = os.path.join(REPO, "res", "resource.h")
SETUP_RC = os.path.join(REPO, "res", "setup.rc")


def resource_ids(path=RESOURCE_H):
    """{name: number} of every #define of res/resource.h."""
    ids = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*#define\s+(\w+)\s+(\d+)\b", line)
            if m:
                ids[m.group(1)] = int(m.group(2))
    return ids


def skin_files(rc=SETUP_RC, header=RESOURCE_H):
    """[(file name, resource name, id, kind)] of setup.exe's images and icon, in the
    script's order: kind "bitmap" or "icon"."""
    ids = resource_ids(header)
    out = []
    with open(rc, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*(ID[BI]_\w+)\s+(BITMAP|ICON)\s+\"([^\"]+)\"", line)
            if m and m.group(1) in ids:
                out.append((m.group(3), m.group(1), ids[m.group(1)], m.group(2).lower()))
    return out


def bmp_header(path):
    """(width, height, depth) of a .bmp file, or None when it is not one."""
    with open(path, "rb") as f:
        data = f.read(54)
    if len(data) < 30 or data[:2] != b"BM":
        return None
    w, h, _, depth = struct.unpack_from("<iiHH", data, 18)
    return w, abs(h), depth


def skin_images(build):
    """{file name: (resource name, id, width, height, depth)} of the wizard's bitmaps,
    the sizes and depths those of the project's own artwork in build/res/art."""
    art = os.path.join(build, "res", "art")
    out = {}
    for name, rname, rid, kind in skin_files():
        if kind != "bitmap":
            continue
        size = bmp_header(os.path.join(art, name))
        if size is None:
            raise OSError("the build's artwork %s is missing" % os.path.join(art, name))
        out[name] = (rname, rid) + size
    return out


def icon_file():
    """(file name, id) of the program's icon."""
    for name, _, rid, kind in skin_files():
        if kind == "icon":
            return name, rid
    raise OSError("res/setup.rc names no icon")


def key_colour(build):
    """(r, g, b) of the colour the wizard leaves out of its window: the project's own
    background carries it in its top-left corner."""
    path = os.path.join(build, "res", "art", "background.bmp")
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    w, h, _, depth = struct.unpack_from("<iiHH", data, 18)
    stride = ((w * depth + 31) // 32) * 4
    row = 0 if h < 0 else abs(h) - 1
    at = offset + row * stride
    return (data[at + 2], data[at + 1], data[at])
