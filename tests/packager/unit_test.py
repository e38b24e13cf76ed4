#!/usr/bin/env python3
"""make-medium's checks called directly, without Wine or a subprocess: the encodings of
setup.ini, the payload's components, the PE reader on the build's programs and on
programs nobody here wrote, and the package-manager manifest against its schema.

    unit_test.py --build <build folder>
"""
import io
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import manifest_schema  # noqa: E402
sys.path.insert(0, os.path.join(REPO, "packager"))
from makemedium import components, encoding, product, winget  # noqa: E402
from makemedium.progress import Progress  # noqa: E402
from makemedium.pe import PeError, PeFile, RT_MANIFEST  # noqa: E402
from makemedium.report import Report  # noqa: E402

BUILD = None
# 32-bit and 64-bit Windows programs and libraries that nobody here wrote: Wine's own.
WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows"
WINE64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build_file(name):
    return read(os.path.join(BUILD, "bin", name))


class Encodings(unittest.TestCase):
    """Each encoding a vendor saves setup.ini in: read, or refused with its line; and the
    medium's bytes that setup.exe reads exactly."""

    TEXT = "[Customized_Setting]\r\nAppName=Acme \u00c4tlas \u0391\u03c4\u03bb\u03b1\u03c2 \u5730\u56f3\r\n"

    def read(self, data, declared=None):
        rep = Report(io.StringIO())
        text, described = encoding.read_ini(data, "setup.ini", rep, declared)
        rep.flush()
        return text, described, rep

    def test_readable_encodings_give_the_text_and_exact_medium_bytes(self):
        t = self.TEXT
        rows = [
            ("UTF-8 without mark", t.encode("utf-8"), None, "UTF-8"),
            ("UTF-8 with mark", b"\xef\xbb\xbf" + t.encode("utf-8"), None, "UTF-8 with byte-order mark"),
            ("UTF-16 LE with mark", b"\xff\xfe" + t.encode("utf-16-le"), None, "UTF-16 LE with byte-order mark"),
            ("UTF-16 BE with mark", b"\xfe\xff" + t.encode("utf-16-be"), None, "UTF-16 BE with byte-order mark"),
            ("UTF-16 LE declared, no mark", t.encode("utf-16-le"), "utf-16-le", "utf-16-le (as --ini-encoding says)"),
        ]
        for name, data, declared, described in rows:
            with self.subTest(name):
                text, got, rep = self.read(data, declared)
                self.assertEqual(0, rep.errors, rep.out.getvalue())
                self.assertEqual(t, text)
                self.assertEqual(described, got)
                medium, _ = encoding.medium_bytes(text, data)
                self.assertEqual(b"\xff\xfe" + t.encode("utf-16-le"), medium,
                                 "names outside ASCII go to the medium in UTF-16 LE with its mark")
        # An ANSI file read in the code page it is declared in; outside ASCII it, too,
        # reaches the medium in UTF-16, since the host's code page is not known.
        latin = "[Customized_Setting]\r\nAppName=Acme \u00c4tlas\r\n"
        text, got, rep = self.read(latin.encode("cp1252"), "cp1252")
        self.assertEqual((latin, 0), (text, rep.errors))
        self.assertEqual(b"\xff\xfe" + latin.encode("utf-16-le"), encoding.medium_bytes(text, latin.encode("cp1252"))[0])

    def test_ascii_stays_as_written_and_a_utf8_mark_goes(self):
        ascii_text = "[Customized_Setting]\r\nAppName=Acme\r\n"
        data = ascii_text.encode("ascii")
        self.assertEqual((data, "ASCII, as written"), encoding.medium_bytes(ascii_text, data))
        marked = b"\xef\xbb\xbf" + data
        # Windows reads a UTF-8 mark as part of line 1 and would miss the section.
        self.assertEqual(data, encoding.medium_bytes(ascii_text, marked)[0])

    def test_ambiguous_or_wrong_encodings_are_errors_with_their_line(self):
        t = self.TEXT
        rows = [
            ("8-bit code page, not told", "[Customized_Setting]\r\nAppName=Acme \u00c4tlas\r\n".encode("cp1252"),
             None, "setup.ini:2: error: bytes that are neither ASCII nor UTF-8"),
            ("UTF-16 without a mark", t.encode("utf-16-le"), None,
             "setup.ini:1: error: the file holds NUL bytes but no byte-order mark"),
            ("broken UTF-8 after a UTF-8 mark", b"\xef\xbb\xbf[Customized_Setting]\r\nAppName=\xc3(\r\n", None,
             "setup.ini:2: error: bytes that are not UTF-8"),
            ("UTF-16 cut to an odd length", (b"\xff\xfe" + t.encode("utf-16-le"))[:-1], None,
             "error: UTF-16 LE with a byte-order mark, but an odd number of bytes"),
            ("lone surrogate in UTF-16", b"\xff\xfe" + "[Customized_Setting]\r\nAppName=".encode("utf-16-le") +
             b"\x00\xd8A\x00", None, "setup.ini:2: error: bytes that are not UTF-16 LE"),
            ("mark and declared encoding disagree", b"\xef\xbb\xbf" + t.encode("utf-8"), "cp1252",
             "setup.ini:1: error: the file starts with the byte-order mark of UTF-8, but --ini-encoding says cp1252"),
            ("bytes the declared code page lacks", b"[Customized_Setting]\r\nAppName=\x81\r\n", "cp1252",
             "setup.ini:2: error: bytes that are not cp1252"),
            ("a second mark", b"\xef\xbb\xbf\xef\xbb\xbf" + t.encode("utf-8"), None,
             "setup.ini:1: error: a byte-order mark inside the text"),
            ("a NUL character", b"\xff\xfe" + "[Customized_Setting]\r\nApp\0Name=x\r\n".encode("utf-16-le"), None,
             "setup.ini:2: error: a NUL character"),
            ("unknown encoding", t.encode("utf-8"), "klingon", "error: --ini-encoding klingon is not an encoding"),
        ]
        for name, data, declared, message in rows:
            with self.subTest(name):
                text, _, rep = self.read(data, declared)
                self.assertIsNone(text)
                self.assertIn(message, rep.out.getvalue())

    def test_declared_code_page_that_reads_as_utf8_too_warns(self):
        data = "[Startup]\r\nCompanyName=\u00c4cme\r\n".encode("utf-8")
        text, _, rep = self.read(data, "cp1252")
        self.assertEqual("[Startup]\r\nCompanyName=\u00c3\u201ecme\r\n", text)
        self.assertIn("warning: the file reads as UTF-8 too", rep.out.getvalue())


