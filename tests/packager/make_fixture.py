#!/usr/bin/env python3
"""Builds the vendor media that VendorTest.cpp installs, with tools/make-medium:

  <build>/vendor-medium      a payload nobody here wrote (Wine's own 32-bit notepad under
                             the vendor's file name) with the helper and library make-medium
                             supplies (--no-service, --no-runtime-library), a setup.ini in
                             UTF-16 with the vendor's names, and a whole skin: the project's
                             images but for a background with a green block at
                             (40..149, 200..319), orange push buttons, an icon and colours
  <build>/vendor-single.exe  the same medium as one signed file (a throwaway self-signed
                             certificate, <build>/vendor-fixture/cert.pem)
  <build>/vendor-utf8-medium a setup.ini saved as UTF-8 without a byte-order mark whose
                             names lie outside Latin-1 (Greek, Cyrillic, Japanese)

    make_fixture.py --build <build folder>   (under a Wine prefix: WINEPREFIX)
"""
import os
import shutil
import subprocess
import sys

WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows"

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import bmp  # noqa: E402

# Kept in step with VendorTest.cpp.
INI = ("[Customized_Setting]\r\nAPPFolderName=Northwind Atlas\r\nAPPFileName=NorthwindAtlas.exe\r\n"
       "AppName=Northwind Atlas Viewer\r\nLaunchAPInSilentMode=0\r\nDeleteAPFolder=1\r\n\r\n"
       "[Startup]\r\nCompanyName=Northwind Cartography\r\nVersion=4.2.1\r\n")
BLOCK = (40, 200, 150, 320)      # left, top, right, bottom (exclusive) in the window
BLOCK_COLOUR = (18, 154, 52)
BUTTON_COLOUR = (230, 120, 20)
ICON_COLOUR = (200, 30, 160)
STRIP_COLOUR = "#B4288C"
COLOURS = ("; Northwind's colours\r\ntitle = #0A3D62\r\nheadline = #FFF5D7\r\ndescription = #F0F0F0\r\n"
           "button-text = #1E1E1E\r\ndisabled-text = #787878\r\nlaunch-strip = " + STRIP_COLOUR + "\r\n"
           "launch-text = #FFFFFF\r\nprogress-bar = #E67814\r\nprogress-background = #123456\r\n"
           "plain-title-bar = #DCE6F0\r\nplain-face = #2D4B73\r\n")
# Kept in step with VendorTest.cpp.
UTF8_INI = ("[Customized_Setting]\r\nAPPFolderName=Nordwind \u0391\u03c4\u03bb\u03b1\u03c2\r\n"
            "APPFileName=\u0391\u03c4\u03bb\u03b1\u03c2.exe\r\nAppName=Nordwind \u0391\u03c4\u03bb\u03b1\u03c2 "
            "\u5730\u56f3\r\nLaunchAPInSilentMode=0\r\nDeleteAPFolder=0\r\n\r\n[Startup]\r\n"
            "CompanyName=Nordwind \u041a\u0430\u0440\u0442\u043e\u0433\u0440\u0430\u0444\u0438\u044f\r\n"
            "Version=4.2.1\r\n")


def main():
    build = os.path.abspath(sys.argv[sys.argv.index("--build") + 1])
    work = os.path.join(build, "vendor-fixture")
    shutil.rmtree(work, ignore_errors=True)
    payload, skin = os.path.join(work, "payload"), os.path.join(work, "skin")
    os.makedirs(payload)
    os.makedirs(skin)
    shutil.copyfile(os.path.join(WINE32, "notepad.exe"), os.path.join(payload, "NorthwindAtlas.exe"))
    ini = os.path.join(work, "setup.ini")
    with open(ini, "wb") as f:
        f.write(b"\xff\xfe" + INI.encode("utf-16-le"))

    # The project's background (its corners keep their key colour) with the block.
    w, h, ours = bmp.read_bmp24(os.path.join(build, "res", "art", "background.bmp"))
    left, top, right, bottom = BLOCK

    def background(x, y):
        return BLOCK_COLOUR if left <= x < right and top <= y < bottom else ours(x, y)
    # Written with a gap before its pixels: the medium's setup.exe must still show it.
    bmp.write_bmp(os.path.join(skin, "background.bmp"), w, h, 24, background, gap=16)
    bmp.write_bmp(os.path.join(skin, "button-normal.bmp"), 111, 22, 24, lambda x, y: BUTTON_COLOUR)
    bmp.write_ico(os.path.join(skin, "setup.ico"), 32, ICON_COLOUR)
    art = os.path.join(build, "res", "art")
    for name in os.listdir(art):
        if name.endswith(".bmp") and not os.path.exists(os.path.join(skin, name)):
            shutil.copyfile(os.path.join(art, name), os.path.join(skin, name))
    with open(os.path.join(skin, "colours.txt"), "w", newline="") as f:
        f.write(COLOURS)

    pfx, password = certs.make(work, "vendor")
    out = os.path.join(build, "vendor-medium")
    rc = subprocess.call([sys.executable, os.path.join(REPO, "tools", "make-medium"), "--build", build,
                          "--payload", payload, "--ini", ini, "--skin", skin, "--out", out, "--replace",
                          "--single-file", os.path.join(build, "vendor-single.exe"), "--sign-pfx", pfx,
                          "--sign-password-file", password, "--strict", "--no-service", "--no-runtime-library"],
                         stdin=subprocess.DEVNULL)
    if rc != 0:
        return rc

    utf8 = os.path.join(work, "utf8")
    os.makedirs(os.path.join(utf8, "payload"))
    shutil.copyfile(os.path.join(WINE32, "notepad.exe"),
                    os.path.join(utf8, "payload", "\u0391\u03c4\u03bb\u03b1\u03c2.exe"))
    with open(os.path.join(utf8, "setup.ini"), "wb") as f:
        f.write(UTF8_INI.encode("utf-8"))
    return subprocess.call([sys.executable, os.path.join(REPO, "tools", "make-medium"), "--build", build,
                            "--payload", os.path.join(utf8, "payload"), "--ini", os.path.join(utf8, "setup.ini"),
                            "--out", os.path.join(build, "vendor-utf8-medium"), "--replace", "--no-service",
                            "--no-runtime-library", "--strict"], stdin=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
