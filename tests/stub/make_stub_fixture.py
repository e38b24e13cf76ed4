#!/usr/bin/env python3
"""Builds the single files that StubTest.cpp runs, in <build>/stub-fixture/, from the
build's setup_stub.exe and a small medium whose setup.exe is echo_setup.exe:

  echo.exe         the medium as tools/make-medium packs it
  cut.exe          echo.exe cut short inside its package
  flipped.exe      echo.exe with one byte of its package changed
  climbing.exe     a package with correct digests whose list names ..\\climbed.txt
  bare.exe         setup_stub.exe alone, with no package

and, with tools/make-medium, a vendor's package whose AppName (and so the product name
of its programs' version resource) is outside Latin-1:

  vendor-medium\   the vendor's medium (setup.exe carries the vendor's name)
  vendor.exe       the same medium as one file
  vendor-flipped.exe  vendor.exe with one byte of its package changed

    make_stub_fixture.py --build <build folder>   (under a Wine prefix: WINEPREFIX)
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows"
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "packager"))
from makemedium import single_file  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[sys.argv.index("--build") + 1])
    bin_dir = os.path.join(build, "bin")
    out = os.path.join(build, "stub-fixture")
    shutil.rmtree(out, ignore_errors=True)
    medium = os.path.join(out, "medium")
    os.makedirs(os.path.join(medium, "Application"))
    shutil.copyfile(os.path.join(bin_dir, "echo_setup.exe"), os.path.join(medium, "setup.exe"))
    with open(os.path.join(medium, "setup.ini"), "wb") as f:
        f.write(b"[Customized_Setting]\r\nAppName=Echo\r\n")
    with open(os.path.join(medium, "Application", "data.bin"), "wb") as f:
        f.write(bytes(range(256)) * 64)
    stub = os.path.join(bin_dir, "setup_stub.exe")

    echo = os.path.join(out, "echo.exe")
    single_file.write_single_file(stub, medium, echo)
    with open(echo, "rb") as f:
        data = f.read()
    start, _, _ = single_file.pe_layout(data)
    with open(os.path.join(out, "cut.exe"), "wb") as f:
        f.write(data[:start + (len(data) - start) // 2])
    flipped = bytearray(data)
    flipped[start + (len(data) - start) * 2 // 3] ^= 0x01
    with open(os.path.join(out, "flipped.exe"), "wb") as f:
        f.write(bytes(flipped))

    with open(stub, "rb") as f:
        program = f.read()
    with open(os.path.join(medium, "setup.exe"), "rb") as f:
        setup = f.read()
    outside = os.path.join(out, "climbed.txt")
    with open(outside, "wb") as f:
        f.write(b"outside")
    climbing = [single_file.Entry("setup.exe", os.path.join(medium, "setup.exe"), False, len(setup), True),
                single_file.Entry("..\\climbed.txt", outside, False, 7, True)]
    # The writer refuses such a list; the reader must too, whatever wrote it.
    checked = single_file.check_entries
    single_file.check_entries = lambda entries: None
    try:
        with open(os.path.join(out, "climbing.exe"), "wb") as f:
            f.write(program)
            single_file.write_package(f, climbing)
    finally:
        single_file.check_entries = checked
    shutil.copyfile(stub, os.path.join(out, "bare.exe"))
    return vendor(build, bin_dir, out)


# Kept in step with VendorNamesTest.cpp.
VENDOR_INI = ("[Customized_Setting]\r\nAPPFolderName=Severny Atlas\r\nAPPFileName=SevernyAtlas.exe\r\n"
              "AppName=\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u0410\u0442\u043b\u0430\u0441 Viewer\r\n"
              "LaunchAPInSilentMode=0\r\nDeleteAPFolder=1\r\n\r\n"
              "[Startup]\r\nCompanyName=Severny Cartography\r\nVersion=2.0.1\r\n")


def vendor(build, bin_dir, out):
    work = os.path.join(out, "vendor-work")
    payload = os.path.join(work, "payload")
    os.makedirs(payload)
    # A program nobody here wrote (Wine's own 32-bit notepad); the helper and the library
    # are the do-nothing ones make-medium supplies, since a vendor's medium never carries
    # the project's stand-ins.
    shutil.copyfile(os.path.join(WINE32, "notepad.exe"), os.path.join(payload, "SevernyAtlas.exe"))
    ini = os.path.join(work, "setup.ini")
    with open(ini, "wb") as f:
        f.write(b"\xff\xfe" + VENDOR_INI.encode("utf-16-le"))
    single = os.path.join(out, "vendor.exe")
    rc = subprocess.call([sys.executable, os.path.join(REPO, "tools", "make-medium"), "--build", build,
                          "--payload", payload, "--ini", ini, "--out", os.path.join(out, "vendor-medium"),
                          "--single-file", single, "--no-service", "--no-runtime-library"],
                         stdin=subprocess.DEVNULL)
    if rc != 0:
        return rc
    with open(single, "rb") as f:
        data = bytearray(f.read())
    start, _, _ = single_file.pe_layout(bytes(data))
    data[start + (len(data) - start) // 2] ^= 0x01
    with open(os.path.join(out, "vendor-flipped.exe"), "wb") as f:
        f.write(bytes(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
