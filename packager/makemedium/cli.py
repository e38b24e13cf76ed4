"""The command line of tools/make-medium: builds a distribution medium for a vendor's
application, or checks a setup.ini.

Exit codes: 0 the medium is safe to ship (warnings may have been printed), 1 it is not
(or, with --strict, there were warnings), 2 the tool could not do its work.
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile

from . import components, ini_check, medium, probe, product, signing, single_file, skin, tree_check, versioninfo, winget
from .progress import Progress
from .report import Report, ToolError
from .wine import REPO, built_tools, windows_path, run_wine

COMPONENTS_HELP = """\
The payload folder holds your program (named by APPFileName in setup.ini) and the two
components setup.exe installs with it:
  mingwm10.dll   a 32-bit DLL that setup.exe copies beside your program with every
                 install and deletes at uninstall; it never loads it. It is there for
                 a program that loads a run-time library of that name. Missing: every
                 install reports failure (exit code 1603). --no-runtime-library puts an
                 empty one (no exports, no code) in its place.
  XSrvSetup.exe  the service helper, a 32-bit program that setup.exe copies and runs on
                 Vista and later only: "XSrvSetup.exe -k" stops your service and
                 "-u" removes it (before an install replaces it and before the uninstall
                 deletes it, one second apart), "-i" installs and starts it after the
                 copies. setup.exe waits for none of them and reads no exit code; only
                 the -i process must start. Missing or not a program: every install on
                 Vista and later shows "Fail to install the service!" and reports
                 failure. --no-service puts a helper that does nothing in its place.
Optionally RiriDITitle.bmp (its presence makes setup.exe read
[VANTRIX_Customized_Setting]) and title_about.bmp, images for your program's own use.
Each component must be a 32-bit Windows program or DLL of its kind: empty files, files
that are not PE files, 64-bit files, a DLL in place of a program (and the other way
round) and the project's own stand-ins are refused.

