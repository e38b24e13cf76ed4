"""The setup.ini check, one function per concern. Every value, default and verdict comes
from the product (the probe's Answer); this module only finds the lines and says what
each answer means for the vendor.

    check_ini(data, where, probe_exe, alternate, rep, ...)   all of them, in order
"""
import re
import os

from . import encoding, probe, tree_check

# What each key does, in the vendor's words (keys the product reads that are missing
# here are reported without a meaning).
MEANING = {
    "APPFolderName": "install folder name and Uninstall registry key",
    "APPFileName": "payload file in Application/ and in the install folder",
    "AppName": "payload window title, shortcut and Programs-menu names, Add/Remove Programs name",
    "CompanyName": "publisher in Add/Remove Programs",
    "Version": "version in Add/Remove Programs",
    "LaunchAPInSilentMode": "the silent install starts the payload when done",
    "DeleteAPFolder": "the uninstall removes the install folder when done",
    "Autostart": "before Vista, the payload starts at every logon (the machine's Run key)",
    "PayloadTree": "the whole payload folder is installed as one transaction, with a record the uninstall follows",
    "AllowDowngrade": "with PayloadTree=1, an install over a newer version of the package is allowed",
    "InUse": "fail: a quiet run whose files stay in use by a program fails instead of finishing at the next restart",
}


# Text keys whose absence is the ordinary case (their default is what most packages want).
OPTIONAL_TEXT = {"InUse": ("fail",)}


def unquote(v):
    if len(v) >= 2 and v[0] == v[-1] and v[0] in "\"'":
        return v[1:-1]
    return v


def parse_ini(text):
    """Sections in file order: {lower name: {"name", "line", "keys": {lower key: [(key, line, raw value)]},
    "repeats": [line]}}. Only for line numbers and spellings: the values setup.exe uses
    come from its own reader."""
    sections = {}
    current = None
    for n, line in enumerate(text.splitlines(), 1):
        s = line.strip()
        if not s or s.startswith(";"):
            continue
        if s.startswith("["):
            name = (s[1:s.index("]")] if "]" in s else s[1:]).strip()
            key = name.lower()
            if key in sections:
                sections[key]["repeats"].append(n)
            else:
                sections[key] = {"name": name, "line": n, "keys": {}, "repeats": []}
            current = sections[key]
            continue
        if current is None or "=" not in s:
            continue
        k, _, v = s.partition("=")
        k = k.strip()
        current["keys"].setdefault(k.lower(), []).append((k, n, v.strip()))
    return sections


class Ini:
    """One setup.ini as the check sees it: its lines and the product's answer."""

    def __init__(self, where, text, answer, alternate):
        self.where = where
        self.answer = answer
        self.alternate = alternate
        self.sections = parse_ini(text)
        self.section = answer.section_name(alternate)
        self.startup = answer.sections["startup"]
        self.why = ("Application/RiriDITitle.bmp is present" if alternate
                    else "Application/ holds no RiriDITitle.bmp")

    def section_of(self, key):
        for name, startup, _, _ in self.answer.keys:
            if name == key:
                return self.startup if startup else self.section
        return self.section

    def entry(self, key):
        """(spelling, line, raw value) of the key's first line in its section, or None."""
        sec = self.sections.get(self.section_of(key).lower())
        if not sec:
            return None
        entries = sec["keys"].get(key.lower())
        return entries[0] if entries else None

    def line(self, key):
        e = self.entry(key)
        return e[1] if e else None


def check_ini(data, where, probe_exe, alternate, rep, payload_names=None, ini_encoding=None, payload_dir=None):
    """Reports every key of both sections with what setup.exe will do with it, and every
    problem with its line. Returns (the probe's Answer, the medium's bytes of the file),
    or (None, None) when the file cannot be read."""
    text, described = encoding.read_ini(data, where, rep, ini_encoding)
    rep.say("%s: encoding %s" % (where, described))
    if text is None:
        return None, None
    medium, medium_described = encoding.medium_bytes(text, data)
    rep.say("%s: the medium's copy: %s" % (where, medium_described))
    answer = probe.ask(probe_exe, medium, alternate, tree=payload_dir)
    ini = Ini(where, text, answer, alternate)
    check_sections(ini, rep)
    answer.settings = check_settings(ini, rep)
    report_values(ini, rep)
    check_names(ini, rep)
    check_hosts(ini, rep)
    if payload_names is not None:
        check_payload_program(ini, payload_names, rep)
    if payload_dir and answer.flag("PayloadTree"):
        check_tree(answer, payload_dir, rep)
    return answer, medium