class Components(unittest.TestCase):
    """Each bad component refused with its reason; real programs of the right kind pass."""

    def test_table_of_components(self):
        mz_only = bytearray(build_file("setup.exe")[:512])
        mz_only[0x3C:0x40] = b"\x00\x01\x00\x00"
        rows = [
            ("zero bytes", b"", "program", "is empty (zero bytes)"),
            ("a text file", b"REM not a program\r\n" * 10, "program", "is not a Windows program or library (no MZ"),
            ("an MZ file without PE header", bytes(mz_only), "library", "without a PE header"),
            ("cut short", build_file("setup.exe")[:20000], "program", "cut short"),
            ("64-bit program", read(os.path.join(WINE64, "notepad.exe")), "program", "is a 64-bit file"),
            ("64-bit library", read(os.path.join(WINE64, "version.dll")), "library", "is a 64-bit file"),
            ("DLL in place of a program", read(os.path.join(WINE32, "version.dll")), "program", "is a DLL, not a program"),
            ("program in place of a DLL", read(os.path.join(WINE32, "notepad.exe")), "library",
             "is a program, not a DLL"),
            ("the project's stand-in payload", build_file("CorviskApp.exe"), "program",
             "is one of the project's own stand-ins (Stand-in payload"),
            ("the project's stand-in helper", build_file("XSrvSetup.exe"), "program",
             "is one of the project's own stand-ins (Stand-in service helper"),
            ("a 32-bit program", read(os.path.join(WINE32, "notepad.exe")), "program", None),
            ("a 32-bit library", read(os.path.join(WINE32, "version.dll")), "library", None),
            ("the helper of a package without a service", build_file("no_service.exe"), "program", None),
            ("the empty library", build_file("empty_library.dll"), "library", None),
        ]
        for name, data, kind, fault in rows:
            with self.subTest(name):
                got = components.component_fault(data, kind)
                if fault is None:
                    self.assertIsNone(got)
                else:
                    self.assertIsNotNone(got)
                    self.assertIn(fault, got)


