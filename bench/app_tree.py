#!/usr/bin/env python3
"""A generated application tree shaped like a real one, for the large-package section
of tools/bench: about 5,000 files and 300 MB, deterministic from a seed.

  app_tree.py DIR [--seed N] [--scale F]

What it holds, and why (the parts a packer and an installer meet in a real tree):
- Programs and DLLs (about half the bytes): copies of the 32-bit PE files found on this
  machine (Wine's own and the cross compiler's run-time DLLs), their debugging
  sections stripped as a vendor ships them; many of them twice or more (a plug-in's copy
  of a library, a tool folder's), and variants of some (another time stamp, a few
  patched bytes of data: a rebuild of the same source). x86 code is what a branch
  filter and a solid archiver meet in the real tree.
- Language files: 25 languages in five scripts (Latin, Cyrillic, Greek, Arabic and
  Hebrew, Chinese and Japanese), each with the same 80 message catalogues and help
  pages: the same keys and markup, each language's own words.
- Fonts: the TrueType files of this machine.
- Icons and images: a thousand small compressed images (no gain for any packer).
- A few large files: a map database (structured records), a video (random bytes), a
  sample database (pages of records).
- Names in five scripts, folders up to six deep.

The tree is written once and kept: a second call with the same seed and scale only
checks that it is there (a stamp file holds the seed and the figures).
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

STAMP = ".app-tree.json"
PE_SOURCES = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/i686-w64-mingw32/lib",
              "/usr/lib/gcc/i686-w64-mingw32/12-posix"]
FONT_ROOT = "/usr/share/fonts"
STRIP = "i686-w64-mingw32-strip"

LANGUAGES = [
    # (folder, script)
    ("en-US", "latin"), ("de-DE", "latin"), ("fr-FR", "latin"), ("es-ES", "latin"), ("it-IT", "latin"),
    ("pt-BR", "latin"), ("nl-NL", "latin"), ("pl-PL", "latin"), ("cs-CZ", "latin"), ("sv-SE", "latin"),
    ("tr-TR", "latin"), ("fi-FI", "latin"), ("ru-RU", "cyrillic"), ("uk-UA", "cyrillic"),
    ("bg-BG", "cyrillic"), ("sr-RS", "cyrillic"), ("el-GR", "greek"), ("ar-SA", "arabic"),
    ("he-IL", "hebrew"), ("fa-IR", "arabic"), ("zh-CN", "han"), ("zh-TW", "han"), ("ja-JP", "japanese"),
    ("ko-KR", "hangul"), ("th-TH", "thai"),
]
SCRIPTS = {
    "latin": [chr(c) for c in range(0x61, 0x7B)] + list("éèàüöäñçøå"),
    "cyrillic": [chr(c) for c in range(0x430, 0x450)],
    "greek": [chr(c) for c in range(0x3B1, 0x3CA)],
    "arabic": [chr(c) for c in range(0x627, 0x64B)],
    "hebrew": [chr(c) for c in range(0x5D0, 0x5EB)],
    "han": [chr(c) for c in range(0x4E00, 0x4E00 + 600)],
    "japanese": [chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x4E00, 0x4E00 + 300)],
    "hangul": [chr(c) for c in range(0xAC00, 0xAC00 + 400)],
    "thai": [chr(c) for c in range(0xE01, 0xE2F)],
}
# Folder names a vendor's tree holds in its own languages.
NAMED_FOLDERS = ["Français", "Русский", "Ελληνικά", "العربية", "日本語", "中文（简体）", "한국어", "Deutsch"]


def words(rng, script, count):
    alphabet = SCRIPTS[script]
    out = []
    for _ in range(count):
        n = rng.randint(1, 3) if script in ("han", "japanese", "hangul") else rng.randint(2, 9)
        out.append("".join(rng.choice(alphabet) for _ in range(n)))
    return out


def lexicon(seed, script, size=1500):
    return words(random.Random("%s-%s" % (seed, script)), script, size)


def phrase(rng, lex, n):
    sep = "" if lex and len(lex[0]) <= 3 and ord(lex[0][0]) > 0x2E80 else " "
    return sep.join(rng.choice(lex) for _ in range(n))


class Writer:
    def __init__(self, root):
        self.root = root
        self.files = 0
        self.bytes = 0

    def put(self, rel, data):
        path = os.path.join(self.root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.files += 1
        self.bytes += len(data)

    def copy(self, rel, src):
        path = os.path.join(self.root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(src, path)
        self.files += 1
        self.bytes += os.path.getsize(path)


def pe_files(cache, rng, budget):
    """Stripped copies of this machine's 32-bit PE files, up to budget bytes (after
    stripping), each at most 6 MB: a list of (name, cached path)."""
    found = []
    for folder in PE_SOURCES:
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith((".dll", ".exe")) and os.path.isfile(os.path.join(folder, name)):
                found.append((name, os.path.join(folder, name)))
    rng.shuffle(found)
    os.makedirs(cache, exist_ok=True)
    out, total = [], 0
    for name, src in found:
        if total >= budget:
            break
        dst = os.path.join(cache, name)
        if not os.path.exists(dst):
            tmp = dst + ".tmp"
            if subprocess.run([STRIP, "--strip-debug", "-o", tmp, src], stderr=subprocess.DEVNULL).returncode:
                continue
            os.replace(tmp, dst)
        size = os.path.getsize(dst)
        if size > 6 << 20 or size < 2048:
            continue
        out.append((name, dst))
        total += size
    return out


def variant(data, rng):
    """A rebuild of the same source: another time stamp and a few bytes of data changed."""
    b = bytearray(data)
    pe = struct.unpack_from("<I", b, 0x3C)[0]
    if pe + 12 <= len(b) and b[pe:pe + 4] == b"PE\0\0":
        struct.pack_into("<I", b, pe + 8, rng.getrandbits(32))
    for _ in range(rng.randint(4, 40)):
        at = rng.randrange(len(b) // 2, len(b))
        b[at] = rng.getrandbits(8)
    return bytes(b)


def catalogue(rng, keys, lex, fmt):
    lines = []
    if fmt == "po":
        lines.append('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n')
        for k, n in keys:
            lines.append('#: src/%s.c:%d\nmsgid "%s"\nmsgstr "%s"\n' % (k.split("_")[0], n, k, phrase(rng, lex, n % 7 + 2)))
    elif fmt == "xml":
        lines.append('<?xml version="1.0" encoding="utf-8"?>\n<resources>')
        for k, n in keys:
            lines.append('  <string name="%s">%s</string>' % (k, phrase(rng, lex, n % 9 + 1)))
        lines.append("</resources>")
    elif fmt == "ini":
        lines.append("[Strings]")
        for k, n in keys:
            lines.append("%s=%s" % (k, phrase(rng, lex, n % 5 + 1)))
    else:  # html help page
        lines.append("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title>"
                     "<link rel=\"stylesheet\" href=\"../help.css\"></head><body>" % phrase(rng, lex, 3))
        for k, n in keys:
            lines.append('<h2 id="%s">%s</h2>\n<p>%s</p>' % (k, phrase(rng, lex, 4), phrase(rng, lex, n % 40 + 20)))
        lines.append("</body></html>")
    return ("\n".join(lines) + "\n").encode("utf-8")


def small_image(rng):
    w, h = rng.choice([(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 96)])
    pixels = bytearray()
    base = [rng.getrandbits(8) for _ in range(4)]
    for y in range(h):
        pixels.append(0)
        for x in range(w):
            for c in range(4):
                pixels.append((base[c] + x * (c + 1) + y * (3 - c) + rng.getrandbits(5)) & 0xFF)
    body = zlib.compress(bytes(pixels), 9)
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0) \
        + b"\0\0\0\0" + struct.pack(">I", len(body)) + b"IDAT" + body + b"\0\0\0\0IEND\xaeB`\x82"


def records(rng, count, width):
    labels = [bytes(rng.choice(b"ABCDEFGHIJ") for _ in range(width)) for _ in range(300)]
    out = []
    x, y = 0.0, 0.0
    for i in range(count):
        x += rng.uniform(-0.01, 0.01)
        y += rng.uniform(-0.01, 0.01)
        out.append(struct.pack("<Iddh", i, x, y, rng.randint(0, 400)) + rng.choice(labels))
    return b"".join(out)


def generate(root, seed=1, scale=1.0):
    stamp_path = os.path.join(root, STAMP)
    want = {"seed": seed, "scale": scale, "version": 2}
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            got = json.load(f)
        if {k: got.get(k) for k in want} == want:
            return got
    if os.path.exists(root):
        shutil.rmtree(root)
    rng = random.Random(seed)
    w = Writer(os.path.join(root, "tree"))
    cache = os.path.join(os.path.dirname(os.path.abspath(root)), "pe-cache")

    # Programs and DLLs.
    pes = pe_files(cache, rng, int(110e6 * scale))
    exe = max(pes, key=lambda p: os.path.getsize(p[1]))
    w.copy("AcmeStudio.exe", exe[1])
    bin_dlls = pes[: len(pes) * 3 // 5]
    for name, path in bin_dlls:
        w.copy("bin/" + name, path)
    plugins = pes[len(pes) * 3 // 5:]
    for i in range(0, len(plugins), 3):
        folder = "plugins/%s" % os.path.splitext(plugins[i][0])[0]
        for name, path in plugins[i:i + 3]:
            w.copy("%s/%s" % (folder, name), path)
        # A plug-in's own copy of a library of bin\ (as vendors ship them), some rebuilt.
        for name, path in rng.sample(bin_dlls, 2):
            with open(path, "rb") as f:
                data = f.read()
            w.put("%s/%s" % (folder, name), variant(data, rng) if rng.random() < 0.5 else data)
    for tool in ("tools/convert", "tools/repair", "tools/%s" % NAMED_FOLDERS[5]):
        for name, path in rng.sample(pes, 6):
            w.copy("%s/%s" % (tool, name), path)

    # Language files: the same catalogues in every language.
    keys_of = {}
    for c in range(80):
        krng = random.Random("%s-keys-%d" % (seed, c))
        module = krng.choice(["main", "editor", "print", "export", "prefs", "net", "help", "wizard"])
        keys_of[c] = [("%s_%s_%d" % (module, "".join(krng.choice("abcdefghij") for _ in range(6)), i),
                       krng.randint(1, 400)) for i in range(int(krng.randint(20, 160) * scale) + 1)]
    for lang, script in LANGUAGES:
        lex = lexicon(seed, script)
        lrng = random.Random("%s-%s" % (seed, lang))
        for c in range(80):
            fmt = ["po", "xml", "ini", "html"][c % 4]
            sub = "help" if fmt == "html" else "messages"
            w.put("locale/%s/%s/%s_%02d.%s" % (lang, sub, "catalog" if fmt != "html" else "topic", c, fmt),
                  catalogue(lrng, keys_of[c], lex, fmt))
    w.put("locale/help.css", b"body{font-family:sans-serif;margin:1em}\nh2{color:#235}\np{line-height:1.4}\n" * 20)
    for i, folder in enumerate(NAMED_FOLDERS):
        script = ["latin", "cyrillic", "greek", "arabic", "japanese", "han", "hangul", "latin"][i]
        lrng = random.Random("%s-named-%d" % (seed, i))
        lex = lexicon(seed, script)
        for j in range(12):
            w.put("docs/%s/%s %d.txt" % (folder, phrase(lrng, lex, 2), j),
                  (phrase(lrng, lex, 400) + "\n").encode("utf-8"))

    # Fonts.
    fonts = []
    for folder, _, names in sorted(os.walk(FONT_ROOT)):
        for n in sorted(names):
            if n.lower().endswith((".ttf", ".otf", ".ttc")):
                fonts.append(os.path.join(folder, n))
    for path in fonts[: int(len(fonts) * scale) or 1]:
        w.copy("fonts/" + os.path.basename(path), path)

    # Icons and images.
    for i in range(int(1500 * scale)):
        theme = ["light", "dark", "contrast"][i % 3]
        w.put("resources/icons/%s/%s_%04d.png" % (theme, rng.choice(["tool", "file", "edit", "view", "nav"]), i),
              small_image(rng))

    # Configuration and scripts, many small similar files.
    for i in range(int(850 * scale)):
        body = json.dumps({"id": i, "name": "preset %d" % i, "values": [rng.randint(0, 99) for _ in range(20)],
                           "enabled": bool(i % 3)}, indent=2)
        w.put("presets/%s/preset_%04d.json" % (["draw", "paint", "print", "export"][i % 4], i), body.encode())

    # A few large files.
    brng = random.Random("%s-big" % seed)
    w.put("data/maps/world.dat", records(brng, int(1_200_000 * scale), 12))
    w.put("data/media/intro.mp4", brng.randbytes(int(12e6 * scale)))
    pages = bytearray()
    for p in range(int(2600 * scale)):
        page = bytearray(records(brng, 60, 30))
        page += bytes(8192 - len(page) % 8192) if len(page) % 8192 else b""
        pages += page[:8192]
    w.put("data/sample.db", bytes(pages))

    got = dict(want, files=w.files, bytes=w.bytes,
               digest=hashlib.sha256(("%d %d" % (w.files, w.bytes)).encode()).hexdigest())
    with open(stamp_path, "w") as f:
        json.dump(got, f)
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scale", type=float, default=1.0)
    args = ap.parse_args()
    got = generate(args.dir, args.seed, args.scale)
    print("%s: %d files, %.1f MB" % (os.path.join(args.dir, "tree"), got["files"], got["bytes"] / 1e6))


if __name__ == "__main__":
    sys.exit(main())
