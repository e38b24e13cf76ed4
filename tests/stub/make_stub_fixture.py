#!/usr/bin/env python3
"""Builds the single files that StubTest.cpp runs, in <build>/stub-fixture/, from the
build's setup_stub.exe and a small medium whose setup.exe is echo_setup.exe:

  echo.exe         the medium as tools/make-medium packs it
  cut.exe          echo.exe cut short inside its package
  flipped.exe      echo.exe with one byte of its package changed
  climbing.exe     a package with a correct digest whose list names ..\\climbed.txt
  bare.exe         setup_stub.exe alone, with no package

    make_stub_fixture.py --build <build folder>
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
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
    climbing = single_file.file_list([("setup.exe", setup), ("..\\climbed.txt", b"outside")])
    with open(os.path.join(out, "climbing.exe"), "wb") as f:
        f.write(program + single_file.package(climbing))
    shutil.copyfile(stub, os.path.join(out, "bare.exe"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
