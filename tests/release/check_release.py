#!/usr/bin/env python3
"""Checks the binaries of the assembled media as they ship.

Every program and DLL of build/medium and build/medium-alt, and the single-file
program that every single file starts with (bin/setup_stub.exe), imports system DLLs
only; setup.exe binds at load time none of the DLLs that a run mode can do without
(comctl32, shell32, ole32: they are bound on first use), and the single-file program
binds none of them at all. In a release build every one of them also carries no
debugging sections and no symbol table.

usage: check_release.py --build <build folder> --type <Release|Debug>
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "packager"))
from makemedium.pe import PeError, PeFile  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
               "comctl32.dll", "msvcrt.dll"}
# What setup.exe may bind when it starts: what every run mode uses.
SETUP_LOAD_TIME = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll"}
# What the single-file program binds: it unpacks, checks and starts, and shows at most
# a message box.
STUB_LOAD_TIME = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}

# setup.exe and the single-file program are built without the C++ run time's heavy
# parts: what its exception machinery, its strings and its type information leave in
# a program that links them (the terminate handler's texts, the personality routine's
# type names), none of which may be there; unwinding tables only of the C run time's
# start-up objects (about 3 KiB; the exception machinery brought 26 KiB).
RUN_TIME_MARKS = [b"terminate called", b"__gxx_personality", b"St9exception", b"basic_string",
                  b"St13bad_exception", b"__cxa_"]
MAX_UNWIND_BYTES = 4 << 10
# The code and data of setup.exe outside its images (the file less its .rsrc section,
# as tools/bench reports it). The product's own code is about 216 KiB now (the tree
# transaction's line grammar, recovery and undo brought some 30 KiB); what the run time's
# exception machinery brought back was 26 KiB at once, and the marks above catch it by
# name. The bound leaves room for the features of one round and no more: a jump past it
# is looked at (the failure lists the sections; a link map shows which object grew) before it moves.
MAX_SETUP_CODE_BYTES = 256 << 10


def run_time_faults(name, pe, data, is_setup):
    faults = []
    marks = [m.decode() for m in RUN_TIME_MARKS if m in data]
    if marks:
        faults.append("%s links the C++ run time's exception machinery or strings (%s)" % (name, ", ".join(marks)))
    unwind = sum(s.raw_size for s in pe.sections if s.name.startswith(".eh_fram"))
    if unwind > MAX_UNWIND_BYTES:
        faults.append("%s carries %d bytes of unwinding tables (at most %d)" % (name, unwind, MAX_UNWIND_BYTES))
    if is_setup:
        rsrc = sum(s.raw_size for s in pe.sections if s.name == ".rsrc")
        if len(data) - rsrc > MAX_SETUP_CODE_BYTES:
            faults.append("%s has %d bytes of code and data outside its images (at most %d): %s"
                          % (name, len(data) - rsrc, MAX_SETUP_CODE_BYTES,
                             ", ".join("%s %d" % (s.name, s.raw_size) for s in pe.sections)))
    return faults


def shipped(build):
    for medium in ("medium", "medium-alt"):
        root = os.path.join(build, medium)
        for folder, _, files in os.walk(root):
            for f in sorted(files):
                if f.lower().endswith((".exe", ".dll")):
                    yield os.path.join(folder, f)
    yield os.path.join(build, "bin", "setup_stub.exe")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--type", required=True)
    args = ap.parse_args()
    failures = []
    checked = 0
    for path in shipped(args.build):
        name = os.path.relpath(path, args.build)
        try:
            pe = PeFile.read(path)
            dlls = pe.imports()
        except (OSError, PeError) as e:
            failures.append("%s: cannot be read as a PE file (%s)" % (name, e))
            continue
        checked += 1
        base = os.path.basename(path).lower()
        if base in ("setup.exe", "setup_stub.exe") and args.type == "Release":
            with open(path, "rb") as f:
                failures += run_time_faults(name, pe, f.read(), base == "setup.exe")
        foreign = sorted(set(dlls) - SYSTEM_DLLS)
        if foreign:
            failures.append("%s imports DLLs that are not system DLLs: %s" % (name, ", ".join(foreign)))
        if os.path.basename(path).lower() == "setup.exe":
            early = sorted(set(dlls) - SETUP_LOAD_TIME)
            if early:
                failures.append("%s binds at start-up what a run mode can do without: %s" % (name, ", ".join(early)))
        if os.path.basename(path).lower() == "setup_stub.exe":
            more = sorted(set(dlls) - STUB_LOAD_TIME)
            if more:
                failures.append("%s binds DLLs it has no use for: %s" % (name, ", ".join(more)))
        if args.type == "Release":
            debug = [s.name for s in pe.sections if s.name.startswith(".debug")]
            if debug:
                failures.append("%s carries debugging sections: %s" % (name, ", ".join(debug)))
            if pe.symbol_table or pe.symbol_count:
                failures.append("%s carries a symbol table (%d symbols)" % (name, pe.symbol_count))
    if checked == 0:
        failures.append("no binaries found below %s/medium" % args.build)
    for f in failures:
        print("FAIL " + f)
    print("%d binaries checked (%s build), %d problems" % (checked, args.type, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
