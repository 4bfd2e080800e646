#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The trainer on the Linux console itself: Debian's kernel booted in QEMU, the trainer on tty1
as its controlling terminal, keys typed through QEMU's keyboard (so they take the keyboard
driver, the VT's keymap and the line discipline), the screen read back from /dev/vcsu1 and the
cursor from /dev/vcsa1 over a shell on the serial port.

Usage: tools/vt/check_console.py --kernel VMLINUZ --root DIR --out DIR --work DIR
tools/check-console builds the initramfs and calls this.
"""
import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import braille  # noqa: E402
import kinds  # noqa: E402
import listen  # noqa: E402
from guest import Guest, GuestError, pack_initramfs  # noqa: E402

WAIT = 30  # seconds a step waits for the screen it expects; it is there in well under one
HOLD_MS = 30  # how long each key is held down
CHUNK = 10  # keys typed before the screen is looked at again

RULE = "-_" * 40
MENU = ["", "Was möchtest Du trainieren?", ""] + kinds.menu_entries() + ["", "Deine Wahl:"]
MENU_CURSOR_ROW = 3 + len(MENU) + 1  # the choice is typed below the prompt
FAREWELL = [
    "Der Autor übernimmt keine haftung für entstandene Schäden die durch dieses",
    "Programm entstanden sind oder sein könnten.",
]
PROBLEM = re.compile(r"Was gibt (\d+)\+(\d+)")
TIMES = re.compile(r"Was gibt (\d+)X(\d+)")


def twister_first_outputs(seed):
    """The first two outputs of a Mersenne Twister (mt19937) seeded with `seed`: those of its
    words 0 to 2 and 397 and 398, the recurrence run up to 398 and no further."""

    def word(w, i):
        return (1812433253 * (w ^ (w >> 30)) + i) & 0xFFFFFFFF

    def twisted(w, following, far):
        y = (w & 0x80000000) | (following & 0x7FFFFFFF)
        return far ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)

    def tempered(y):
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return (y ^ (y >> 18)) & 0xFFFFFFFF

    w1 = word(seed, 1)
    w2 = word(w1, 2)
    w = w2
    for i in range(3, 398):
        w = word(w, i)
    return tempered(twisted(seed, w1, w)), tempered(twisted(w1, w2, word(w, 398)))


def times_pair(hundredth, limit=65535):
    """The pair a multiplication drill at limit 5 x `limit` draws when seeded at that hundredth
    of the day, the bound being `limit` itself; None where an output is rejected."""
    first = twister_first_outputs(hundredth % 8640000)
    reject = (1 << 32) % limit
    if min(first) < reject:
        return None
    return first[0] % limit, first[1] % limit


def passing_after_a_set(from_second, limit=65535):
    """A whole second to set the clock to, at or after `from_second` (UTC, since the epoch), and
    the pair the drill then shows: the first hundredth from that second on whose pair passes,
    one to three seconds later, as the loop that draws at every hundredth would find it."""
    previous = None
    u = from_second * 100
    while True:
        pair = times_pair(u, limit)
        if pair and pair[0] * pair[1] <= limit:
            second = u // 100 - 2
            if previous is not None and second * 100 > previous:
                return second, pair, u
            previous = u
        u += 1


class StepFailed(Exception):
    def __init__(self, problems, screen):
        super().__init__("; ".join(problems))
        self.problems = problems
        self.screen = screen


class Screen:
    def __init__(self, lines, columns, x, y, cells, rc):
        self.lines = lines
        self.columns = columns
        self.cursor = (y + 1, x + 1)  # row, column, from 1
        self.cells = cells
        self.rows = [
            "".join(chr(c) for c in cells[r * columns : (r + 1) * columns]).rstrip(" ")
            for r in range(lines)
        ]
        self.rc = rc

    def row(self, n):
        return self.rows[n - 1]

    def show(self):
        out = [
            f"the screen ({self.columns}x{self.lines}, cursor at row {self.cursor[0]} "
            f"column {self.cursor[1]}, exit code {'none yet' if self.rc is None else self.rc}):"
        ]
        last = max((i for i, r in enumerate(self.rows) if r), default=0)
        last = max(last, self.cursor[0] - 1)
        for i, r in enumerate(self.rows[: last + 1], start=1):
            out.append(f"{i:3d}|{r}")
        return "\n".join(out)


def describe(text):
    """A row as the report shows it: non-ASCII characters with their code points."""
    if all(ord(ch) < 128 for ch in text):
        return repr(text)
    return repr(text) + " (" + " ".join(f"U+{ord(ch):04X}" for ch in text if ord(ch) > 127) + ")"


def row_problems(screen, expected, first=1, rest_blank=True):
    """Rows from `first` on as `expected` says (a text, or a pattern to match); with
    `rest_blank`, every other row below them blank."""
    problems = []
    for n, want in enumerate(expected, start=first):
        got = screen.row(n)
        if isinstance(want, re.Pattern):
            if not want.fullmatch(got):
                problems.append(f"row {n}: expected {want.pattern!r}, saw {describe(got)}")
        elif got != want:
            where = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), None)
            if where is None:
                where = min(len(got), len(want))
            problems.append(
                f"row {n}: expected {describe(want)} ({len(want)} characters), saw "
                f"{describe(got)} ({len(got)} characters), first difference at column {where + 1}"
            )
    if rest_blank:
        for n in range(first + len(expected), screen.lines + 1):
            if screen.row(n):
                problems.append(f"row {n}: expected empty, saw {describe(screen.row(n))}")
    return problems


def cursor_problems(screen, row, column):
    if screen.cursor == (row, column):
        return []
    return [
        f"cursor: expected row {row} column {column}, saw row {screen.cursor[0]} "
        f"column {screen.cursor[1]}"
    ]


def header(columns=80):
    # The console wraps at its width; the rule's line end then moves on from the row after it.
    if columns >= 80:
        return ["Zifferkauz 1.0", RULE, ""]
    return ["Zifferkauz 1.0", RULE[:columns], RULE[columns:]]


class Check:
    def __init__(self, guest, out_dir):
        self.guest = guest
        self.out_dir = out_dir
        self.modes_before = None
        self.passed = 0
        self.failed = 0
        self.skipped = 0
        self.problem = None  # the operands of the problem on the screen

    # -- the guest

    def snap(self):
        for _ in range(10):
            output, _ = self.guest.run("snap")
            screen = parse_snap(output)
            if screen:
                return screen
            # A kernel message broke into the answer: look again.
        raise GuestError(f"the guest's screen could not be read; it answered:\n{output[:2000]}")

    def wait_for(self, check):
        """Looks at the screen until `check` finds nothing wrong with it; fails the step with
        what was wrong and the last screen after WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while True:
            screen = self.snap()
            problems = check(screen)
            if not problems:
                return screen
            if time.monotonic() > deadline:
                raise StepFailed(problems, screen)
            time.sleep(0.05)

    def keys(self, *names):
        """Types keys, each a qcode or a chord such as "ctrl-c"."""
        for name in names:
            self.guest.send_key(*name.split("-"), hold_ms=HOLD_MS)

    def modes(self):
        return self.guest.must("stty -g -F /dev/tty1").strip()

    def start(self, columns=80):
        self.guest.must(f"stty -F /dev/tty1 cols {columns} rows 25")
        self.modes_before = self.modes()
        self.guest.must("start_trainer")

    def stop(self):
        self.guest.must(f"stop_trainer {self.modes_before}")

    # -- running the steps

    def session(self, title, steps):
        print(f"-- {title}")
        for i, (name, step) in enumerate(steps):
            began = time.monotonic()
            try:
                step()
            except listen.Misheard as misheard:
                # The screens are right, only not heard so: the session goes on.
                self.failed += 1
                print(f"FAIL {name} ({time.monotonic() - began:.1f} s)")
                for p in misheard.problems:
                    print(f"     {p}")
                continue
            except StepFailed as failure:
                self.failed += 1
                print(f"FAIL {name} ({time.monotonic() - began:.1f} s)")
                for p in failure.problems:
                    print(f"     {p}")
                print("     " + failure.screen.show().replace("\n", "\n     "))
                file_name = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-") + ".png"
                picture = self.guest.screendump(os.path.join(self.out_dir, file_name))
                print(f"     the same screen as a picture: {picture}")
                for later, _ in steps[i + 1 :]:
                    self.skipped += 1
                    print(f"skip {later} (the run broke off at the step before)")
                self.stop()
                return
            self.passed += 1
            print(f"ok   {name} ({time.monotonic() - began:.1f} s)")

    # -- the steps

    def menu(self, columns=80):
        def check(s):
            problems = []
            if (s.lines, s.columns) != (25, columns):
                problems.append(f"the VT is {s.columns}x{s.lines}, not {columns}x25")
                return problems
            return row_problems(s, header(columns) + MENU) + cursor_problems(s, MENU_CURSOR_ROW, 1)

        self.wait_for(check)

    def modes_raw(self):
        during = self.modes()
        if during == self.modes_before:
            raise StepFailed([f"tty1 still in the modes it had before: {during}"], self.snap())

    def modes_restored(self):
        after = self.modes()
        if after != self.modes_before:
            raise StepFailed(
                [f"tty1's modes before: {self.modes_before}", f"and after: {after}"], self.snap()
            )

    def type_text(self, text, row):
        """Types `text` on the answer line that begins at `row`, chunk by chunk, each time
        waiting for the line to show all of it so far, wrapped at 80 columns."""
        assert text.isdigit() or not text
        for begin in range(0, len(text), CHUNK):
            self.keys(*text[begin : begin + CHUNK])  # a digit's key is named by the digit
            shown = text[: begin + CHUNK]
            self.wait_for(lambda s: line_problems(s, shown, row))

    def choose(self, digit):
        self.keys(digit, "ret")

    def limit_screen(self):
        self.choose(kinds.choice_of("Addition"))
        self.wait_for(
            lambda s: row_problems(s, header() + ["Wie hoch willst du rechnen:"])
            + cursor_problems(s, 5, 1)
        )

    def problem_screen(self):
        def check(s):
            problems = row_problems(s, header() + ["", PROBLEM]) + cursor_problems(s, 6, 1)
            if not problems:
                a, b = map(int, PROBLEM.fullmatch(s.row(5)).groups())
                if a > 9 or b > 9:
                    problems.append(f"operands {a} and {b} above 9 at the limit 20")
            return problems

        screen = self.wait_for(check)
        self.problem = tuple(map(int, PROBLEM.fullmatch(screen.row(5)).groups()))

    def first_problem(self):
        self.keys("2", "0", "ret")
        self.problem_screen()

    LONG = ("1234567890" * 13)[:126]

    def wrap(self):
        self.type_text(self.LONG, 6)

    def no_127th(self):
        # The 127th key must be ignored: after it and a Backspace, 125 characters are left.
        self.keys("9", "backspace")
        self.wait_for(lambda s: line_problems(s, self.LONG[:125], 6))

    def backspace_across(self):
        # 45 characters on row 7, and one more takes the last of row 6.
        for _ in range(46):
            self.keys("backspace")
        self.wait_for(lambda s: line_problems(s, self.LONG[:79], 6))
        self.keys("5")
        self.wait_for(lambda s: line_problems(s, self.LONG[:79] + "5", 6))

    def esc_erases(self):
        self.keys("esc")
        self.wait_for(lambda s: line_problems(s, "", 6))

    def control_keys(self):
        # The line before is the limit, 20. With the line discipline's own meanings these would
        # end the input (Ctrl-D), stop the output (Ctrl-S) or do nothing at all.
        for key, shown in [("ctrl-d", "2"), ("ctrl-f", "20"), ("ctrl-s", "2"), ("ctrl-a", "")]:
            self.keys(key)
            self.wait_for(lambda s: line_problems(s, shown, 6))

    def keys_ignored(self):
        # Each of the first sends an escape sequence on the VT (F1 the console's own ESC [ [ A);
        # Ctrl-\ would be SIGQUIT and Ctrl-Z SIGTSTP if the line discipline still made signals.
        # The digit after them shows when the trainer has read them all.
        self.keys("up", "down", "left", "right", "home", "end", "delete", "f1", "f5", "f12")
        self.keys("tab", "ctrl-z", "ctrl-backslash", "ctrl-q")
        self.keys("7")
        self.wait_for(lambda s: line_problems(s, "7", 6))
        self.keys("backspace")
        self.wait_for(lambda s: line_problems(s, "", 6))

    def answer(self, right):
        a, b = self.problem
        value = kinds.answer_of(a, "+", b)
        text = str(value if right else value + 1)
        self.type_text(text, 6)
        self.keys("ret")

    def six_answers(self):
        # Three right, three wrong: the result screen shows 3 and 4.
        for n in range(1, 7):
            self.answer(right=n <= 3)
            if n < 6:
                self.problem_screen()
        self.wait_for(
            lambda s: row_problems(
                s,
                header()
                + ["", "Du hast die Noten: 3 in Deutschland oder die Note", "4 in der Schweiz!"]
                + ["", "((ENTER))"],
            )
            + cursor_problems(s, 9, 1)
        )

    def back_to_menu(self):
        self.keys("ret")
        self.menu()

    def german_keymap(self):
        self.guest.must("loadkmap </de.bkeymap")
        self.limit_screen()
        self.first_problem()
        # Where the US keyboard has ; ' [ - the German one has ö ä ü ß; AltGr-E gives ¤, which
        # code page 437 lacks, so it is ignored (the 7 after it shows that it has been read).
        self.keys("semicolon", "apostrophe", "bracket_left", "minus", "shift-semicolon")
        self.keys("alt_r-e", "7")
        self.wait_for(lambda s: line_problems(s, "öäüßÖ7", 6))
        self.keys("backspace", "backspace")  # each takes one column, a two-byte character too
        self.wait_for(lambda s: line_problems(s, "öäüß", 6))
        self.keys("esc")
        self.wait_for(lambda s: line_problems(s, "", 6))

    def ctrl_c(self):
        self.keys("ctrl-c")
        self.wait_for(
            lambda s: row_problems(s, header() + ["", PROBLEM, "^C"])
            + ([] if s.rc == 255 else [f"exit code: expected 255, saw {s.rc}"])
        )

    def resize(self, columns):
        # Under the running trainer (SIGWINCH): the next screen wraps at the new width.
        self.guest.must(f"stty -F /dev/tty1 cols {columns}")

    def menu_after_resize(self):
        self.resize(80)
        self.choose(kinds.NO_CHOICE)  # no entry: the menu again
        self.menu()

    def times_wait(self):
        # Limit 327675: the bound 65535, so one pair in about 5400 passes, a wait of a minute.
        self.choose(kinds.choice_of("Multiplication"))
        self.wait_for(
            lambda s: row_problems(s, header() + ["Wie hoch willst du rechnen:"])
            + cursor_problems(s, 5, 1)
        )
        self.keys(*"327675", "ret")
        self.wait_for(
            lambda s: row_problems(s, header() + ["Wie hoch willst du rechnen:", "327675"])
            + cursor_problems(s, 6, 1)
        )
        time.sleep(1)  # asleep in its wait by now

    def next_times_wait(self):
        self.keys("0", "ret")
        time.sleep(1)

    def ctrl_c_in_times(self):
        self.keys("ctrl-c")
        self.wait_for(lambda s: [] if s.rc == 255 else [f"exit code: expected 255, saw {s.rc}"])

    def clock_set(self, by):
        """The wall clock set by about `by` seconds during the wait: the problem comes when and as
        the loop that draws at every hundredth would show it, at the first passing hundredth
        after the set."""
        now = int(self.guest.must("date +%s").strip())
        second, pair, due = passing_after_a_set(now + by)
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(second))
        self.guest.must(f"date -u -s '{stamp}' >/dev/null")
        set_at = time.monotonic()
        expected = f"Was gibt {pair[0]}X{pair[1]}"
        screen = self.wait_for(
            lambda s: row_problems(s, header() + ["", expected]) + cursor_problems(s, 6, 1)
        )
        took = time.monotonic() - set_at
        late = took - (due - second * 100) / 100
        if late > 3:
            raise StepFailed([f"{expected} came {late:.1f} s after its hundredth"], screen)

    def farewell_after_resize(self):
        self.resize(60)
        self.farewell(columns=60)

    def farewell(self, columns=80):
        self.choose(kinds.END_CHOICE)
        rows = FAREWELL
        if columns < 80:
            rows = [FAREWELL[0][:columns], FAREWELL[0][columns:], FAREWELL[1]]
        end_row = 6 + len(rows)
        self.wait_for(
            lambda s: row_problems(s, header(columns) + ["", ""] + rows)
            + cursor_problems(s, end_row, 1)
            + ([] if s.rc == 0 else [f"exit code: expected 0, saw {s.rc}"])
        )


