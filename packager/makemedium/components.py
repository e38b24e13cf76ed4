"""The payload folder: the files setup.exe installs from Application/, each checked to
be what setup.exe and the hosts will do with it.

setup.exe copies the payload program (APPFileName) and the run-time library
mingwm10.dll into the install folder with every install, and on Vista and later the
service helper XSrvSetup.exe, which it starts with -k and -u before it replaces or
removes an earlier one and with -i after the copies. A 64-bit file runs on no 32-bit
host, a DLL cannot be started, a program cannot be loaded as a library, and an empty or
cut file fails only on the customer's machine: each is refused here, with its reason.
"""
import os
import stat

from .pe import PeError, PeFile
from .report import ToolError

# The project's own stand-ins carry this InternalName in their version resource
# (package/CorviskApp.rc, package/XSrvSetup.rc): the tests' payload and a service
# helper that installs a running service of ours. They stay on the demo media only.
STAND_IN_MARK = "corvisk-stand-in"

# What each of the package's files is for, for the report and --help.
ROLES = {
    "program": "a 32-bit Windows program",
    "library": "a 32-bit Windows DLL",
}


def component_fault(data, kind):
    """Why data cannot serve as a component of this kind ("program" or "library"), in
    words; None when it can."""
    if not data:
        return "is empty (zero bytes)"
    try:
        pe = PeFile(data)
    except PeError as e:
        return "is not a Windows program or library (%s)" % e
    if pe.machine != 0x014C or pe.is_64bit:
        return "is a %s file: setup.exe installs it on 32-bit Windows too, where only 32-bit (x86) programs " \
               "and libraries run" % ("64-bit" if pe.is_64bit else pe.machine_name)
    if kind == "program" and pe.is_dll:
        return "is a DLL, not a program: it cannot be started"
    if kind == "library" and not pe.is_dll:
        return "is a program, not a DLL: it cannot be loaded as a library"
    try:
        version = pe.version_info()
    except PeError:
        version = None
    if version and version[1].get("InternalName") == STAND_IN_MARK:
        return "is one of the project's own stand-ins (%s), made for its tests and demo: ship your own" \
               % version[1].get("FileDescription", "")
    return None


def check_payload(payload, answer, app_name, rep, provided=(), tree=False):
    """Names of the payload folder (lower case -> real name). Reports every file the
    install needs that is missing or of the wrong kind, and the images that would not
    be installed. provided: names make-medium supplies itself (--no-service, ...).
    tree: a tree install (PayloadTree=1), where only the payload program is required and
    the package's other files are ordinary, optional files of the tree (checked when
    they are there)."""
    if not os.path.isdir(payload):
        raise ToolError("no payload folder %s" % payload)
    names = {n.lower(): n for n in os.listdir(payload)}
    wanted = []
    if app_name:
        wanted.append((app_name, "program", "the payload (APPFileName)"))
    for name, use, kind in answer.package_files:
        if kind == "image":
            continue
        when = "with every install" if use == "always" else "on Vista and later"
        wanted.append((name, kind, "setup.exe installs it %s" % when))
    for name, kind, why in wanted:
        real = names.get(name.lower())
        provided_here = name.lower() in [p.lower() for p in provided]
        if provided_here:
            if real:
                rep.error(os.path.join(payload, real), None, "make-medium supplies %s itself (as asked): remove "
                          "this one or the option" % name)
            continue
        if real is None:
            if tree:
                continue
            if kind != "program" or name != app_name:
                rep.error(payload, None, "%s is missing: %s" % (name, why))
            continue
        path = os.path.join(payload, real)
        if os.path.isdir(path):
            rep.error(path, None, "is a folder, not %s" % ROLES[kind])
            continue
        # Opened only when it is a file: a named pipe would block the read for good.
        try:
            mode = os.stat(path).st_mode
        except OSError:
            rep.error(path, None, "is a link to nothing; setup.exe needs %s here" % ROLES[kind])
            continue
        if not stat.S_ISREG(mode):
            rep.error(path, None, "is not a file; setup.exe needs %s here" % ROLES[kind])
            continue
        with open(path, "rb") as f:
            fault = component_fault(f.read(), kind)
        if fault:
            rep.error(path, None, "%s %s; setup.exe needs %s here" % (real, fault, ROLES[kind]))
    files = {n.lower(): (n, u) for n, u, _ in answer.package_files}
    title = [n for n, (_, use) in files.items() if use == "when-present"]
    with_title = [n for n, (_, use) in files.items() if use == "with-title"]
    for n in with_title:
        if not tree and n in names and not any(t in names for t in title):
            rep.warning(payload, None, "%s is installed only together with %s: setup.exe will not install it"
                        % (names[n], " or ".join(files[t][0] for t in title)))
    return names