class PeReader(unittest.TestCase):
    def test_single_file_program_carries_its_manifest_and_setup_exe_none(self):
        stub = PeFile(build_file("setup_stub.exe"))
        text = stub.manifest()
        self.assertIsNotNone(text)
        import xml.etree.ElementTree as ET
        root = ET.fromstring(text)
        levels = [e.get("level") for e in root.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
        self.assertEqual(["requireAdministrator"], levels)
        ids = [e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")]
        self.assertEqual(["{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                          "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"], ids, "Vista, 7, 8, 8.1, 10")
        self.assertNotIn("Common-Controls", text)
        self.assertIsNone(PeFile(build_file("setup.exe")).resource(RT_MANIFEST, 1))
        # A program nobody here wrote: Wine's notepad asks for the common controls 6.
        self.assertIn("Common-Controls", PeFile.read(os.path.join(WINE32, "notepad.exe")).manifest())

    def test_version_imports_and_kind(self):
        setup = PeFile(build_file("setup.exe"))
        numbers, strings = setup.version_info()
        self.assertEqual((1, 0, 0, 0), numbers)
        self.assertEqual("Corvisk Setup", strings["ProductName"])
        self.assertEqual(["advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"],
                         sorted(setup.imports()))
        self.assertFalse(setup.is_dll)
        self.assertTrue(PeFile(build_file("setupENU.dll")).is_dll)
        with self.assertRaises(PeError):
            PeFile(b"MZ" + b"\0" * 100)


class Product(unittest.TestCase):
    def test_skin_files_and_ids_come_from_the_resource_script(self):
        ids = product.resource_ids()
        files = {name: (rname, rid, kind) for name, rname, rid, kind in product.skin_files()}
        self.assertEqual(("IDB_BACKGROUND", ids["IDB_BACKGROUND"], "bitmap"), files["background.bmp"])
        self.assertEqual(("IDI_SETUP", ids["IDI_SETUP"], "icon"), files["setup.ico"])
        images = product.skin_images(BUILD)
        self.assertEqual(9, len(images))
        self.assertEqual(("IDB_BACKGROUND", ids["IDB_BACKGROUND"], 584, 411, 24), images["background.bmp"])
        self.assertEqual(32, images["close-normal.bmp"][4])


class WingetManifest(unittest.TestCase):
    NAMES = {"AppName": "Northwind \u0391\u03c4\u03bb\u03b1\u03c2", "CompanyName": "Northwind Cartography",
             "Version": "4.2.1", "APPFolderName": "Northwind Atlas"}

    def schema_errors(self, kind, document):
        return manifest_schema.errors(kind, document)

    def test_three_files_pass_the_schema_and_carry_each_field(self):
        import yaml
        sha = "ab" * 32
        files = winget.manifests("Northwind.Atlas", "https://example.com/a.exe", sha, self.NAMES)
        self.assertEqual(["Northwind.Atlas.installer.yaml", "Northwind.Atlas.locale.en-US.yaml", "Northwind.Atlas.yaml"],
                         sorted(files))
        docs = {k: yaml.safe_load(v) for k, v in files.items()}
        for name, kind in [("Northwind.Atlas.yaml", "version"), ("Northwind.Atlas.installer.yaml", "installer"),
                           ("Northwind.Atlas.locale.en-US.yaml", "defaultLocale")]:
            with self.subTest(name):
                self.assertEqual([], self.schema_errors(kind, docs[name]))
        inst = docs["Northwind.Atlas.installer.yaml"]
        self.assertEqual({"Silent": "/quiet", "SilentWithProgress": "/quiet", 'Log': '/log="<LOGPATH>"',
                          "InstallLocation": '/DIR="<INSTALLPATH>"'}, inst["InstallerSwitches"])
        self.assertEqual([{"InstallerReturnCode": 1602, "ReturnResponse": "cancelledByUser"},
                          {"InstallerReturnCode": 1603, "ReturnResponse": "contactSupport"},
                          {"InstallerReturnCode": 1618, "ReturnResponse": "installInProgress"},
                          {"InstallerReturnCode": 1620, "ReturnResponse": "contactSupport"},
                          {"InstallerReturnCode": 1638, "ReturnResponse": "downgrade"}],
                         inst["ExpectedReturnCodes"])
        self.assertEqual([{"DisplayName": self.NAMES["AppName"], "Publisher": "Northwind Cartography",
                           "DisplayVersion": "4.2.1", "ProductCode": "Northwind Atlas"}],
                         inst["AppsAndFeaturesEntries"])
        self.assertEqual([{"Architecture": "x86", "InstallerUrl": "https://example.com/a.exe",
                           "InstallerSha256": sha.upper()}], inst["Installers"])
        self.assertEqual(("exe", "machine", "elevatesSelf"),
                         (inst["InstallerType"], inst["Scope"], inst["ElevationRequirement"]))

    def test_switches_and_settings_are_told_to_the_administrator(self):
        import yaml
        files = winget.manifests("Northwind.Atlas", "https://example.com/a.exe", "ab" * 32, self.NAMES,
                                 settings=[("LicenceServer", "lic.example.com"), ("Language", "")])
        installer = files["Northwind.Atlas.installer.yaml"]
        notes = yaml.safe_load(files["Northwind.Atlas.locale.en-US.yaml"])["InstallationNotes"]
        self.assertEqual([], self.schema_errors("defaultLocale", yaml.safe_load(files["Northwind.Atlas.locale.en-US.yaml"])))
        for told in ("/NODESKTOP", "/NOAUTOSTART", 'LicenceServer=value: the setting LicenceServer (default '
                     '"lic.example.com")', "Language=value", "1638 downgrade", "1620 contactSupport"):
            with self.subTest(told):
                self.assertIn(told, notes)
                self.assertIn("# ", installer.split(told)[0].splitlines()[-1] + "# ")
                self.assertIn(told, installer)

    def test_inputs_the_format_refuses(self):
        rows = [
            ("one-part id", "Northwind", "https://x/a.exe", {}, "--package-id 'Northwind' is not Publisher.Package"),
            ("blank in id", "North wind.Atlas", "https://x/a.exe", {}, "is not Publisher.Package"),
            ("not a web address", "Northwind.Atlas", "ftp://x/a.exe", {}, "is not an http:// or https:// address"),
            ("version with a colon", "Northwind.Atlas", "https://x/a.exe", {"Version": "4:2"},
             "Version \"4:2\" of setup.ini cannot be the package's version"),
            ("one-letter publisher", "Northwind.Atlas", "https://x/a.exe", {"CompanyName": "N"},
             "CompanyName \"N\" of setup.ini cannot be the package's Publisher"),
        ]
        for name, pid, url, changes, message in rows:
            with self.subTest(name):
                rep = Report(io.StringIO())
                winget.check_inputs(pid, url, dict(self.NAMES, **changes), rep)
                rep.flush()
                self.assertIn(message, rep.out.getvalue())
        # A refused input's manifest would fail the schema too.
        bad = winget.manifests("North wind.Atlas", "https://x/a.exe", "00" * 32, self.NAMES)
        import yaml
        self.assertNotEqual([], self.schema_errors("version", yaml.safe_load(bad["North wind.Atlas.yaml"])))


class PackingProgress(unittest.TestCase):
    """What a long pack shows: in a log a line every few seconds with files, bytes,
    blocks, the percentage and the time left; on a terminal a bar redrawn in place."""

    def run_pack(self, terminal):
        now = [0.0]
        out = io.StringIO()
        p = Progress("packing", out=out, interval=5.0, clock=lambda: now[0], terminal=terminal)
        p.start(100, 400e6, 25)
        for block in range(25):
            now[0] += 2.0
            for _ in range(4):
                p.file_read()
            p.block_written(16e6, 4e6)
        p.done()
        return out.getvalue()

    def test_a_log_gets_lines_every_few_seconds(self):
        lines = self.run_pack(False).splitlines()
        self.assertEqual("packing: 100 files, 400.0 MB in 25 blocks", lines[0])
        # 50 seconds of work: a line every 5 seconds, then the closing one.
        self.assertGreaterEqual(len(lines), 10)
        self.assertLessEqual(len(lines), 13)
        self.assertIn("21/100 files, 80.0 MB/400.0 MB, 5/25 blocks, 0:48 left", lines[2])
        self.assertTrue(lines[2].startswith("packing:  20%"), lines[2])
        self.assertEqual("packing: done, 100 files, 400.0 MB, 100.0 MB packed (25.0%) in 0:50", lines[-1])
        self.assertNotIn("\r", "".join(lines))

    def test_a_terminal_gets_a_bar(self):
        text = self.run_pack(True)
        self.assertIn("\rpacking [######", text)
        self.assertIn("100%", text)
        self.assertTrue(text.rstrip("\n").endswith("in 0:50"))
        self.assertEqual(2, text.count("\n"))  # the bar's line ended, then the closing line


if __name__ == "__main__":
    if "--build" in sys.argv:
        i = sys.argv.index("--build")
        BUILD = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    if not BUILD:
        sys.exit("usage: unit_test.py --build <build folder> [unittest args]")
    unittest.main(verbosity=2)
