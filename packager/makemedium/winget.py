"""The package-manager entry for the single file: the three files of a multi-file
manifest (version, installer, default locale) of manifest schema 1.6.0.

The installer is the single file itself, an "exe" installer for the whole machine
that elevates itself (its manifest asks for an administrator). Its switches are the
run options setup.exe takes through it: /quiet for both silent modes, /log="<LOGPATH>" and
/DIR="<INSTALLPATH>". setup.exe has no window that shows progress alone: its quiet run
shows no window of any kind (the package manager shows its own progress) and writes
every step and any failure to the log; "s" without /quiet would stop an unattended
install on a "Fail" box, so the manifest never names it. The
Uninstall entry's key name (APPFolderName) is the product code, with the entry's display
name, publisher and version, so that the package manager finds the install again.
"""
import hashlib
import json
import os
import re

from .report import ToolError

MANIFEST_VERSION = "1.6.0"
LOCALE = "en-US"
SCHEMA = "https://aka.ms/winget-manifest.%s.1.6.0.schema.json"

# The format's own rules for the fields make-medium fills from the vendor's input.
PACKAGE_ID = re.compile(r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$')
PACKAGE_VERSION = re.compile(r'^[^\\/:\*\?"<>\|\x01-\x1f]+$')
URL = re.compile(r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$")

# The package manager puts the path in place of its token as it is, blanks and all: the
# quotes keep it one word ("/DIR=C:\My Apps\x" unquoted would end at the blank and hand
# setup.exe "Apps\x" as another word).
SWITCHES = [("Silent", "/quiet"), ("SilentWithProgress", "/quiet"), ("Log", '/log="<LOGPATH>"'),
            ("InstallLocation", '/DIR="<INSTALLPATH>"')]
# setup.exe's exit codes besides 0, with the response the package manager gives.
RETURN_CODES = [(1602, "cancelledByUser"),     # the wizard was closed before the work ran
                (1603, "contactSupport"),      # the install is not complete; its log says why
                (1618, "installInProgress"),   # another setup is running: try again later
                (1620, "contactSupport"),      # the single file is damaged or incomplete: download it again
                (1638, "downgrade")]           # a newer version of the package is installed
# The administrator's switches beside those above, which the format has no field for:
# told in the installer manifest's comments and the package's installation notes.
ADMIN_SWITCHES = [("/NODESKTOP", "no desktop link"), ("/NOAUTOSTART", "no autostart at logon")]


def check_inputs(package_id, url, names, rep, where="--winget-manifest"):
    """Reports every input the format refuses; names: AppName, CompanyName, Version."""
    if len(package_id) > 128 or not PACKAGE_ID.match(package_id):
        rep.error(where, None, "--package-id %r is not Publisher.Package (two to eight parts of 1 to 32 characters "
                  "joined by dots; no blanks, no \\ / : * ? \" < > |)" % package_id)
    if len(url) > 2048 or not URL.match(url):
        rep.error(where, None, "--installer-url %r is not an http:// or https:// address" % url)
    version = names.get("Version", "")
    if not version or len(version) > 128 or not PACKAGE_VERSION.match(version):
        rep.error(where, None, "Version \"%s\" of setup.ini cannot be the package's version (1 to 128 characters, "
                  "none of \\ / : * ? \" < > |)" % version)
    for key, field, least, most in (("AppName", "PackageName", 2, 256), ("CompanyName", "Publisher", 2, 256)):
        value = names.get(key, "")
        if not least <= len(value) <= most:
            rep.error(where, None, "%s \"%s\" of setup.ini cannot be the package's %s (%d to %d characters)"
                      % (key, value, field, least, most))


def _scalar(value):
    """A YAML scalar: numbers as they are, text double-quoted (JSON's escapes are YAML's)."""
    if isinstance(value, int):
        return str(value)
    return json.dumps(value, ensure_ascii=False)


def admin_notes(settings):
    """The administrator's switches and the package's settings in words, one per line."""
    lines = ["%s: %s" % (switch, what) for switch, what in ADMIN_SWITCHES]
    lines += ["%s=value: the setting %s (default \"%s\")" % (name, name, default) for name, default in settings or []]
    lines += ["exit codes: 0 done, " + ", ".join("%d %s" % (c, r) for c, r in RETURN_CODES)]
    return lines


def _yaml(kind, fields, notes=None):
    """One manifest file: fields is a list of (name, value); a value is a scalar, a list
    of scalars, a list of lists of (name, scalar), or a list of (name, scalar)."""
    out = ["# Written by tools/make-medium.", "# yaml-language-server: $schema=" + SCHEMA % kind]
    out += ["# " + line for line in notes or []]
    out.append("")

    def emit(name, value, indent):
        pad = " " * indent
        if isinstance(value, list) and value and isinstance(value[0], list):
            out.append("%s%s:" % (pad, name))
            for item in value:
                for i, (k, v) in enumerate(item):
                    out.append("%s%s%s: %s" % (pad, "- " if i == 0 else "  ", k, _scalar(v)))
        elif isinstance(value, list) and value and isinstance(value[0], tuple):
            out.append("%s%s:" % (pad, name))
            for k, v in value:
                emit(k, v, indent + 2)
        elif isinstance(value, list):
            out.append("%s%s:" % (pad, name))
            out.extend("%s- %s" % (pad, _scalar(v)) for v in value)
        else:
            out.append("%s%s: %s" % (pad, name, _scalar(value)))

    for name, value in fields:
        emit(name, value, 0)
    return "\n".join(out) + "\n"


def manifests(package_id, url, sha256, names, license_text=None, description=None, settings=None):
    """{file name: text} of the three files."""
    version = names["Version"]
    product_code = names["APPFolderName"]
    head = [("PackageIdentifier", package_id), ("PackageVersion", version)]
    tail = [("ManifestVersion", MANIFEST_VERSION)]
    version_file = head + [("DefaultLocale", LOCALE), ("ManifestType", "version")] + tail
    installer = head + [
        ("InstallerType", "exe"),
        ("Scope", "machine"),
        ("InstallModes", ["interactive", "silent", "silentWithProgress"]),
        ("InstallerSwitches", SWITCHES),
        ("ExpectedReturnCodes", [[("InstallerReturnCode", code), ("ReturnResponse", response)]
                                 for code, response in RETURN_CODES]),
        ("UpgradeBehavior", "install"),
        ("ElevationRequirement", "elevatesSelf"),
        ("ProductCode", product_code),
        ("AppsAndFeaturesEntries", [[("DisplayName", names["AppName"]), ("Publisher", names["CompanyName"]),
                                     ("DisplayVersion", version), ("ProductCode", product_code)]]),
        ("Installers", [[("Architecture", "x86"), ("InstallerUrl", url), ("InstallerSha256", sha256.upper())]]),
        ("ManifestType", "installer"),
    ] + tail
    locale = head + [
        ("PackageLocale", LOCALE),
        ("Publisher", names["CompanyName"]),
        ("PackageName", names["AppName"]),
        ("License", license_text or "Proprietary"),
        ("ShortDescription", description or names["AppName"]),
        ("InstallationNotes", "Switches of the installer: " + "; ".join(admin_notes(settings))),
        ("ManifestType", "defaultLocale"),
    ] + tail
    return {package_id + ".yaml": _yaml("version", version_file),
            package_id + ".installer.yaml": _yaml("installer", installer, admin_notes(settings)),
            package_id + ".locale.%s.yaml" % LOCALE: _yaml("defaultLocale", locale)}


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write(folder, files, replace):
    """Writes the files into folder (made when missing); an existing file of the same
    name is replaced only with --replace."""
    os.makedirs(folder, exist_ok=True)
    clash = [n for n in files if os.path.exists(os.path.join(folder, n))]
    if clash and not replace:
        raise ToolError("%s exists in %s (use --replace to overwrite it)" % (", ".join(clash), folder))
    for name, text in files.items():
        tmp = os.path.join(folder, name + ".part")
        with open(tmp, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        os.replace(tmp, os.path.join(folder, name))
