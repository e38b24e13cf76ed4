"""The build's Windows helpers (ini_probe.exe, rebrand.exe) and the programs a medium
carries, built when missing, and how the helpers run under Wine."""
import os
import shutil
import subprocess
import sys
import tempfile

from .report import ToolError

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The build target that makes everything a medium needs and nothing else (no tests):
# see packager/CMakeLists.txt.
MEDIUM_TARGET = "make_medium_tools"


def windows_path(path):
    """The path as a Windows program under Wine sees it through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_wine(exe, args):
    """Runs a helper under Wine; returns (exit code, stdout text, stderr text). Output
    goes to files rather than pipes: a wineserver started by this call would hold a
    pipe open long after the helper ended."""
    wine = os.environ.get("WINE", "wine")
    if shutil.which(wine) is None:
        raise ToolError("wine is not installed (run tools/bootstrap medium)")
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        rc = subprocess.call([wine, exe] + args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        out.seek(0)
        err.seek(0)
        return rc, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def built_tools(build, need):
    """Paths of the build's artefacts below build/bin; when one is missing, installs and
    builds what a medium needs (tools/bootstrap medium, then tools/build with the
    medium's target, which leaves the tests out)."""
    bindir = os.path.join(build, "bin")
    missing = [n for n in need if not os.path.isfile(os.path.join(bindir, n))]
    if missing:
        print("make-medium: %s not built in %s; building what a medium needs" % (", ".join(missing), build),
              file=sys.stderr)
        if subprocess.call([os.path.join(REPO, "tools", "bootstrap"), "medium"], stdout=sys.stderr) != 0:
            raise ToolError("installing what a medium needs failed (tools/bootstrap medium)")
        cmd = [os.path.join(REPO, "tools", "build"), build, "--target", MEDIUM_TARGET]
        if subprocess.call(cmd, stdout=sys.stderr) != 0:
            raise ToolError("the build in %s failed" % build)
        missing = [n for n in need if not os.path.isfile(os.path.join(bindir, n))]
        if missing:
            raise ToolError("the build in %s did not produce %s" % (build, ", ".join(missing)))
    return {n: os.path.join(bindir, n) for n in need}
