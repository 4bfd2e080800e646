# SPDX-License-Identifier: GPL-3.0-or-later
"""What a child reads on a braille display: brltty, the braille screen reader, reviewing tty1
with its TTY driver, which draws the braille window of a display of 40 cells as text on tty2.
The window follows the cursor, the answer line, and the display's Up key (typed on tty2, where
brltty reads the display's keys) shows the problem above it as it stands, its sign included:
braille needs no profile.
"""
import re

CELLS = 40


class Braille:
    def __init__(self, check, vt):
        self.check = check
        self.vt = vt  # check_console's helpers: the screen's rows and the step's failure
        self.guest = check.guest
        self.problem = None

    def window(self):
        out = self.guest.must("braille_window")
        cells = [int(v, 16) for v in re.findall(r"\b[0-9a-f]{8}\b", out)]
        return "".join(chr(c) for c in cells[:CELLS]).rstrip(" ")

    def shows(self, want, what):
        """Waits for the braille window to show `want`; fails the step with what it showed."""
        seen = []

        def check(screen):
            seen[:] = [self.window()]
            if seen[0] == want:
                return []
            return [f"{what}: the braille window shows {seen[0]!r}, not {want!r}"]

        self.check.wait_for(check)

    def type_shown(self, text, row):
        for n in range(1, len(text) + 1):
            self.check.keys(text[n - 1])
            self.check.wait_for(lambda s, shown=text[:n]: self.vt.line_problems(s, shown, row))
        self.shows(text, "typed")

    def started(self):
        self.check.start()
        self.check.wait_for(
            lambda s: self.vt.row_problems(s, self.vt.header() + self.vt.MENU)
            + self.vt.cursor_problems(s, 15, 1)
        )
        self.guest.must("brltty_start")
        # The window stands on the cursor's row: the choice shows as it is typed.
        self.type_shown("1", 15)

    def problem_screen(self):
        self.check.keys("ret")
        self.check.wait_for(
            lambda s: self.vt.row_problems(s, self.vt.header() + ["Wie hoch willst du rechnen:"])
        )
        self.type_shown("20", 5)
        self.check.keys("ret")
        shown = []

        def check(s):
            problems = self.vt.row_problems(s, self.vt.header() + ["", self.vt.PROBLEM])
            if not problems:
                shown[:] = [s.row(5)]
            return problems

        self.check.wait_for(check)
        self.problem = shown[0]
        a, b = map(int, self.vt.PROBLEM.fullmatch(self.problem).groups())
        self.type_shown(str(a + b), 6)

    def line_above(self):
        # The display's Up, typed where brltty reads the display's keys, then tty1 in front again.
        self.guest.must("chvt 2")
        self.check.keys("up")
        try:
            self.shows(self.problem, "after the display's Up")
        finally:
            self.guest.must("chvt 1")

    def stopped(self):
        self.guest.must("brltty_stop")
        self.check.stop()

    def steps(self):
        return [
            ("brltty on tty2 reviewing tty1: the typed choice in the window", self.started),
            ("the limit and the answer in the window as typed", self.problem_screen),
            ("the display's Up: the problem with its + in the window", self.line_above),
            ("brltty and the trainer ended", self.stopped),
        ]
