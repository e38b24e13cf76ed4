"""The skin folder: the wizard's images (named, sized and deep as the project's own
artwork in build/res/art), the icon and the colour file, each checked; a warning for
every image and colour the wizard keeps from the project's own skin."""
import os
import struct
import tempfile

from . import probe, product

COLOUR_FILE = "colours.txt"


def read_bmp(path):
    """(width, height, depth, compression, pixel reader) of a .bmp file, or a reason."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 54 or data[:2] != b"BM":
        return "not a .bmp file"
    offset = struct.unpack_from("<I", data, 10)[0]
    hsize = struct.unpack_from("<I", data, 14)[0]
    if hsize < 40:
        return "an old OS/2 bitmap header; save it as a Windows bitmap"
    w, h, _, depth, comp = struct.unpack_from("<iiHHI", data, 18)
    top_down = h < 0
    h = abs(h)
    if comp not in (0, 3) or (comp == 3 and depth != 32):
        return "compressed; save it uncompressed"
    stride = ((w * depth + 31) // 32) * 4
    if depth in (24, 32) and offset + stride * h > len(data):
        return "shorter than its pixels"

    def pixel(x, y):
        row = y if top_down else h - 1 - y
        at = offset + row * stride + x * (depth // 8)
        b, g, r = data[at], data[at + 1], data[at + 2]
        return (r, g, b)
    return (w, h, depth, comp, pixel)


def check_ico(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 6:
        return "not an .ico file"
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0 or len(data) < 6 + 16 * count:
        return "not an .ico file"
    for i in range(count):
        size, off = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        if size == 0 or off + size > len(data):
            return "an .ico file whose image %d lies outside the file" % (i + 1)
    return None


def _corners(where, w, h, pixel, key, rep):
    """The wizard leaves the background's pixels of the key colour out of its window:
    a corner without it stays square."""
    corners = [("top-left", 0, 0), ("top-right", w - 1, 0), ("bottom-left", 0, h - 1), ("bottom-right", w - 1, h - 1)]
    square = [c for c, x, y in corners if pixel(x, y) != key]
    hexa = "0x%02X%02X%02X" % key
    if len(square) == 4:
        rep.warning(where, None, "no corner carries the key colour %s (red %d, green %d, blue %d): the window "
                    "will be rectangular" % ((hexa,) + key))
    elif square:
        rep.warning(where, None, "the %s corner%s not carry the key colour %s: the window will be square there"
                    % (" and ".join(square), "s do" if len(square) > 1 else " does", hexa))


def check_skin(skin, build, probe_exe, rep):
    """Checks the skin folder; returns the rebrand arguments [(resource id, path)]."""
    images = product.skin_images(build)
    icon_name, icon_id = product.icon_file()
    by_name = {n.lower(): n for n in images}
    colours_id = product.resource_ids()["IDR_SKIN_COLOURS"]
    replacements = []
    names = sorted(os.listdir(skin))
    present = set(n.lower() for n in names)
    for name in names:
        path = where = os.path.join(skin, name)
        lower = name.lower()
        if lower == icon_name.lower():
            why = check_ico(path)
            if why:
                rep.error(where, None, why)
            else:
                replacements.append((icon_id, path))
            continue
        if lower == COLOUR_FILE:
            if check_colours(path, probe_exe, rep):
                replacements.append((colours_id, path))
            continue
        if lower not in by_name:
            rep.error(where, None, "not a file of the skin; the skin folder may hold %s, %s and %s"
                      % (", ".join(images), icon_name, COLOUR_FILE))
            continue
        _, rid, w, h, depth = images[by_name[lower]]
        info = read_bmp(path)
        if isinstance(info, str):
            rep.error(where, None, info)
            continue
        bw, bh, bdepth, _, pixel = info
        if (bw, bh) != (w, h):
            rep.error(where, None, "%dx%d pixels; the wizard's layout needs %dx%d, the size of the project's own %s"
                      % (bw, bh, w, h, by_name[lower]))
            continue
        if bdepth != depth:
            rep.error(where, None, "%d bits per pixel; the wizard needs %d here, as the project's own %s"
                      % (bdepth, depth, by_name[lower]))
            continue
        if rid == product.resource_ids()["IDB_BACKGROUND"]:
            _corners(where, w, h, pixel, product.key_colour(build), rep)
        replacements.append((rid, path))
    for name in images:
        if name.lower() not in present:
            rep.warning(skin, None, "%s is not in the skin folder: the wizard keeps the project's own" % name)
    if icon_name.lower() not in present:
        rep.warning(skin, None, "%s is not in the skin folder: the program keeps the project's own icon" % icon_name)
    if COLOUR_FILE not in present:
        with tempfile.TemporaryDirectory(prefix="make-medium-") as d:
            empty = os.path.join(d, COLOUR_FILE)
            open(empty, "wb").close()
            answer = probe.ask(probe_exe, colour_file=empty)
        for name, value, _ in answer.colours:
            rep.warning(skin, None, "no %s: the wizard keeps its colour %s = %s" % (COLOUR_FILE, name, value))
    return replacements


def check_colours(path, probe_exe, rep):
    """The colour file as the wizard reads it: every line that gives no colour is an
    error, every colour it does not name a warning (the wizard keeps that one)."""
    answer = probe.ask(probe_exe, colour_file=path)
    for line, reason in answer.colour_faults:
        rep.error(path, line or None, "%s (the wizard ignores the line)" % reason)
    for name, value, from_file in answer.colours:
        if not from_file:
            rep.warning(path, None, "%s is not named: the wizard keeps %s = %s" % (name, name, value))
    return not answer.colour_faults
