"""The medium folder as written, and its ISO 9660 image and zip."""
import os
import shutil
import subprocess
import tempfile
import zipfile

from .report import ToolError


def refuse_overwrite(path, replace, what, is_medium):
    """Raises unless path may be written: absent, or (with --replace) a medium folder or
    a file, never a folder that merely was named by mistake."""
    if not os.path.exists(path):
        return
    if is_medium and os.path.isdir(path) and not os.listdir(path):
        return
    if not replace:
        raise ToolError("%s exists%s (use --replace to overwrite it)" % (path, " and is not empty" if is_medium else ""))
    if is_medium and (not os.path.isdir(path) or not os.path.isfile(os.path.join(path, "setup.exe"))):
        raise ToolError("%s is not a medium (no setup.exe in it): not replacing it" % path)
    if not is_medium and not os.path.isfile(path):
        raise ToolError("%s is not a file: not replacing it with the %s" % (path, what))


def volume_label(name):
    label = "".join(c if c.isalnum() and c.isascii() else "_" for c in name.upper()).strip("_")
    return (label or "SETUP")[:32]


def make_iso(medium, iso, label):
    tool = shutil.which("xorriso")
    if tool:
        cmd = [tool, "-as", "mkisofs"]
    else:
        tool = shutil.which("genisoimage")
        if not tool:
            raise ToolError("neither xorriso nor genisoimage is installed (run tools/bootstrap medium)")
        cmd = [tool]
    # Joliet keeps the long, mixed-case names Windows shows; Rock Ridge those of Unix.
    cmd += ["-quiet", "-J", "-R", "-V", label, "-o", os.path.abspath(iso), medium]
    with tempfile.TemporaryFile() as err:
        if subprocess.call(cmd, stdin=subprocess.DEVNULL, stdout=err, stderr=err) != 0:
            err.seek(0)
            raise ToolError("writing the ISO image failed: %s" % err.read().decode("utf-8", "replace").strip())


def make_zip(medium, path):
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for root, _, files in sorted(os.walk(medium)):
            for name in sorted(files):
                full = os.path.join(root, name)
                z.write(full, os.path.relpath(full, medium))
    os.replace(tmp, path)
