#!/usr/bin/env python3
"""tools/make-medium: each refusal and warning of the setup.ini, payload and skin
checks with its message and exit code, and the medium, image, zip, single file and
package-manager manifest it writes. The checks run in this process (makemedium.cli);
the product's answers come from ini_probe.exe under Wine.

    check_test.py --build <build folder>   (under a Wine prefix: WINEPREFIX)
"""
import contextlib
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MAKE_MEDIUM = os.path.join(REPO, "tools", "make-medium")
sys.path.insert(0, HERE)
import bmp  # noqa: E402
import certs  # noqa: E402
import manifest_schema  # noqa: E402
sys.path.insert(0, os.path.join(REPO, "packager"))
from makemedium import cli, single_file  # noqa: E402
from makemedium.pe import PeFile  # noqa: E402

BUILD = None
WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows"
WINE64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

GOOD = ("[Customized_Setting]\r\nAPPFolderName=Acme Atlas\r\nAPPFileName=AcmeAtlas.exe\r\nAppName=Acme Atlas\r\n"
        "LaunchAPInSilentMode=1\r\nDeleteAPFolder=0\r\n\r\n[Startup]\r\nCompanyName=Acme Maps Ltd.\r\n"
        "Version=2.1.0\r\n")


def ini_with(**changes):
    """GOOD with keys replaced (value None drops the line); line numbers stay put
    for replaced keys."""
    lines = GOOD.split("\r\n")
    out = []
    for line in lines:
        k = line.partition("=")[0]
        if "=" in line and k in changes:
            if changes[k] is not None:
                out.append("%s=%s" % (k, changes[k]))
            continue
        out.append(line)
    return "\r\n".join(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(args):
    """make-medium in this process: (exit code, report and messages)."""
    out = io.StringIO()
    with contextlib.redirect_stderr(out):
        try:
            rc = cli.main(["--build", BUILD] + args, out=out)
        except SystemExit as e:  # a usage error
            rc = e.code
    return rc, out.getvalue()


def run_command(args):
    """The thin command itself, as a vendor runs it."""
    p = subprocess.run([sys.executable, MAKE_MEDIUM, "--build", BUILD] + args, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


class Work(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vendor-check-", dir=BUILD)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write_ini(self, data, name="setup.ini"):
        with open(self.path(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("ascii"))
        return self.path(name)

    def make_payload(self, names=("AcmeAtlas.exe", "mingwm10.dll", "XSrvSetup.exe"), sources=None):
        """A payload of programs nobody here wrote (Wine's own 32-bit notepad and
        version.dll) and the build's do-nothing helper; sources maps a name to another
        file."""
        os.makedirs(self.path("payload"), exist_ok=True)
        default = {"mingwm10.dll": os.path.join(WINE32, "version.dll"),
                   "XSrvSetup.exe": os.path.join(BUILD, "bin", "no_service.exe")}
        for n in names:
            src = (sources or {}).get(n)
            if src is None:
                src = default.get(n, os.path.join(WINE32, "notepad.exe"))
            if isinstance(src, bytes):
                with open(self.path("payload", n), "wb") as f:
                    f.write(src)
            else:
                shutil.copyfile(src, self.path("payload", n))
        return self.path("payload")

    def expect(self, rc, out, code, lines):
        self.assertEqual(code, rc, out)
        for line in lines:
            self.assertIn(line, out)


class CheckIni(Work):
    def test_good_file_reports_every_key_and_each_host_folder(self):
        rc, out = run(["--check", self.write_ini(GOOD)])
        self.expect(rc, out, 0, [
            "encoding ASCII",
            '  APPFolderName        = "Acme Atlas"',
            '  CompanyName          = "Acme Maps Ltd."               (line 9) publisher in Add/Remove Programs',
            "[Startup] (line 8)",
            "  LaunchAPInSilentMode = 1                              (line 5) the silent install starts the "
            "payload when done: yes",
            "  Autostart            = 1                              (absent, default) before Vista, the payload "
            "starts at every logon (the machine's Run key): yes",
            "xp32           English Windows XP, 32-bit   C:\\Program Files\\Acme Atlas",
            "w7x64          English Windows 7, 64-bit    C:\\Program Files (x86)\\Acme Atlas",
            "xp32-german    German Windows XP, 32-bit    C:\\Programme\\Acme Atlas",
            "w7x64-german   German Windows 7, 64-bit     C:\\Program Files (x86)\\Acme Atlas",
            "xp32-spanish   Spanish Windows XP, 32-bit   C:\\Archivos de programa\\Acme Atlas",
            "w7x64-spanish  Spanish Windows 7, 64-bit    C:\\Program Files\\Acme Atlas",
            "safe to ship (0 error(s), 0 warning(s))"])

    def test_problems_with_line_and_exit_code(self):
        long_folder = "F" * 240
        cases = [
            # (name, file text, exit code, expected lines)
            ("empty folder name", ini_with(APPFolderName=""), 1,
             [":2: error: APPFolderName is empty: setup.exe refuses to install (it shows \"Fail to create the install "
              "folder!\")",
              "xp32           English Windows XP, 32-bit   (none)"]),
            ("wildcard in folder", ini_with(APPFolderName="Acme*"), 1,
             [":2: error: APPFolderName \"Acme*\" holds a character no file name may hold (\\ / : * ? \" < > | or a "
              "control character): setup.exe refuses to install (it shows \"Fail to create the install folder!\")"]),
            ("trailing dot", ini_with(APPFolderName="Acme Corp."), 1,
             [":2: error: APPFolderName \"Acme Corp.\" ends with a dot or a space, which the system drops, so it would "
              "name another entry: setup.exe refuses to install"]),
            ("device file name", ini_with(APPFileName="nul.exe"), 1,
             [":3: error: APPFileName \"nul.exe\" is a device name of the system: setup.exe refuses to install"]),
            ("device name with a superscript digit", ini_with(AppName="COM\u00b9").encode("utf-8"), 1,
             [":4: error: AppName \"COM\u00b9\" is a device name of the system: setup.exe refuses to install"]),
            ("not a program", ini_with(APPFileName="AcmeAtlas.bin"), 0,
             [":3: warning: APPFileName \"AcmeAtlas.bin\" does not end in .exe"]),
            ("empty file name", ini_with(APPFileName=""), 1,
             [":3: error: APPFileName is empty: setup.exe refuses to install (it shows \"Fail to copy the application "
              "file!\")"]),
            ("slash in AppName", ini_with(AppName="Acme/Atlas"), 1,
             [":4: error: AppName \"Acme/Atlas\" holds a character no file name may hold"]),
            ("empty AppName", ini_with(AppName=""), 1,
             [":4: error: AppName is empty: setup.exe refuses to install (it shows \"Fail to create the shortcuts!\")"]),
            ("folder too long for the hosts", ini_with(APPFolderName=long_folder), 1,
             [":2: error: install folder is empty: no full folder path that fits in 259 characters: setup.exe refuses "
              "to install on w7x64, w7x64-german, xp32-spanish (it shows \"Fail to create the install folder!\")",
              ":2: error: APPFolderName \"" + long_folder + "\" makes the install folder too long: a folder the "
              "install creates or a file it places there would be longer than the system allows (247 characters for "
              "a folder, 259 for a file): setup.exe refuses to install on xp32, xp32-german, w7x64-spanish (it shows "
              "\"Fail to create the install folder!\")"]),
            ("AppName too long for the Programs-menu link", ini_with(AppName="A" * 110), 1,
             [":4: error: AppName \"" + "A" * 110 + "\" makes a link path longer than the system allows (the "
              "desktop link or the Programs-menu folder and its links): setup.exe refuses to install (it shows \"Fail "
              "to create the shortcuts!\")"]),
            ("folder name the command interpreter expands", ini_with(APPFolderName="Acme 100% Atlas"), 1,
             [":2: error: APPFolderName \"Acme 100% Atlas\" holds %, which the command interpreter expands even "
              "inside quotes (the QuietUninstallString run through \"cmd /c\", the clean-up batch): a name with % "
              "cannot be handed to it exactly: setup.exe refuses to install (it shows \"Fail to create the install "
              "folder!\")"]),
            ("payload name the command interpreter expands", ini_with(APPFileName="Acme%1.exe"), 1,
             [":3: error: APPFileName \"Acme%1.exe\" holds %, which the command interpreter expands"]),
            ("folder and payload names with & ( ) ^", ini_with(APPFolderName="R&D Tools (Beta) ^1",
                                                              APPFileName="R&D(1)^.exe"), 0, []),
            ("payload name too long beside the folder", ini_with(APPFileName="A" * 226 + ".exe"), 1,
             [":3: error: APPFileName \"" + "A" * 226 + ".exe\" makes the payload's path in the install folder longer "
              "than 259 characters: setup.exe refuses to install on xp32, w7x64, w7x64-german, xp32-spanish, w7x64-spanish "
              "(it shows \"Fail to copy the application file!\")"]),
            ("AppName of a folder of the system's Programs menu", ini_with(AppName="Startup"), 1,
             [":4: error: AppName \"Startup\" is a name the Programs menu keeps for the system (Startup, "
              "Administrative Tools, Uninstall, ...): its links would land there: setup.exe refuses to install (it "
              "shows \"Fail to create the shortcuts!\")"]),
            ("AppName with a trailing dot", ini_with(AppName="Acme Inc."), 0,
             ['  AppName              = "Acme Inc."', "safe to ship (0 error(s), 0 warning(s))"]),
            ("AppName of only dots", ini_with(AppName="..."), 1,
             [":4: error: AppName \"...\" names no folder once the system drops its trailing dots and spaces"]),
            ("value cut at 259", ini_with(CompanyName="C" * 300), 0,
             [":9: warning: CompanyName is 300 characters long: setup.exe reads only the first 259"]),
            ("flags not 0/1", ini_with(LaunchAPInSilentMode="2", DeleteAPFolder="yes"), 0,
             [":5: warning: LaunchAPInSilentMode=2 is not 0 or 1: setup.exe takes it as 1",
              ":6: warning: DeleteAPFolder=yes is not 0 or 1: setup.exe takes it as 0 (the uninstall removes the "
              "install folder when done: no)"]),
            ("no autostart", GOOD.replace("DeleteAPFolder=0", "DeleteAPFolder=0\r\nAutostart=0"), 0,
             ["  Autostart            = 0                              (line 7) before Vista, the payload starts at "
              "every logon (the machine's Run key): no", "safe to ship (0 error(s), 0 warning(s))"]),
            ("autostart not 0/1", GOOD.replace("DeleteAPFolder=0", "DeleteAPFolder=0\r\nAutostart=no"), 0,
             [":7: warning: Autostart=no is not 0 or 1: setup.exe takes it as 0"]),
            ("absent keys take the defaults", ini_with(AppName=None, Version=None), 0,
             ["warning: AppName is absent from [Customized_Setting]: setup.exe uses the default \"Corvisk\"",
              "warning: Version is absent from [Startup]: setup.exe uses the default \"1.00.00\""]),
            ("missing section", GOOD.replace("[Customized_Setting]", "[Customised_Setting]"), 1,
             ["error: section [Customized_Setting] is missing (Application/ holds no RiriDITitle.bmp): setup.exe "
              "would install the default package \"Corvisk\""]),
            ("missing Startup", GOOD.split("\r\n\r\n")[0] + "\r\n", 0,
             ["warning: section [Startup] is missing: Add/Remove Programs shows the default publisher"]),
            ("unknown, misplaced, repeated", GOOD + "AppFolder=x\r\nAppName=Other\r\n[Startup]\r\n", 0,
             [":12: warning: AppName belongs in [Customized_Setting]: setup.exe does not read it here",
              ":11: warning: unknown key AppFolder in [Startup]: setup.exe ignores it",
              ":13: warning: section [Startup] appears again (first at line 8): keep each section once"]),
            ("repeated key", GOOD.replace("DeleteAPFolder=0", "DeleteAPFolder=0\r\nappname=Second"), 0,
             [":7: warning: AppName repeated: setup.exe reads the first, at line 4",
              '  AppName              = "Acme Atlas"']),
            ("8-bit code page not told", ini_with(AppName="Acme Atlas \xfc").encode("cp1252"), 1,
             [":4: error: bytes that are neither ASCII nor UTF-8"]),
            ("UTF-8 mark before the first section", b"\xef\xbb\xbf" + GOOD.encode(), 0,
             ["encoding UTF-8 with byte-order mark", "the medium's copy: ASCII", "safe to ship (0 error(s), 0 "]),
            ("UTF-8 names outside Latin-1", ini_with(AppName="Acme \u0391\u03c4\u03bb\u03b1\u03c2").encode("utf-8"), 0,
             ["encoding UTF-8", "the medium's copy: UTF-16 LE with byte-order mark",
              '  AppName              = "Acme \u0391\u03c4\u03bb\u03b1\u03c2"']),
            ("UTF-16 without a mark", GOOD.encode("utf-16-le"), 1,
             [":1: error: the file holds NUL bytes but no byte-order mark"]),
        ]
        for name, text, code, lines in cases:
            with self.subTest(name):
                rc, out = run(["--check", self.write_ini(text if isinstance(text, bytes) else text.encode("ascii"))])
                self.expect(rc, out, code, lines)

    def test_utf16_file_reads_non_ascii_names(self):
        text = ini_with(AppName="Acme Atlas \u00fc\u4e16")
        rc, out = run(["--check", self.write_ini(b"\xff\xfe" + text.encode("utf-16-le"))])
        self.expect(rc, out, 0, ["encoding UTF-16 LE with byte-order mark", '"Acme Atlas \u00fc\u4e16"',
                                 "safe to ship (0 error(s), 0 warning(s))"])

    def test_folder_names_the_cleanup_batch_cannot_hold(self):
        # U+00D8 is in code page 850 only, U+4E16 in neither 437 nor 850.
        cases = [("\u00d8", "xp32, w7x64"), ("\u4e16", "xp32, w7x64, xp32-german, w7x64-german, xp32-spanish, "
                                                  "w7x64-spanish")]
        for char, hosts in cases:
            with self.subTest(char):
                text = ini_with(APPFolderName="Acme " + char, DeleteAPFolder="1")
                rc, out = run(["--check", self.write_ini(b"\xff\xfe" + text.encode("utf-16-le"))])
                self.expect(rc, out, 0, [":2: warning: APPFolderName holds characters the command interpreter's code "
                                         "page lacks on %s: with DeleteAPFolder=1 the uninstall leaves the install "
                                         "folder there" % hosts])

    def test_folder_with_percent_signs(self):
        # A pair would be expanded by "cmd /c" of the QuietUninstallString (another
        # package's uninstall) and by the shell on the way to the cleanup batch; a single
        # one pairs with the next "%" of the same command line.
        for folder in ("Acme %TEMP% Atlas", "Acme 100% Atlas"):
            with self.subTest(folder):
                rc, out = run(["--check", self.write_ini(ini_with(APPFolderName=folder, DeleteAPFolder="1"))])
                self.expect(rc, out, 1, [":2: error: APPFolderName \"%s\" holds %%, which the command interpreter "
                                         "expands even inside quotes" % folder])

    def test_alternate_section_and_strict(self):
        ini = self.write_ini(ini_with(DeleteAPFolder="yes"))
        rc, out = run(["--check", ini, "--alternate"])
        self.expect(rc, out, 1, ["error: section [VANTRIX_Customized_Setting] is missing (Application/RiriDITitle."
                                 "bmp is present)"])
        rc, out = run(["--check", ini, "--strict"])
        self.expect(rc, out, 1, ["NOT safe to ship (0 error(s), 1 warning(s))"])
        rc, out = run(["--check", ini])
        self.expect(rc, out, 0, ["safe to ship (0 error(s), 1 warning(s))"])

    def test_usage_and_tool_errors_exit_2(self):
        rc, out = run(["--check", self.path("none.ini")])
        self.expect(rc, out, 2, ["make-medium: no file "])
        rc, out = run(["--ini", self.write_ini(GOOD)])
        self.expect(rc, out, 2, ["missing --payload, --out"])
        # The thin command: the same report and exit codes.
        rc, out = run_command(["--check", self.write_ini(ini_with(AppName=""))])
        self.expect(rc, out, 1, [":4: error: AppName is empty", "NOT safe to ship (1 error(s), 0 warning(s))"])
        rc, out = run_command(["--help"])
        self.expect(rc, out, 0, ["mingwm10.dll   a 32-bit DLL that setup.exe copies beside your program",
                                 "XSrvSetup.exe  the service helper", "--no-service"])


class MakeMedium(Work):
    def make(self, payload, ini_text=GOOD, skin=None, extra=()):
        args = ["--payload", payload, "--ini", self.write_ini(ini_text), "--out", self.path("medium")]
        if skin:
            args += ["--skin", skin]
        return run(args + list(extra))

    def test_payload_refusals(self):
        cases = [
            ("no runtime library", ("AcmeAtlas.exe", "XSrvSetup.exe"), GOOD, 1,
             ["payload: error: mingwm10.dll is missing: setup.exe installs it with every install"]),
            ("no service helper", ("AcmeAtlas.exe", "mingwm10.dll"), GOOD, 1,
             ["payload: error: XSrvSetup.exe is missing: setup.exe installs it on Vista and later"]),
            ("no payload program", ("mingwm10.dll", "XSrvSetup.exe"), GOOD, 1,
             ["setup.ini:3: error: APPFileName \"AcmeAtlas.exe\" is not in the payload folder: setup.exe would "
              "install no application"]),
            ("title image selects the other section",
             ("AcmeAtlas.exe", "mingwm10.dll", "XSrvSetup.exe", "RiriDITitle.bmp"), GOOD, 1,
             ["error: section [VANTRIX_Customized_Setting] is missing (Application/RiriDITitle.bmp is present)"]),
        ]
        for name, files, ini, code, lines in cases:
            with self.subTest(name):
                shutil.rmtree(self.path("payload"), ignore_errors=True)
                rc, out = self.make(self.make_payload(files), ini)
                self.expect(rc, out, code, lines + ["no medium written"])
                self.assertFalse(os.path.exists(self.path("medium")))

    def test_tree_payload(self):
        """PayloadTree=1: the whole folder goes on the medium, nothing is left behind and
        only the program is required; the check names every path setup.exe would refuse."""
        tree_ini = ini_with(DeleteAPFolder="0\r\nPayloadTree=1")
        payload = self.make_payload(("AcmeAtlas.exe",))
        deep = os.path.join(payload, "data", "\u65e5\u672c\u8a9e \u30d5\u30a9\u30eb\u30c0", "caf\u00e9")
        os.makedirs(deep)
        os.makedirs(os.path.join(payload, "empty"))
        with open(os.path.join(deep, "notes \u00e9t\u00e9.txt"), "w") as f:
            f.write("x")
        with open(os.path.join(payload, "readme.txt"), "w") as f:
            f.write("x")
        rc, out = self.make(payload, tree_ini)
        self.expect(rc, out, 0, ["PayloadTree=1: the whole folder is installed"])
        self.assertNotIn("stays off the medium", out)
        self.assertNotIn("is missing", out)
        app = self.path("medium", "Application")
        self.assertTrue(os.path.isfile(os.path.join(app, "data", "\u65e5\u672c\u8a9e \u30d5\u30a9\u30eb\u30c0",
                                                    "caf\u00e9", "notes \u00e9t\u00e9.txt")))
        self.assertTrue(os.path.isdir(os.path.join(app, "empty")))

        # What the judge refuses, each with its path.
        with open(os.path.join(payload, "data", "aux.txt"), "w") as f:
            f.write("x")
        with open(os.path.join(payload, "data", "README.TXT"), "w") as f:
            f.write("x")
        with open(os.path.join(payload, "data", "readme.txt"), "w") as f:
            f.write("x")
        long_dir = os.path.join(payload, *(["a" * 60] * 3))
        long_file = os.path.join(long_dir, "f" * 50 + ".txt")
        os.makedirs(long_dir)
        with open(long_file, "w") as f:
            f.write("x")
        rc, out = run(["--check", self.write_ini(tree_ini), "--payload", payload])
        self.expect(rc, out, 1, [os.path.join(payload, "data", "aux.txt") + ": error: ",
                                 "only in letter case",
                                 long_file + ": error: is too long for the install folder"])
        # Without the key the same folder is checked as before: the tree is no concern.
        rc, out = run(["--check", self.write_ini(GOOD), "--payload", payload])
        self.assertNotIn("only in letter case", out)

    def test_trees_no_medium_can_carry(self):
        """What Wine does not show the judge: each entry is refused by --check with its
        path and exit code 1, and the build refuses the same tree before it writes
        anything (never exit code 2, never a trace)."""
        tree_ini = ini_with(DeleteAPFolder="0\r\nPayloadTree=1")

        def dangling(p):
            os.symlink(os.path.join(p, "gone.dll"), os.path.join(p, "lib", "link.dll"))
            return os.path.join(p, "lib", "link.dll"), "a link to nothing"

        def pipe(p):
            os.mkfifo(os.path.join(p, "lib", "feed"))
            return os.path.join(p, "lib", "feed"), "a named pipe, not a file"

        def not_utf8(p):
            with open(os.path.join(os.fsencode(p), b"lib", b"caf\xe9.txt"), "wb") as f:
                f.write(b"x")
            return os.path.join(p, "lib", "caf\\xe9.txt"), "not valid UTF-8"

        def backslash(p):
            with open(os.path.join(p, "lib", "a\\b.txt"), "w") as f:
                f.write("x")
            return os.path.join(p, "lib", "a\\b.txt"), "holds a backslash"

        def loop(p):
            os.symlink(p, os.path.join(p, "lib", "up"))
            return os.path.join(p, "lib", "up"), "the tree would never end"

        cases = [dangling, pipe, not_utf8, backslash, loop]
        for make_bad in cases:
            with self.subTest(make_bad.__name__):
                shutil.rmtree(self.path("payload"), ignore_errors=True)
                shutil.rmtree(self.path("medium"), ignore_errors=True)
                payload = self.make_payload(("AcmeAtlas.exe",))
                os.makedirs(os.path.join(payload, "lib"))
                with open(os.path.join(payload, "lib", "good.txt"), "w") as f:
                    f.write("x")
                where, why = make_bad(payload)
                rc, out = run(["--check", self.write_ini(tree_ini), "--payload", payload])
                self.expect(rc, out, 1, [where + ": error: ", why, "NOT safe to ship"])
                self.assertNotIn("Traceback", out)
                # The build refuses before it writes: with a single file too (once).
                extras = [[]] + ([["--single-file", self.path("one.exe")]] if make_bad is dangling else [])
                for extra in extras:
                    rc, out = self.make(payload, tree_ini, extra=extra)
                    self.expect(rc, out, 1, [where + ": error: ", why, "no medium written"])
                    self.assertNotIn("Traceback", out)
                    self.assertFalse(os.path.exists(self.path("medium")))
                    self.assertFalse(os.path.exists(self.path("one.exe")))
        # The same entries named as a component outside a tree: refused, never read.
        shutil.rmtree(self.path("payload"), ignore_errors=True)
        payload = self.make_payload(("mingwm10.dll", "XSrvSetup.exe"))
        os.mkfifo(os.path.join(payload, "AcmeAtlas.exe"))
        rc, out = self.make(payload)
        self.expect(rc, out, 1, [os.path.join(payload, "AcmeAtlas.exe") + ": error: is not a file"])

    def test_bad_components_are_refused(self):
        bin_dir = os.path.join(BUILD, "bin")
        program, library = "a 32-bit Windows program", "a 32-bit Windows DLL"
        cases = [
            # (name, the payload's file, its bytes or source, extra options, expected error)
            ("empty helper", "XSrvSetup.exe", b"", (), "XSrvSetup.exe is empty (zero bytes); setup.exe needs %s here"
             % program),
            ("text as library", "mingwm10.dll", b"just text\r\n" * 8, (),
             "mingwm10.dll is not a Windows program or library (no MZ header); setup.exe needs %s here" % library),
            ("64-bit payload", "AcmeAtlas.exe", os.path.join(WINE64, "notepad.exe"), (),
             "AcmeAtlas.exe is a 64-bit file: setup.exe installs it on 32-bit Windows too"),
            ("64-bit library", "mingwm10.dll", os.path.join(WINE64, "version.dll"), (), "mingwm10.dll is a 64-bit file"),
            ("DLL as helper", "XSrvSetup.exe", os.path.join(WINE32, "version.dll"), (),
             "XSrvSetup.exe is a DLL, not a program: it cannot be started"),
            ("program as library", "mingwm10.dll", os.path.join(WINE32, "notepad.exe"), (),
             "mingwm10.dll is a program, not a DLL"),
            ("our stand-in helper", "XSrvSetup.exe", os.path.join(bin_dir, "XSrvSetup.exe"), (),
             "XSrvSetup.exe is one of the project's own stand-ins"),
            ("our stand-in payload", "AcmeAtlas.exe", os.path.join(bin_dir, "CorviskApp.exe"), (),
             "AcmeAtlas.exe is one of the project's own stand-ins"),
            ("a helper and --no-service", "XSrvSetup.exe", None, ("--no-service",),
             "make-medium supplies XSrvSetup.exe itself (as asked): remove this one or the option"),
        ]
        for name, target, source, extra, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.path("payload"), ignore_errors=True)
                shutil.rmtree(self.path("medium"), ignore_errors=True)
                rc, out = self.make(self.make_payload(sources={target: source} if source is not None else {}),
                                    extra=extra)
                self.expect(rc, out, 1, ["payload/%s: error: %s" % (target, message), "no medium written"])
                self.assertFalse(os.path.exists(self.path("medium")))

    def test_supplied_components_of_a_package_without_service_or_library(self):
        payload = self.make_payload(("AcmeAtlas.exe",))
        rc, out = self.make(payload, extra=["--no-service", "--no-runtime-library"])
        self.expect(rc, out, 0, ["safe to ship (0 error(s), 0 warning(s))"])
        for name, built in (("XSrvSetup.exe", "no_service.exe"), ("mingwm10.dll", "empty_library.dll")):
            self.assertEqual(read(os.path.join(BUILD, "bin", built)), read(self.path("medium", "Application", name)))

    def test_medium_image_and_zip(self):
        payload = self.make_payload(("AcmeAtlas.exe", "mingwm10.dll", "XSrvSetup.exe", "title_about.bmp",
                                     "notes.txt"))
        setup = os.path.join(BUILD, "bin", "setup.exe")
        before = hashlib.sha256(read(setup)).hexdigest()
        rc, out = self.make(payload, extra=["--iso", self.path("m.iso"), "--zip", self.path("m.zip")])
        self.expect(rc, out, 0, [
            "payload/notes.txt: warning: setup.exe does not install this; it stays off the medium",
            "payload: warning: title_about.bmp is installed only together with RiriDITitle.bmp",
            "ISO 9660 image written to", "(volume ACME_ATLAS)", "safe to ship (0 error(s), 2 warning(s))"])
        want = sorted(["setup.exe", "setup.ini", "setupENU.dll", "setupCHT.dll", "setupCHS.dll", "setupJPN.dll",
                       "setupKOR.dll", "setupFRA.dll", "setupDEU.dll", "Application/AcmeAtlas.exe",
                       "Application/mingwm10.dll", "Application/XSrvSetup.exe", "Application/title_about.bmp"])
        got = sorted(os.path.relpath(os.path.join(r, f), self.path("medium"))
                     for r, _, fs in os.walk(self.path("medium")) for f in fs)
        self.assertEqual(want, got)
        # The build's program, with the vendor's names in its version resource.
        medium_setup = read(self.path("medium", "setup.exe"))
        self.assertIn("Acme Atlas Setup".encode("utf-16-le"), medium_setup)
        self.assertNotIn("Corvisk Setup".encode("utf-16-le"), medium_setup)
        self.assertEqual(GOOD.encode(), read(self.path("medium", "setup.ini")))
        with zipfile.ZipFile(self.path("m.zip")) as z:
            self.assertEqual(want, sorted(z.namelist()))
        iso = subprocess.run(["xorriso", "-indev", self.path("m.iso"), "-find", "/", "-type", "f"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        self.assertEqual(want, sorted(line.strip("'")[1:] for line in iso.split()))

        # An existing medium is replaced only when asked to.
        rc, out = self.make(payload)
        self.expect(rc, out, 2, ["exists and is not empty (use --replace to overwrite it)"])
        rc, out = self.make(payload, extra=["--replace"])
        self.assertEqual(0, rc, out)
        # --replace never deletes a folder that is not a medium, nor the payload itself.
        os.remove(self.path("medium", "setup.exe"))
        rc, out = self.make(payload, extra=["--replace"])
        self.expect(rc, out, 2, ["medium is not a medium (no setup.exe in it): not replacing it"])
        self.assertTrue(os.path.exists(self.path("medium", "setup.ini")))
        rc, out = run(["--payload", payload, "--ini", self.write_ini(GOOD), "--out", self.dir, "--replace"])
        self.expect(rc, out, 2, ["lies inside the medium folder"])
        self.assertTrue(os.path.exists(self.path("payload", "AcmeAtlas.exe")))
        self.assertEqual(before, hashlib.sha256(read(setup)).hexdigest())

    def test_single_file_alone(self):
        payload = self.make_payload()
        single = self.path("Acme Setup.exe")
        rc, out = run(["--payload", payload, "--ini", self.write_ini(GOOD), "--single-file", single])
        self.expect(rc, out, 0, ["single file written to %s" % single, "safe to ship"])
        self.assertEqual(["Acme Setup.exe", "payload", "setup.ini"], sorted(os.listdir(self.dir)),
                         "only the single file is written")
        data = read(single)
        end, cert_at, cert_size = single_file.pe_layout(data)
        self.assertEqual((0, 0), (cert_at, cert_size))
        self.assertEqual(single_file.MAGIC, data[end:end + 8], "the package follows the sections")
        # An existing file is replaced only when asked to.
        rc, out = run(["--payload", payload, "--ini", self.write_ini(GOOD), "--single-file", single])
        self.expect(rc, out, 2, ["exists (use --replace to overwrite it)"])
        rc, out = run(["--payload", payload, "--ini", self.write_ini(GOOD), "--single-file", self.dir, "--replace"])
        self.expect(rc, out, 2, ["is not a file: not replacing it with the single file"])

    def verify(self, path, pem):
        p = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", pem], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def test_signed_medium_and_single_file(self):
        payload = self.make_payload()
        pfx, password = certs.make(self.path("certs"), "good")
        single = self.path("Acme Setup.exe")
        rc, out = self.make(payload, extra=["--single-file", single, "--sign-pfx", pfx,
                                            "--sign-password-file", password])
        self.expect(rc, out, 0, ["(%d bytes, signed)" % os.path.getsize(single)])
        pem = self.path("certs", "good.pem")
        signed = [self.path("medium", n) for n in ["setup.exe"] + ["setup%s.dll" % l for l in
                                                                   ("ENU", "CHT", "CHS", "JPN", "KOR", "FRA", "DEU")]]
        for path in signed + [single]:
            with self.subTest(os.path.basename(path)):
                rc, out = self.verify(path, pem)
                self.assertEqual(0, rc, out)
                data = bytearray(read(path))
                data[len(data) // 2] ^= 0x01
                changed = self.path("changed.exe")
                with open(changed, "wb") as f:
                    f.write(bytes(data))
                rc, out = self.verify(changed, pem)
                self.assertNotEqual(0, rc, "a changed byte still verifies:\n" + out)
        # The certificate table comes after the whole package, which it signs too.
        data = read(single)
        end, cert_at, cert_size = single_file.pe_layout(data)
        package, = struct.unpack_from("<Q", data, end + 16)
        self.assertGreaterEqual(cert_at, end + package)
        self.assertEqual(len(data), cert_at + cert_size)
        # The payload is the vendor's and stays unsigned.
        self.assertEqual(read(self.path("payload", "AcmeAtlas.exe")),
                         read(self.path("medium", "Application", "AcmeAtlas.exe")))

    def test_refused_certificates_write_nothing(self):
        payload = self.make_payload()
        folder = self.path("certs")
        good_pfx, good_password = certs.make(folder, "good")
        wrong = os.path.join(folder, "wrong.pass")
        with open(wrong, "w") as f:
            f.write("not the password\n")
        expired_pfx, expired_password = certs.make(folder, "expired", expired=True)
        web_pfx, web_password = certs.make(folder, "web", usage="serverAuth")
        cases = [
            ("wrong password", good_pfx, wrong,
             "the certificate cannot be opened with the password in %s: wrong password" % wrong),
            ("expired", expired_pfx, expired_password,
             "the certificate (CN = expired test signer, O = Test) expired on Jan  1 00:00:00 2021 GMT"),
            ("not for code signing", web_pfx, web_password,
             "the certificate (CN = web test signer, O = Test) is not for code signing (its extended key "
             "usage: TLS Web Server Authentication)"),
            ("no password file", good_pfx, os.path.join(folder, "none.pass"), "no such password file"),
        ]
        for name, pfx, password, message in cases:
            with self.subTest(name):
                single = self.path("Acme Setup.exe")
                rc, out = self.make(payload, extra=["--single-file", single, "--sign-pfx", pfx,
                                                    "--sign-password-file", password])
                self.expect(rc, out, 1, ["error: " + message, "no medium written"])
                self.assertFalse(os.path.exists(self.path("medium")))
                self.assertFalse(os.path.exists(single))
                self.assertEqual([], [n for n in os.listdir(self.dir) if n.startswith(".make-medium")])
        rc, out = self.make(payload, extra=["--sign-pfx", good_pfx])
        self.expect(rc, out, 2, ["--sign-pfx and --sign-password-file go together"])

    def test_skin_checks(self):
        payload = self.make_payload()
        key = (255, 0, 255)

        def keyed(corners):
            def px(x, y):
                at = {"top-left": (0, 0), "top-right": (583, 0), "bottom-left": (0, 410), "bottom-right": (583, 410)}
                return key if any((x, y) == at[c] for c in corners) else (20, 60, 140)
            return px
        all_corners = ["top-left", "top-right", "bottom-left", "bottom-right"]
        plain = lambda x, y: (200, 200, 200)  # noqa: E731
        cases = [
            # (name, files {name: (w, h, depth, pixel) or raw bytes}, exit code, expected lines)
            ("some images at their size", {"background.bmp": (584, 411, 24, keyed(all_corners)),
                                           "close-normal.bmp": (20, 17, 32, plain), "check-on.bmp": (21, 24, 24, plain)},
             0, ["skin: warning: button-normal.bmp is not in the skin folder: the wizard keeps the project's own",
                 "skin: warning: setup.ico is not in the skin folder: the program keeps the project's own icon",
                 "skin: warning: no colours.txt: the wizard keeps its colour launch-strip = #475DAD",
                 "skin: warning: no colours.txt: the wizard keeps its colour progress-bar = system",
                 "safe to ship (0 error(s), 18 warning(s))"]),
            ("wrong size", {"background.bmp": (600, 400, 24, plain)}, 1,
             ["background.bmp: error: 600x400 pixels; the wizard's layout needs 584x411, the size of the project's "
              "own background.bmp"]),
            ("wrong depth", {"close-normal.bmp": (20, 17, 24, plain)}, 1,
             ["close-normal.bmp: error: 24 bits per pixel; the wizard needs 32 here, as the project's own "
              "close-normal.bmp"]),
            ("colours with faults", {"colours.txt": b"title = #112233\r\ntitel = #000000\r\nlaunch-strip = blue\r\n"
                                                    b"title = #445566\r\n"}, 1,
             ["colours.txt:2: error: names no colour of the wizard (the wizard ignores the line)",
              "colours.txt:3: error: gives no colour: write it as #RRGGBB",
              "colours.txt:4: error: names a colour again: the first line that names it counts"]),
            ("some colours", {"colours.txt": b"; Acme's blue\r\nlaunch-strip = #0A2B4C\r\n"}, 0,
             ["colours.txt: warning: title is not named: the wizard keeps title = #550000",
              "colours.txt: warning: progress-background is not named: the wizard keeps progress-background = system"]),
            ("no key colour", {"background.bmp": (584, 411, 24, plain)}, 0,
             ["background.bmp: warning: no corner carries the key colour 0xFF00FF (red 255, green 0, blue 255): "
              "the window will be rectangular"]),
            ("one corner square", {"background.bmp": (584, 411, 24, keyed(all_corners[1:]))}, 0,
             ["background.bmp: warning: the top-left corner does not carry the key colour 0xFF00FF: the window "
              "will be square there"]),
            ("unknown file", {"logo.bmp": (10, 10, 24, plain)}, 1,
             ["logo.bmp: error: not a file of the skin; the skin folder may hold background.bmp,"]),
            ("not an icon", {"setup.ico": b"\0\0\1\0"}, 1, ["setup.ico: error: not an .ico file"]),
            ("not a bitmap", {"button-hover.bmp": b"GIF89a"}, 1, ["button-hover.bmp: error: not a .bmp file"]),
        ]
        for name, files, code, lines in cases:
            with self.subTest(name):
                skin = self.path("skin")
                shutil.rmtree(skin, ignore_errors=True)
                shutil.rmtree(self.path("medium"), ignore_errors=True)
                os.mkdir(skin)
                for fname, spec in files.items():
                    if isinstance(spec, bytes):
                        with open(os.path.join(skin, fname), "wb") as f:
                            f.write(spec)
                    else:
                        bmp.write_bmp(os.path.join(skin, fname), *spec)
                rc, out = self.make(payload, skin=skin)
                self.expect(rc, out, code, lines)
                self.assertEqual(code == 0, os.path.exists(self.path("medium", "setup.exe")))
                colours = files.get("colours.txt")
                if code == 0:
                    # The vendor's setup.exe carries the colour file as written, or none.
                    from makemedium import product
                    got = PeFile.read(self.path("medium", "setup.exe")).resource(
                        10, product.resource_ids()["IDR_SKIN_COLOURS"])
                    self.assertEqual(colours, got)

    def test_single_file_manifest_and_package_manager_entry(self):
        import yaml
        payload = self.make_payload()
        ini = ini_with(AppName="Acme \u0391\u03c4\u03bb\u03b1\u03c2", CompanyName="Acme \u5730\u56f3 Ltd.")
        single = self.path("Acme Setup.exe")
        manifests = self.path("manifests")
        args = ["--payload", payload, "--ini", self.write_ini(ini.encode("utf-8")), "--single-file", single,
                "--winget-manifest", manifests, "--package-id", "AcmeMaps.AcmeAtlas",
                "--installer-url", "https://downloads.example.com/acme/AcmeSetup.exe"]
        rc, out = run(args)
        self.expect(rc, out, 0, ["package-manager manifest written to %s" % manifests])

        # The manifest, read back from the single file with the one PE reader.
        import xml.etree.ElementTree as ET
        pe = PeFile.read(single)
        root = ET.fromstring(pe.manifest())
        self.assertEqual(["requireAdministrator"], [e.get("level") for e in root.iter(
            "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")])
        self.assertEqual(5, len(list(root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS"))))
        self.assertNotIn("Common-Controls", pe.manifest())
        # Its version resource names the vendor exactly (UTF-8 in, the names out).
        numbers, strings = pe.version_info()
        self.assertEqual("Acme \u0391\u03c4\u03bb\u03b1\u03c2", strings["ProductName"])
        self.assertEqual("Acme \u5730\u56f3 Ltd.", strings["CompanyName"])
        self.assertEqual((2, 1, 0, 0), numbers)

        # Every field of the three files against the medium, and each file against its schema.
        docs = {}
        for name in os.listdir(manifests):
            with open(os.path.join(manifests, name), encoding="utf-8") as f:
                docs[name] = yaml.safe_load(f)
        self.assertEqual(["AcmeMaps.AcmeAtlas.installer.yaml", "AcmeMaps.AcmeAtlas.locale.en-US.yaml",
                          "AcmeMaps.AcmeAtlas.yaml"], sorted(docs))
        schemas = {"AcmeMaps.AcmeAtlas.yaml": "version", "AcmeMaps.AcmeAtlas.installer.yaml": "installer",
                   "AcmeMaps.AcmeAtlas.locale.en-US.yaml": "defaultLocale"}
        for name, kind in schemas.items():
            with self.subTest(name):
                self.assertEqual([], manifest_schema.errors(kind, docs[name]))
                self.assertEqual(("AcmeMaps.AcmeAtlas", "2.1.0", "1.6.0"), (
                    docs[name]["PackageIdentifier"], docs[name]["PackageVersion"], docs[name]["ManifestVersion"]))
        version = docs["AcmeMaps.AcmeAtlas.yaml"]
        self.assertEqual(("en-US", "version"), (version["DefaultLocale"], version["ManifestType"]))
        installer = docs["AcmeMaps.AcmeAtlas.installer.yaml"]
        self.assertEqual(hashlib.sha256(read(single)).hexdigest().upper(), installer["Installers"][0]["InstallerSha256"])
        self.assertEqual("https://downloads.example.com/acme/AcmeSetup.exe", installer["Installers"][0]["InstallerUrl"])
        self.assertEqual("x86", installer["Installers"][0]["Architecture"])
        self.assertEqual(("exe", "machine", "elevatesSelf", "installer"), (
            installer["InstallerType"], installer["Scope"], installer["ElevationRequirement"],
            installer["ManifestType"]))
        self.assertEqual({"Silent": "/quiet", "SilentWithProgress": "/quiet", 'Log': '/log="<LOGPATH>"',
                          "InstallLocation": '/DIR="<INSTALLPATH>"'}, installer["InstallerSwitches"])
        self.assertEqual([(1602, "cancelledByUser"), (1603, "contactSupport"), (1618, "installInProgress"),
                          (1620, "contactSupport"), (1638, "downgrade")],
                         [(c["InstallerReturnCode"], c["ReturnResponse"]) for c in installer["ExpectedReturnCodes"]])
        self.assertEqual("Acme Atlas", installer["ProductCode"])
        self.assertEqual([{"DisplayName": "Acme \u0391\u03c4\u03bb\u03b1\u03c2", "Publisher": "Acme \u5730\u56f3 Ltd.",
                           "DisplayVersion": "2.1.0", "ProductCode": "Acme Atlas"}], installer["AppsAndFeaturesEntries"])
        locale = docs["AcmeMaps.AcmeAtlas.locale.en-US.yaml"]
        self.assertEqual(("en-US", "Acme \u5730\u56f3 Ltd.", "Acme \u0391\u03c4\u03bb\u03b1\u03c2", "defaultLocale"), (
            locale["PackageLocale"], locale["Publisher"], locale["PackageName"], locale["ManifestType"]))

        # Refused inputs write nothing; existing files are replaced only when asked to.
        rc, out = run(args[:-4] + ["--package-id", "Acme", "--installer-url", "ftp://x/y.exe", "--replace"])
        self.expect(rc, out, 1, ["--package-id 'Acme' is not Publisher.Package",
                                 "--installer-url 'ftp://x/y.exe' is not an http:// or https:// address",
                                 "no medium written"])
        rc, out = run(args + ["--replace"])
        self.assertEqual(0, rc, out)
        rc, out = run(args[:4] + ["--out", self.path("m2"), "--winget-manifest", manifests, "--package-id", "A.B",
                                  "--installer-url", "https://x/y.exe"])
        self.expect(rc, out, 2, ["--winget-manifest describes the single file: it needs --single-file"])


if __name__ == "__main__":
    if "--build" in sys.argv:
        i = sys.argv.index("--build")
        BUILD = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    if not BUILD:
        sys.exit("usage: check_test.py --build <build folder> [unittest args]")
    unittest.main(verbosity=2)