def check_tree(answer, payload_dir, rep):
    """A tree install (PayloadTree=1) places every entry of the payload folder: each one
    the judge refuses on some host is an error with its path, and so is a name that
    differs from another only in letter case (Windows holds one of the two), and every
    entry that no medium can carry (tree_check: what Wine does not show the judge)."""
    rep.say("%s: PayloadTree=1: the whole folder is installed (%s files and folders)"
            % (payload_dir, answer.get("tree.entries", "0")))
    _, reported = tree_check.check(payload_dir, rep)
    faults = {}
    for host, rel, reason in (f[:3] for f in answer.all("tree.fault") if len(f) >= 3):
        faults.setdefault((rel, reason), []).append(host)
    for (rel, reason), hosts in sorted(faults.items()):
        where = "" if hosts == ["*"] else " (on %s)" % ", ".join(hosts)
        path = os.path.join(payload_dir, *rel.split("\\"))
        if path not in reported:
            rep.error(path, None, "%s%s" % (reason, where))
    for rel, other in (f[:2] for f in answer.all("tree.case") if len(f) >= 2):
        path = os.path.join(payload_dir, *rel.split("\\"))
        if path not in reported:
            rep.error(path, None, "differs from %s only in letter case: Windows keeps one of the two"
                      % other.replace("\\", "/"))


SETTING_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_.\-]{0,62}$")


def check_settings(ini, rep):
    """The settings of the [Settings] section, [(name, default)] in file order: the
    install writes each (the command line's NAME=value, else the default) under
    HKLM\\SOFTWARE\\{APPFolderName}\\Settings. A name setup.exe passes over is reported."""
    sec = ini.sections.get("settings")
    if not sec:
        return []
    found = []
    for entries in sec["keys"].values():
        spelled, line, raw = entries[0]
        if not SETTING_NAME.match(spelled):
            rep.warning(ini.where, line, "setting %s is no setting's name (an ASCII letter, then letters, digits, "
                        "_ - .; at most 63 characters): setup.exe passes it over" % spelled)
            continue
        found.append((spelled, raw))
        rep.say("%s: setting %s (line %d), default \"%s\": the command line's %s=value replaces it"
                % (ini.where, spelled, line, raw, spelled))
    if len(found) > 32:
        rep.warning(ini.where, sec["line"], "[Settings] declares %d settings: setup.exe takes the first 32"
                    % len(found))
    return found


def check_sections(ini, rep):
    """Missing, repeated and unknown sections and keys, and keys in the wrong section."""
    a = ini.answer
    for sec in ini.sections.values():
        for r in sec["repeats"]:
            rep.warning(ini.where, r, "section [%s] appears again (first at line %d): keep each section once"
                        % (sec["name"], sec["line"]))
    known = {ini.section.lower(): [k for k, startup, _, _ in a.keys if not startup],
             ini.startup.lower(): [k for k, startup, _, _ in a.keys if startup]}
    for secname in (ini.section, ini.startup):
        if secname.lower() == "settings":
            continue
        sec = ini.sections.get(secname.lower())
        if sec is None:
            if secname == ini.section:
                rep.error(ini.where, None, "section [%s] is missing (%s): setup.exe would install the default "
                          "package \"%s\"" % (ini.section, ini.why, a.default("AppName")))
            else:
                rep.warning(ini.where, None, "section [%s] is missing: Add/Remove Programs shows the default "
                            "publisher \"%s\" and version \"%s\"" % (ini.startup, a.default("CompanyName"),
                                                                     a.default("Version")))
            continue
        wanted = [w.lower() for w in known[secname.lower()]]
        others = {k.lower(): s for s, ks in known.items() for k in ks if s != secname.lower()}
        for lk, entries in sec["keys"].items():
            spelled, line, _ = entries[0]
            for _, again, _ in entries[1:]:
                rep.warning(ini.where, again, "%s repeated: setup.exe reads the first, at line %d" % (spelled, line))
            if lk in wanted:
                continue
            if lk in others:
                home = ini.section if others[lk] == ini.section.lower() else ini.startup
                rep.warning(ini.where, line, "%s belongs in [%s]: setup.exe does not read it here" % (spelled, home))
            else:
                rep.warning(ini.where, line, "unknown key %s in [%s]: setup.exe ignores it" % (spelled, sec["name"]))


def report_values(ini, rep):
    """Every key with the value setup.exe reads, where it comes from and what it does;
    absent keys, values the reader cuts, flags that are not 0 or 1."""
    a = ini.answer
    shown = None
    # The package section's keys first, then those of [Startup], each in setup.exe's order.
    for key, startup, kind, default in sorted(a.keys, key=lambda k: k[1]):
        secname = ini.section_of(key)
        sec = ini.sections.get(secname.lower())
        if shown != secname:
            shown = secname
            rep.say("[%s] %s%s" % (secname, "(line %d)" % sec["line"] if sec else "(missing)",
                                   " - read because " + ini.why if secname == ini.section else ""))
        entry = ini.entry(key)
        value = a.get(key)
        meaning = MEANING.get(key, "")
        if kind == "flag":
            yes = "yes" if value == "1" else "no"
            if entry is None:
                rep.say("  %-20s = %-30s (absent, default) %s: %s" % (key, default, meaning, yes))
                continue
            _, line, raw = entry
            raw = unquote(raw)
            rep.say("  %-20s = %-30s (line %d) %s: %s" % (key, raw, line, meaning, yes))
            if raw not in ("0", "1"):
                rep.warning(ini.where, line, "%s=%s is not 0 or 1: setup.exe takes it as %s (%s: %s)"
                            % (key, raw, value, meaning, yes))
            continue
        state = "line %d" % entry[1] if entry else "absent, default"
        rep.say("  %-20s = %-30s (%s) %s" % (key, '"%s"' % value, state, meaning))
        if entry is None and sec is not None and key not in OPTIONAL_TEXT:
            rep.warning(ini.where, None, "%s is absent from [%s]: setup.exe uses the default \"%s\""
                        % (key, secname, default))
        if entry is not None and key in OPTIONAL_TEXT and value.lower() not in OPTIONAL_TEXT[key] + ("",):
            rep.warning(ini.where, entry[1], "%s=%s is none of %s: setup.exe takes it as absent"
                        % (key, value, ", ".join(OPTIONAL_TEXT[key])))
        raw = unquote(entry[2]) if entry else ""
        if value and len(raw) > len(value) and raw.startswith(value):
            rep.warning(ini.where, entry[1], "%s is %d characters long: setup.exe reads only the first %d (\"...%s\")"
                        % (key, len(raw), len(value), value[-20:]))
        if startup and value == "" and entry is not None:
            rep.say("      (empty: Add/Remove Programs shows no %s)" % MEANING.get(key, key).split(" in ")[0])


