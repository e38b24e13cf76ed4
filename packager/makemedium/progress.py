"""How far make-medium's long work has come: files, bytes, blocks, the percentage and the
time left. On a terminal a bar that redraws itself in place; anywhere else (a build
log, a pipe) one line every few seconds and one at the end, so that a log shows the
build alive and how fast it goes.
"""
import sys
import time

BAR_CHARS = 24
TERMINAL_REDRAW = 0.2  # seconds between redraws of the bar


def _mb(n):
    return "%.1f MB" % (n / 1e6)


def _clock_text(seconds):
    seconds = int(seconds + 0.5)
    if seconds >= 3600:
        return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    return "%d:%02d" % (seconds // 60, seconds % 60)


class Progress:
    """One piece of work: what stands done of files, bytes and blocks (blocks may be
    None: a copy has none). The percentage is taken on the bytes; the time left from
    the rate so far."""

    def __init__(self, what, out=None, interval=5.0, clock=time.monotonic, terminal=None):
        self.what = what
        self.out = out if out is not None else sys.stderr
        self.interval = interval
        self.clock = clock
        if terminal is None:
            isatty = getattr(self.out, "isatty", None)
            terminal = bool(isatty and isatty())
        self.terminal = terminal
        self.files = self.bytes = self.blocks = 0
        self.total_files = self.total_bytes = 0
        self.total_blocks = None
        self.packed = 0
        self.began = self.shown_at = None
        self.drawn = False

    def start(self, files, total_bytes, blocks=None):
        self.total_files, self.total_bytes, self.total_blocks = files, total_bytes, blocks
        self.began = self.shown_at = self.clock()
        if not self.terminal:
            self._line("%s: %d files, %s%s" % (self.what, files, _mb(total_bytes),
                                                "" if blocks is None else " in %d blocks" % blocks))

    # What the work reports.
    def file_read(self, size=None):
        self.files += 1
        if size is not None:
            self.bytes += size
        self._maybe_show()

    def block_written(self, unpacked, packed):
        self.blocks += 1
        self.bytes += unpacked
        self.packed += packed
        self._maybe_show()

    def done(self):
        if self.began is None:
            return
        elapsed = self.clock() - self.began
        if self.terminal:
            self._draw()
            self.out.write("\n")
            self.out.flush()
        tail = "" if not self.packed else ", %s packed (%.1f%%)" % (
            _mb(self.packed), 100.0 * self.packed / self.total_bytes if self.total_bytes else 100.0)
        self._line("%s: done, %d files, %s%s in %s" % (self.what, self.files, _mb(self.bytes), tail,
                                                        _clock_text(elapsed)))
        self.began = None

    # The figures.
    def fraction(self):
        return min(1.0, self.bytes / self.total_bytes) if self.total_bytes else 1.0

    def left(self):
        """Seconds left at the rate so far; None before there is a rate."""
        elapsed = self.clock() - self.began
        f = self.fraction()
        if f <= 0 or elapsed <= 0:
            return None
        return elapsed * (1 - f) / f

    def status(self):
        parts = ["%3d%%" % int(100 * self.fraction()),
                 "%d/%d files" % (min(self.files, self.total_files), self.total_files),
                 "%s/%s" % (_mb(self.bytes), _mb(self.total_bytes))]
        if self.total_blocks is not None:
            parts.append("%d/%d blocks" % (self.blocks, self.total_blocks))
        left = self.left()
        parts.append("%s left" % _clock_text(left) if left is not None else "time left unknown")
        return ", ".join(parts)

    def _maybe_show(self):
        if self.began is None:
            return
        now = self.clock()
        if now - self.shown_at < (TERMINAL_REDRAW if self.terminal else self.interval):
            return
        self.shown_at = now
        if self.terminal:
            self._draw()
        else:
            self._line("%s: %s" % (self.what, self.status()))

    def _draw(self):
        filled = int(BAR_CHARS * self.fraction())
        bar = "#" * filled + "." * (BAR_CHARS - filled)
        self.out.write("\r%s [%s] %s\x1b[K" % (self.what, bar, self.status()))
        self.out.flush()

    def _line(self, text):
        self.out.write(text + "\n")
        self.out.flush()
