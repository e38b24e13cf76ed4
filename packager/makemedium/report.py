"""The report of a make-medium run: what setup.exe will do, then the problems in the
compiler's format (file:line: kind: text), in the order of the files' lines."""
import sys


class ToolError(Exception):
    """The tool itself could not do its work (exit code 2)."""


class Report:
    def __init__(self, out=None):
        self.out = out if out is not None else sys.stdout
        self.errors = 0
        self.warnings = 0
        self.problems = []

    def say(self, text=""):
        print(text, file=self.out)

    def _add(self, kind, where, line, text):
        loc = where if line is None else "%s:%d" % (where, line)
        self.problems.append(((where, line or 0, len(self.problems)), "%s: %s: %s" % (loc, kind, text)))

    def error(self, where, line, text):
        self.errors += 1
        self._add("error", where, line, text)

    def warning(self, where, line, text):
        self.warnings += 1
        self._add("warning", where, line, text)

    def flush(self):
        for _, text in sorted(self.problems):
            print(text, file=self.out)
        self.problems = []

    def unsafe(self, strict):
        return bool(self.errors or (strict and self.warnings))

    def verdict(self, strict):
        self.flush()
        safe = not self.unsafe(strict)
        counts = "%d error(s), %d warning(s)" % (self.errors, self.warnings)
        self.say(("safe to ship" if safe else "NOT safe to ship") + " (" + counts + ")")
        return 0 if safe else 1