def _hosts_text(hosts, every):
    return "" if hosts == every else " on %s" % ", ".join(hosts)


def check_names(ini, rep):
    """Every refusal of the judge (on which hosts, with its box), and the names that
    install but do not work as a vendor would expect."""
    a = ini.answer
    every = [h for h, _ in a.hosts]
    refused = {}
    for host in every:
        for key, value, reason, box in a.refusals(host):
            refused.setdefault((key, value, reason, box), []).append(host)
    for (key, value, reason, box), hosts in refused.items():
        line = ini.line(key) if key in MEANING else ini.line("APPFolderName")
        what = "%s %s" % (key, reason) if value == "" else "%s \"%s\" %s" % (key, value, reason)
        rep.error(ini.where, line, "%s: setup.exe refuses to install%s (it shows \"%s\")"
                  % (what, _hosts_text(hosts, every), box))
    refused_keys = set(k for k, _, _, _ in refused)
    app = a.get("APPFileName")
    if "APPFileName" not in refused_keys and not app.lower().endswith(".exe"):
        rep.warning(ini.where, ini.line("APPFileName"), "APPFileName \"%s\" does not end in .exe: the desktop and "
                    "Programs-menu links open it with the program registered for its extension instead of "
                    "running it" % app)
    if "AppName" not in refused_keys:
        long_links = [h for h in every if not a.flag("host.%s.linkFits" % h)]
        if long_links:
            worst = max((a.host(h, "programsLink") for h in long_links), key=len)
            rep.error(ini.where, ini.line("AppName"), "AppName is %d characters long: the Programs-menu link (%s) "
                      "would be %d characters long%s (at most 259): setup.exe fails to create it"
                      % (len(a.get("AppName")), worst or "{Programs}\\{AppName}\\{AppName}.lnk", len(worst),
                         _hosts_text(long_links, every)))


def check_hosts(ini, rep):
    """The install folder on each host: shown, too long for the installed files, and
    what the uninstall's clean-up batch can do with it."""
    a = ini.answer
    every = [h for h, _ in a.hosts]
    rep.say("  install folder on each host (Windows folder C:\\WINDOWS):")
    for host, desc in a.hosts:
        d = a.host(host, "InstallDir")
        rep.say("    %-14s %-28s %s" % (host, desc, d if d else "(none)"))
    line = ini.line("APPFolderName")
    folder_refused = set(h for h in every for r in a.refusals(h) if r[0] in ("APPFolderName", "install folder"))
    too_long = [h for h in every if h not in folder_refused and not a.flag("host.%s.usable" % h)]
    if too_long:
        rep.error(ini.where, line, "APPFolderName makes an install folder too long for the installed files (paths "
                  "over 259 characters) on %s: setup.exe refuses to install there" % ", ".join(too_long))
    if a.get("DeleteAPFolder") != "1":
        return
    placed = [h for h in every if a.host(h, "InstallDir")]
    lost = [h for h in placed if not a.flag("host.%s.batchEncodes" % h)]
    if lost:
        rep.warning(ini.where, line, "APPFolderName holds characters the command interpreter's code page lacks on "
                    "%s: with DeleteAPFolder=1 the uninstall leaves the install folder there" % ", ".join(lost))
    unstartable = [h for h in placed if not a.flag("host.%s.batchStarts" % h)]
    if unstartable:
        rep.warning(ini.where, line, "APPFolderName holds two or more '%%': the shell would expand %%...%% in the "
                    "cleanup batch's path, so with DeleteAPFolder=1 the uninstall writes no batch and leaves the "
                    "install folder on %s" % ", ".join(unstartable))


def check_payload_program(ini, payload_names, rep):
    """The payload folder holds the program APPFileName names."""
    a = ini.answer
    app = a.get("APPFileName")
    if app and a.flag("valid.APPFileName") and app.lower() not in payload_names:
        rep.error(ini.where, ini.line("APPFileName"), "APPFileName \"%s\" is not in the payload folder: setup.exe "
                  "would install no application" % app)