def line_problems(screen, text, row):
    """An answer line typed at the start of `row`: 80 characters a row, the cursor after it."""
    rows = [text[i : i + 80] for i in range(0, max(len(text), 1), 80)]
    if len(text) % 80 == 0 and text:
        rows.append("")  # the cursor already stands on the next row
    cursor = (row + len(text) // 80, len(text) % 80 + 1)
    return row_problems(screen, rows, first=row) + cursor_problems(screen, *cursor)


def parse_snap(output):
    head = re.search(r"^S\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*$", output, re.M)
    tail = re.search(r"^R (\S+)\s*$", output, re.M)
    if not head or not tail:
        return None
    lines, columns, x, y = map(int, head.groups())
    cells = [int(v, 16) for v in re.findall(r"\b[0-9a-f]{8}\b", output[head.end() : tail.start()])]
    if len(cells) != lines * columns:
        return None
    rc = None if tail.group(1) == "-" else int(tail.group(1))
    return Screen(lines, columns, x, y, cells, rc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--root", required=True, help="the guest's files, packed as its initramfs")
    parser.add_argument("--out", required=True, help="where pictures of failed steps go")
    parser.add_argument("--work", required=True, help="a folder for the sockets and the initramfs")
    parser.add_argument(
        "--no-speakup-profile", action="store_true",
        help="speakup as it comes, without the German profile (its faults then fail the check)",
    )
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    began = time.monotonic()
    initramfs = os.path.join(args.work, "initramfs.cpio")
    pack_initramfs(args.root, initramfs)
    boot_began = time.monotonic()
    guest = Guest(args.kernel, initramfs, args.work, os.path.join(args.out, "qemu.log"))
    try:
        guest.wait_ready()
        print(f"booted in {time.monotonic() - boot_began:.1f} s")
        c = Check(guest, args.out)
        run(c, profile=not args.no_speakup_profile)
    except GuestError as error:
        print(f"FAIL the guest: {error}")
        return 1
    finally:
        guest.close()
    print(f"console check took {time.monotonic() - began:.1f} s")
    print(f"console check: {c.passed} passed, {c.failed} failed, {c.skipped} skipped")
    return 1 if c.failed or c.skipped else 0


def run(c, profile):
    c.start()
    c.session(
        "tty1 at 80x25: a drill, the line editor, the German keymap, Ctrl-C",
        [
            ("menu: its rows, the umlaut, the cursor on row 15", c.menu),
            ("tty1 in raw modes while the trainer runs", c.modes_raw),
            ("choice 1: the limit screen", c.limit_screen),
            ("limit 20: the problem screen", c.first_problem),
            ("126 characters wrap at column 80", c.wrap),
            ("a 127th character is ignored", c.no_127th),
            ("Backspace back across the row break", c.backspace_across),
            ("Esc erases the line", c.esc_erases),
            ("Ctrl-D, Ctrl-F bring back the line before; Ctrl-S, Ctrl-A erase", c.control_keys),
            ("cursor and function keys, Tab, Ctrl-Z, Ctrl-\\, Ctrl-Q ignored", c.keys_ignored),
            ("six answers, three right: the result screen", c.six_answers),
            ("the closing prompt brings the menu back", c.back_to_menu),
            ("German keymap (loadkmap): ö ä ü ß Ö typed into an answer", c.german_keymap),
            ("Ctrl-C: ^C and exit code 255", c.ctrl_c),
            ("tty1's modes after Ctrl-C as before", c.modes_restored),
        ],
    )
    c.start()
    c.session(
        "tty1 at 80x25: the end by choice 6",
        [
            ("menu", c.menu),
            ("choice 6: the closing screen, the cursor on row 8, exit code 0", c.farewell),
            ("tty1's modes after choice 6 as before", c.modes_restored),
        ],
    )
    c.start()
    c.session(
        "tty1 at 80x25: the wall clock set during a multiplication wait",
        [
            ("menu", c.menu),
            ("choice 4, limit 327675: the first problem's wait", c.times_wait),
            ("set back an hour: the first passing hundredth after it", lambda: c.clock_set(-3600)),
            ("an answer: the second problem's wait", c.next_times_wait),
            ("set forward an hour: the first passing hundredth after it", lambda: c.clock_set(3600)),
            ("Ctrl-C: exit code 255", c.ctrl_c_in_times),
            ("tty1's modes as before", c.modes_restored),
        ],
    )
    c.start(columns=60)
    c.session(
        "tty1 set to 60x25",
        [
            ("menu at 60 columns", lambda: c.menu(columns=60)),
            ("set to 80 columns meanwhile: the next menu at 80", c.menu_after_resize),
            ("and to 60 again: the closing screen at 60 columns", c.farewell_after_resize),
            ("tty1's modes as before", c.modes_restored),
        ],
    )
    c.session(
        "brltty, the TTY braille driver: the braille window of 40 cells",
        braille.Braille(c, sys.modules[__name__]).steps(),
    )
    # Last: once loaded, speakup stays, and it takes the speakup key (Caps Lock) for its own.
    heard = listen.Listen(c, sys.modules[__name__], profile)
    c.session(
        "speakup on tty1"
        + (", the German profile" if profile else ", without the profile")
        + ": a drill of each kind and alles, heard",
        heard.steps(),
    )
    heard.report(c.out_dir)


if __name__ == "__main__":
    sys.exit(main())