With PayloadTree=1 in setup.ini the whole payload folder is the application: every
file and folder, at any depth, goes to the same place under the install folder.
APPFileName must be in its root; mingwm10.dll and XSrvSetup.exe are optional there (the
service helper's steps run only when XSrvSetup.exe is in the root). --check with
--payload checks each path as setup.exe will: a name Windows cannot hold, two names that
differ only in letter case, and a path too long for the install folder are errors."""


def _parser():
    p = argparse.ArgumentParser(
        prog="make-medium", formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Builds a distribution medium for your own application from a payload folder, a setup.ini "
                    "and an optional skin folder, and optionally one signed file that carries it (--single-file, "
                    "--sign-pfx) with its package-manager entry (--winget-manifest), or checks a setup.ini "
                    "(--check).",
        epilog=COMPONENTS_HELP + "\n\nThe skin folder may hold the wizard's images, named, sized and deep as in "
               "build/res/art/, setup.ico and colours.txt (\"name = #RRGGBB\" lines; the README lists the names). "
               "Exit codes: 0 safe to ship, 1 not safe (or warnings with --strict), 2 the tool failed.")
    p.add_argument("--check", metavar="INI", help="only check this setup.ini and report what setup.exe does with it")
    p.add_argument("--payload", metavar="DIR", help="the payload folder (becomes Application/)")
    p.add_argument("--ini", metavar="FILE", help="the setup.ini of the medium")
    p.add_argument("--ini-encoding", metavar="CODEC", help="the encoding the setup.ini is saved in when it has no "
                   "byte-order mark and is not UTF-8: an ANSI code page such as cp1252, or utf-16-le")
    p.add_argument("--skin", metavar="DIR", help="folder with the wizard images, icon and colours to use")
    p.add_argument("--out", metavar="DIR", help="the medium folder to write")
    p.add_argument("--single-file", metavar="FILE", help="write one program that carries the whole medium "
                   "compressed and runs its setup.exe (a download for a web page)")
    p.add_argument("--sign-pfx", metavar="FILE", help="sign setup.exe, the language modules and the single file "
                   "(Authenticode, SHA-256) with the certificate and key of this PKCS#12 file")
    p.add_argument("--sign-password-file", metavar="FILE", help="the file whose first line is the password of "
                   "--sign-pfx")
    p.add_argument("--timestamp-url", metavar="URL", help="an RFC 3161 time-stamp server: the signatures stay "
                   "valid after the certificate expires")
    p.add_argument("--winget-manifest", metavar="DIR", help="with --single-file: write the package manager's "
                   "manifest (version, installer, default locale; schema 1.6.0) for it into DIR")
    p.add_argument("--package-id", metavar="ID", help="with --winget-manifest: Publisher.Package")
    p.add_argument("--installer-url", metavar="URL", help="with --winget-manifest: where the single file will be "
                   "downloaded from")
    p.add_argument("--winget-license", metavar="TEXT", help="with --winget-manifest: the license (default "
                   "Proprietary)")
    p.add_argument("--winget-description", metavar="TEXT", help="with --winget-manifest: the short description "
                   "(default AppName)")
    p.add_argument("--no-service", action="store_true", help="the program has no service: put a service helper "
                   "that does nothing into Application/ as XSrvSetup.exe")
    p.add_argument("--no-runtime-library", action="store_true", help="the program loads no mingwm10.dll: put an "
                   "empty library into Application/ under that name")
    p.add_argument("--iso", metavar="FILE", help="also write an ISO 9660 image of the medium")
    p.add_argument("--zip", metavar="FILE", help="also write a zip of the medium")
    p.add_argument("--build", metavar="DIR", default=os.path.join(REPO, "build"),
                   help="build folder with setup.exe and the helpers (default: build/; what a medium needs is built "
                        "when missing)")
    p.add_argument("--alternate", action="store_true",
                   help="with --check: check [VANTRIX_Customized_Setting] (as with RiriDITitle.bmp)")
    p.add_argument("--replace", action="store_true", help="overwrite an existing, non-empty --out folder")
    p.add_argument("--strict", action="store_true", help="warnings make the medium unsafe too (exit code 1)")
    return p


# The build's programs make-medium puts in place of a component the vendor does not have:
# the option, the component (its use and kind in the package's layout) and the program.
SUPPLIED = [("no_service", ("nt6", "program"), "no_service.exe"),
            ("no_runtime_library", ("always", "library"), "empty_library.dll")]


def supplied_components(args, rules):
    """{component name: the build's program} for the options given."""
    out = {}
    for option, role, exe in SUPPLIED:
        if getattr(args, option):
            out.update({name: exe for name, use, kind in rules.package_files if (use, kind) == role})
    return out


def _title_present(rules, names):
    return any(use == "when-present" and n.lower() in names for n, use, _ in rules.package_files)


def stamp(tools, source, target, replacements, version_file):
    """A copy of source with the vendor's images, colours, icon and version resource."""
    argv = [windows_path(source), windows_path(target), "version=" + windows_path(version_file)]
    argv += ["%d=%s" % (rid, windows_path(p)) for rid, p in replacements]
    rc, _, err = run_wine(tools["rebrand.exe"], argv)
    if rc != 0:
        raise ToolError("writing the vendor's resources into %s failed: %s" % (os.path.basename(target), err.strip()))


def _changed(path, reason):
    """A fault found while copying a tree the check passed: it changed meanwhile."""
    raise ToolError("%s changed while the medium was made: %s" % (tree_check.shown(path), reason))


def make_medium(args, rep):
    build = os.path.abspath(args.build)
    probe_exe = built_tools(build, ["ini_probe.exe"])["ini_probe.exe"]
    rules = probe.ask(probe_exe)
    supplied = supplied_components(args, rules)
    need = ["setup.exe", "rebrand.exe"] + rules.language_modules + list(supplied.values())
    if args.single_file:
        need.append("setup_stub.exe")
    tools = built_tools(build, need)
    with open(args.ini, "rb") as f:
        ini = f.read()
    if not os.path.isdir(args.payload):
        raise ToolError("no payload folder %s" % args.payload)
    listed = {n.lower(): n for n in os.listdir(args.payload)}
    alternate = _title_present(rules, listed)
    values, medium_ini = ini_check.check_ini(ini, args.ini, probe_exe, alternate, rep, payload_names=listed,
                                             ini_encoding=args.ini_encoding, payload_dir=args.payload)
    answer = values or rules
    app = values.get("APPFileName") if values else ""
    tree = bool(values and values.flag("PayloadTree"))
    names = components.check_payload(args.payload, answer, app, rep, provided=list(supplied), tree=tree)
    installed = set(n.lower() for n, _, _ in rules.package_files)
    if app:
        installed.add(app.lower())
    for lower, real in sorted(names.items()):
        if lower not in installed and not tree:
            rep.warning(os.path.join(args.payload, real), None, "setup.exe does not install this; it stays "
                        "off the medium")
    replacements = skin.check_skin(args.skin, build, probe_exe, rep) if args.skin else []
    pem = signing.check_certificate(args.sign_pfx, args.sign_password_file, rep) if args.sign_pfx else None
    names_of = {k: values.get(k, "") for k in ("AppName", "CompanyName", "Version", "APPFolderName")} if values \
        else {}
    if args.winget_manifest:
        winget.check_inputs(args.package_id, args.installer_url, names_of, rep)
    if rep.unsafe(args.strict):
        rep.verdict(args.strict)
        rep.say("no medium written")
        return 1

    out = os.path.abspath(args.out) if args.out else None
    single = os.path.abspath(args.single_file) if args.single_file else None
    for src in [args.payload, args.ini] + ([args.skin] if args.skin else []):
        real = os.path.realpath(src)
        if out and (real == os.path.realpath(out) or real.startswith(os.path.realpath(out) + os.sep)):
            raise ToolError("%s lies inside the medium folder %s" % (src, out))
    if out:
        medium.refuse_overwrite(out, args.replace, "medium", True)
    if single:
        medium.refuse_overwrite(single, args.replace, "single file", False)
    parent = os.path.dirname(out or single)
    os.makedirs(parent, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=".make-medium-", dir=parent)
    work = os.path.join(scratch, "medium")
    app_name = names_of.get("AppName", "")
    strings = versioninfo.vendor_strings(app_name, names_of.get("CompanyName", ""), names_of.get("Version", ""))
    version_file = os.path.join(scratch, "version.res")
    try:
        os.makedirs(os.path.join(work, "Application"))
        with open(version_file, "wb") as f:
            f.write(versioninfo.version_resource(strings, names_of.get("Version", "")))
        signer = signing.Signer(args, pem, app_name or "Setup", scratch) if pem else None
        stamp(tools, tools["setup.exe"], os.path.join(work, "setup.exe"), replacements, version_file)
        with open(os.path.join(work, "setup.ini"), "wb") as f:
            f.write(medium_ini)
        for m in rules.language_modules:
            shutil.copyfile(tools[m], os.path.join(work, m))
        if tree:
            # A tree install places the whole folder: every file and folder goes along,
            # as the check walked it (a link as what it points to).
            entries = tree_check.walk(args.payload, _changed)
            files = [(src, os.path.getsize(src)) for _, src, folder in entries if not folder]
            copying = Progress("copying the payload")
            copying.start(len(files), sum(size for _, size in files))
            for rel, src, folder in entries:
                dst = os.path.join(work, "Application", *rel.split("\\"))
                if folder:
                    os.makedirs(dst, exist_ok=True)
                else:
                    shutil.copyfile(src, dst)
                    copying.file_read(os.path.getsize(dst))
            copying.done()
        for lower, real in names.items():
            if lower in installed and not tree:
                shutil.copyfile(os.path.join(args.payload, real), os.path.join(work, "Application", real))
        for name, exe in supplied.items():
            shutil.copyfile(tools[exe], os.path.join(work, "Application", name))
        # Signed after the last change to each program: a change of resources would
        # void the signature.
        if signer:
            for m in ["setup.exe"] + rules.language_modules:
                signer.sign(os.path.join(work, m))
        single_part = None
        if single:
            stub = os.path.join(scratch, "stub.exe")
            icon_id = product.icon_file()[1]
            icon = [(rid, p) for rid, p in replacements if rid == icon_id]
            stamp(tools, tools["setup_stub.exe"], stub, icon, version_file)
            single_part = os.path.join(scratch, "single.exe")
            try:
                single_file.write_single_file(stub, work, single_part, progress=Progress("packing the single file"))
            except single_file.PackageError as err:
                raise ToolError("the single file cannot carry this medium: %s" % err)
            if signer:
                signer.sign(single_part)
        if out:
            if os.path.exists(out):
                shutil.rmtree(out) if os.path.isdir(out) else os.remove(out)
            os.rename(work, out)
            rep.say("medium written to %s" % out)
        if single:
            os.replace(single_part, single)
            rep.say("single file written to %s (%d bytes%s)" % (single, os.path.getsize(single),
                                                                 ", signed" if signer else ""))
        if args.winget_manifest:
            files = winget.manifests(args.package_id, args.installer_url, winget.sha256_of(single), names_of,
                                     args.winget_license, args.winget_description,
                                     getattr(values, "settings", None) if values else None)
            winget.write(args.winget_manifest, files, args.replace)
            rep.say("package-manager manifest written to %s (%s)" % (args.winget_manifest, ", ".join(sorted(files))))
        tree = out or work
        label = medium.volume_label(app_name)
        if args.iso:
            medium.make_iso(tree, args.iso, label)
            rep.say("ISO 9660 image written to %s (volume %s)" % (args.iso, label))
        if args.zip:
            medium.make_zip(tree, args.zip)
            rep.say("zip written to %s" % args.zip)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return rep.verdict(args.strict)


def run_check(args, rep):
    build = os.path.abspath(args.build)
    probe_exe = built_tools(build, ["ini_probe.exe"])["ini_probe.exe"]
    if not os.path.isfile(args.check):
        raise ToolError("no file %s" % args.check)
    with open(args.check, "rb") as f:
        ini = f.read()
    alternate = args.alternate
    names = None
    if args.payload:
        rules = probe.ask(probe_exe)
        if not os.path.isdir(args.payload):
            raise ToolError("no payload folder %s" % args.payload)
        names = {n.lower(): n for n in os.listdir(args.payload)}
        alternate = _title_present(rules, names)
    values, _ = ini_check.check_ini(ini, args.check, probe_exe, alternate, rep, payload_names=names,
                                    ini_encoding=args.ini_encoding, payload_dir=args.payload)
    if values and args.payload:
        components.check_payload(args.payload, values, values.get("APPFileName"), rep,
                                 tree=values.flag("PayloadTree"))
    return rep.verdict(args.strict)


def main(argv, out=None):
    p = _parser()
    args = p.parse_args(argv)
    rep = Report(out)
    try:
        if args.check:
            return run_check(args, rep)
        missing = [o for o in ("payload", "ini") if getattr(args, o) is None]
        if args.out is None and args.single_file is None:
            missing.append("out")
        if missing:
            p.error("missing %s (or use --check INI)" % ", ".join("--" + m for m in missing))
        if bool(args.sign_pfx) != bool(args.sign_password_file):
            p.error("--sign-pfx and --sign-password-file go together")
        if args.timestamp_url and not args.sign_pfx:
            p.error("--timestamp-url needs --sign-pfx")
        if args.winget_manifest and not (args.package_id and args.installer_url):
            p.error("--winget-manifest needs --package-id and --installer-url")
        if args.winget_manifest and not args.single_file:
            p.error("--winget-manifest describes the single file: it needs --single-file")
        if not os.path.isfile(args.ini):
            raise ToolError("no file %s" % args.ini)
        if args.skin and not os.path.isdir(args.skin):
            raise ToolError("no skin folder %s" % args.skin)
        return make_medium(args, rep)
    except (ToolError, OSError) as e:
        rep.flush()
        print("make-medium: %s" % _described(e), file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        rep.flush()
        print("make-medium: interrupted; nothing written", file=sys.stderr)
        return 130
    except Exception as e:  # noqa: BLE001 - our own fault: said in one line, never a trace
        rep.flush()
        print("make-medium: internal error (%s: %s); nothing written. Please report it with the command line."
              % (type(e).__name__, e), file=sys.stderr)
        return 2


def _described(e):
    """A system error as the path and the system's words, without Python's tuple."""
    if isinstance(e, OSError) and not isinstance(e, ToolError) and e.strerror:
        where = tree_check.shown(e.filename) if isinstance(e.filename, str) else ""
        return "%s%s" % (where + ": " if where else "", e.strerror)
    return str(e)


def run():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a closed pager ends the report quietly
    sys.exit(main(sys.argv[1:]))
