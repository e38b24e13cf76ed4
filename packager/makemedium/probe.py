"""ini_probe.exe: the product's own answers. The tool asks it for the keys of setup.ini
and their defaults, the language modules, the package's files, the hosts a medium meets
and what setup.exe makes of a setup.ini on each, every refusal of the judge with the box
the install shows, and the skin's colours; it restates none of them."""
import os
import tempfile

from .report import ToolError
from .wine import run_wine, windows_path


class Answer:
    """The probe's lines. values: the first field of each line -> the rest joined by
    tabs (first line wins); lines: every line as a list of fields."""

    def __init__(self, text):
        self.lines = [line.split("\t") for line in text.splitlines() if line]
        self.values = {}
        for fields in self.lines:
            self.values.setdefault(fields[0], "\t".join(fields[1:]))

    def all(self, name):
        return [fields[1:] for fields in self.lines if fields[0] == name]

    def get(self, name, default=""):
        return self.values.get(name, default)

    def flag(self, name):
        return self.values.get(name) == "1"

    # ------------------------------------------------------------ the product's rules

    @property
    def sections(self):
        return {"normal": self.get("section.normal"), "alternate": self.get("section.alternate"),
                "startup": self.get("section.startup")}

    def section_name(self, alternate):
        return self.get("section.alternate" if alternate else "section.normal")

    @property
    def keys(self):
        """[(name, in the Startup section, "text" or "flag", default)] in setup.exe's order."""
        return [(k[0], k[1] == "Startup", k[2], k[3] if len(k) > 3 else "") for k in self.all("key")]

    def default(self, key):
        for name, _, _, default in self.keys:
            if name == key:
                return default
        return ""

    @property
    def language_modules(self):
        return [m[0] for m in self.all("language-module")]

    @property
    def package_files(self):
        """[(name, use, kind)]: use always / nt6 / when-present / with-title; kind
        program / library / image."""
        return [tuple(f[:3]) for f in self.all("package-file")]

    @property
    def hosts(self):
        return [(h[0], h[1]) for h in self.all("host")]

    def host(self, host, fact):
        return self.get("host.%s.%s" % (host, fact))

    def refusals(self, host):
        """[(key, value, reason, box)] of the judge on this host, first first."""
        return [tuple((r + ["", "", "", ""])[:4]) for r in self.all("host.%s.refusal" % host)]

    @property
    def colours(self):
        """[(name, "#RRGGBB" or "system", from the file)]."""
        return [(c[0], c[1], c[2] == "file") for c in self.all("colour")]

    @property
    def colour_faults(self):
        return [(int(c[0]), c[1]) for c in self.all("colour-fault")]


def ask(probe_exe, ini_bytes=b"", alternate=False, colour_file=None, tree=None):
    """What setup.exe's own reader and judge make of a setup.ini (empty: no keys), and
    with colour_file, of a skin's colour file; with tree (a payload folder), the judge's
    verdict on each of its entries as a tree install (PayloadTree=1) would place them."""
    with tempfile.TemporaryDirectory(prefix="make-medium-") as d:
        with open(os.path.join(d, "setup.ini"), "wb") as f:
            f.write(ini_bytes)
        args = [windows_path(d) + "\\", "1" if alternate else "0"]
        if colour_file or tree:
            args.append(windows_path(colour_file) if colour_file else "-")
        if tree:
            args.append(windows_path(tree))
        rc, out, err = run_wine(probe_exe, args)
    if rc != 0:
        raise ToolError("ini_probe.exe failed under Wine (exit code %d): %s" % (rc, err.strip()))
    answer = Answer(out)
    if "valid.AppName" not in answer.values or not answer.keys:
        raise ToolError("ini_probe.exe gave no answer under Wine")
    return answer
