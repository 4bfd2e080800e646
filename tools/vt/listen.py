# SPDX-License-Identifier: GPL-3.0-or-later
"""What a child who cannot see the screen hears: speakup, the console's screen reader, loaded in
the guest with its software synthesizer, the trainer's German profile applied with
zifferkauz-speakup, and a whole drill of each kind and "alles" typed through the keyboard. What
speakup sends to the synthesizer (read from /dev/softsynthu, as espeakup reads it) is checked
word for word on every screen: the problem with its operator as a German word, each typed key,
the grade line, the closing screen, and the rule's noise: 40 times "minus" until speakup's window
silences its row, none after.

A mark sent through speakup after each screen (its synth_direct file) tells when all of the
screen has come through, so no step waits for speech by the clock. A key's echo is taken as
speakup says it while the key is down (its name, "vier") or, should the trainer echo it only
after the key is up on a busy machine, as the digit itself, which the synthesizer also says as
a number; never as an English name.
"""
import os
import re
from functools import partial

import kinds

GERMAN_DIGITS = ["null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"]
SAID_AS = {"+": ["plus"], "-": ["minus"], ":": ["geteilt", "durch"], "X": ["mal"]}
RULE_HEARD = ["minus"] * 40  # the rule's "-" said by name, its "_" silent
COMMAND = re.compile(r"\x01[+-]?\d*[A-Za-z@]")  # the synthesizer's settings in the text
FLUSH = "\x18"  # a key stops the speech: what came before is cut off
PROBLEM = kinds.problem_pattern()
DRILLS = {  # each kind's limit and how many answers are right, and the same for "alles"
    "Addition": ("20", 6),
    "Subtraction": ("21", 3),
    "Division": ("20", 5),
    "Multiplication": ("50", 0),
    "alles": ("100", 4),
}


def drills():
    """Each drill of the menu in its order: its name, menu choice, limit and right answers; a kind
    of the table without a drill here is named."""
    entries = [(kind, digit) for kind, digit, _, _ in kinds.ROWS] + [("alles", kinds.ALL_CHOICE)]
    missing = [kind for kind, _ in entries if kind not in DRILLS]
    if missing:
        raise KeyError(f"tools/vt/listen.py DRILLS has no limit and answers for {missing}")
    return [(kind, digit) + DRILLS[kind] for kind, digit in entries]


def menu_heard():
    """The menu as speakup says it with the German profile: each kind's sign by its name."""
    unsaid = [glyph for glyph in kinds.GLYPHS if glyph not in SAID_AS]
    if unsaid:
        raise KeyError(f"tools/vt/listen.py SAID_AS does not say how the reader says {unsaid}")
    words = ["Was", "möchtest", "Du", "trainieren?"]
    for _, digit, glyph, _ in kinds.ROWS:
        words += [f"{digit}."] + SAID_AS[glyph]
    words += [f"{kinds.ALL_CHOICE}.", "alles", f"{kinds.END_CHOICE}.", "Ende"]
    return words + "Deine Wahl geteilt durch".split()
LIMIT_HEARD = "Wie hoch willst du rechnen geteilt durch".split()
FAREWELL_HEARD = (
    "Der Autor übernimmt keine haftung für entstandene Schäden die durch dieses Programm "
    "entstanden sind oder sein könnten."
).split()


class Misheard(Exception):
    """A screen came right but was not heard as it should: the session goes on."""

    def __init__(self, problems):
        super().__init__("; ".join(problems))
        self.problems = problems


def said(text):
    """What is still said of `text`: the part after the last key's flush, as tokens."""
    return COMMAND.sub(" ", text.rsplit(FLUSH, 1)[-1]).split()


def word_count(tokens):
    return sum(1 for t in tokens if any(ch.isalnum() for ch in t))


class Listen:
    def __init__(self, check, vt, profile):
        self.check = check
        self.vt = vt  # check_console's helpers: the screen's rows and the step's failure
        self.guest = check.guest
        self.profile = profile  # False: speakup as it comes, without a profile
        self.offset = 0  # how much of the synthesizer's text has been looked at
        self.marks = 0
        self.rule = RULE_HEARD
        self.problem = None
        self.right = 0
        self.misheard = []
        self.settings_before = None
        self.figures = {}  # kind: the words of each problem screen, the rule's among them
        self.transcript = []  # all the synthesizer was sent, the marks left out

    # -- hearing

    def heard(self):
        """The synthesizer's text since the last look, once all that was shown has come."""
        self.marks += 1
        mark = f"@@mark {self.marks}@@\n".encode()
        out = self.guest.must(f"synth_mark {self.marks} {self.offset}")
        data = bytes.fromhex("".join(out.split()))
        end = data.find(mark)
        if end < 0:
            raise self.vt.GuestError(f"the mark did not come through speakup: {data[-200:]!r}")
        self.offset += end + len(mark)
        text = data[:end].decode("utf-8", errors="replace")
        self.transcript.append(text)
        return text

    def expect(self, what, want, text):
        got = said(text)
        if got != want:
            self.misheard.append(
                f"{what}: expected to hear {' '.join(want)!r}, heard {' '.join(got)!r}"
            )
        return got

    def done(self):
        """Ends a step: what was misheard in it fails it, without breaking off the session."""
        problems, self.misheard = self.misheard, []
        if problems:
            raise Misheard(problems)

    def header(self):
        return ["Zifferkauz", "1.0"] + self.rule

    # -- typing

    def type_keys(self, text, row):
        """Types `text` on the line that begins at `row`, a key at a time, each heard."""
        for n, key in enumerate(text, start=1):
            self.check.keys(key)
            self.check.wait_for(lambda s, shown=text[:n]: self.vt.line_problems(s, shown, row))
            got = said(self.heard())
            if got not in ([GERMAN_DIGITS[int(key)]], [key]):
                self.misheard.append(
                    f"the key {key}: expected to hear {GERMAN_DIGITS[int(key)]!r}, "
                    f"heard {' '.join(got)!r}"
                )

    def enter(self, check):
        self.check.keys("ret")
        self.check.wait_for(check)
        return self.heard()

    # -- the screens, each waited for on the VT, then heard

    def menu_heard(self):
        text = self.enter(
            lambda s: self.vt.row_problems(s, self.vt.header() + self.vt.MENU)
            + self.vt.cursor_problems(s, self.vt.MENU_CURSOR_ROW, 1)
        )
        self.expect("the menu", self.header() + menu_heard(), text)

    def start_menu(self):
        self.check.start()
        self.check.wait_for(
            lambda s: self.vt.row_problems(s, self.vt.header() + self.vt.MENU)
            + self.vt.cursor_problems(s, self.vt.MENU_CURSOR_ROW, 1)
        )
        self.expect("the menu", self.header() + menu_heard(), self.heard())
        self.done()

    def limit_screen(self, choice):
        self.right = 0
        self.type_keys(choice, 15)
        text = self.enter(
            lambda s: self.vt.row_problems(s, self.vt.header() + ["Wie hoch willst du rechnen:"])
            + self.vt.cursor_problems(s, 5, 1)
        )
        self.expect("the limit screen", self.header() + LIMIT_HEARD, text)
        self.done()

    def problem_screen(self, kind, typed, row):
        self.type_keys(typed, row)
        shown = []

        def check(s):
            problems = self.vt.row_problems(s, self.vt.header() + ["", PROBLEM])
            problems += self.vt.cursor_problems(s, 6, 1)
            if not problems:
                shown[:] = [PROBLEM.fullmatch(s.row(5)).groups()]
            return problems

        text = self.enter(check)
        a, glyph, b, rounded = shown[0]
        self.problem = (int(a), glyph, int(b))
        want = ["Was", "gibt", a] + SAID_AS[glyph] + [b]
        if rounded:
            want += ["Ergebniss", "bitte", "runden"]
        got = self.expect(f"the problem {a}{glyph}{b}", self.header() + want, text)
        self.figures.setdefault(kind, []).append((word_count(got), glyph, bool(self.rule)))
        self.done()

    def reread(self):
        # Keypad 7 (Num Lock off) is speakup's key for the line above: the problem, read again
        # as the child hears it after the screen has gone by.
        a, glyph, b = self.problem
        self.check.keys("kp_7")
        self.guest.run(f"synth_wait {self.offset} 'Was gibt'")
        self.expect("keypad 7", ["Was", "gibt", str(a)] + SAID_AS[glyph] + [str(b)], self.heard())
        self.done()

    def erased(self):
        # Backspace: speakup says the character erased, while the key is down.
        self.type_keys("9", 6)
        self.guest.send_key("backspace", hold_ms=200)
        self.check.wait_for(lambda s: self.vt.line_problems(s, "", 6))
        got = said(self.heard())
        if got not in (["neun"], []):
            self.misheard.append(f"Backspace over 9: expected to hear 'neun', heard {got!r}")
        self.done()

    def answer(self, right):
        value = kinds.answer_of(*self.problem)
        self.right += right
        return str(value if right else value + 1)

    def grade_screen(self, typed):
        self.type_keys(typed, 6)
        german, swiss = max(1, 6 - self.right), min(6, 1 + self.right)
        text = self.enter(
            lambda s: self.vt.row_problems(
                s,
                self.vt.header()
                + ["", f"Du hast die Noten: {german} in Deutschland oder die Note"]
                + [f"{swiss} in der Schweiz!", "", "((ENTER))"],
            )
            + self.vt.cursor_problems(s, 9, 1)
        )
        want = f"Du hast die Noten geteilt durch {german} in Deutschland oder die Note {swiss}"
        want = want.split() + "in der Schweiz! ENTER".split()
        self.expect("the grade screen", self.header() + want, text)
        self.done()

    def back_to_menu(self):
        self.menu_heard()
        self.done()

    def farewell(self):
        self.type_keys(kinds.END_CHOICE, 15)
        text = self.enter(
            lambda s: self.vt.row_problems(s, self.vt.header() + ["", ""] + self.vt.FAREWELL)
            + self.vt.cursor_problems(s, 8, 1)
            + ([] if s.rc == 0 else [f"exit code: expected 0, saw {s.rc}"])
        )
        self.expect("the closing screen", self.header() + FAREWELL_HEARD, text)
        self.done()

    # -- speakup and the profile

    def speakup_command(self, arguments):
        """zifferkauz-speakup as sudo runs it from a German desktop: in its locale."""
        return f"LANG=de_DE.UTF-8 /usr/sbin/zifferkauz-speakup {arguments}"

    def loaded(self):
        # The command tells a family that speakup is not there yet.
        out, status = self.guest.run(self.speakup_command("an"))
        if status != 1 or "Speakup läuft nicht" not in out:
            raise self.vt.StepFailed(
                [f"zifferkauz-speakup without speakup: status {status}, said {out.strip()!r}"],
                self.check.snap(),
            )
        self.guest.must("speakup_start")
        self.heard()  # the synthesizer's settings and "software synth found"

    def applied(self):
        self.settings_before = self.guest.must("speakup_settings")
        # A profile that names a file outside speakup's folder is refused before anything is
        # written or kept.
        self.guest.must("printf 'punc_level 3\\n../../../tmp/x 1\\n' >/tmp/outside.profile")
        out, status = self.guest.run(self.speakup_command("an /tmp/outside.profile"))
        unchanged = self.guest.must("speakup_settings") == self.settings_before
        kept = self.guest.run("[ -e /run/zifferkauz-speakup/saved ]")[1] == 0
        if status != 1 or "Zeile 2: kein Feld von Speakup" not in out or not unchanged or kept:
            raise self.vt.StepFailed(
                [f"a profile naming ../../../tmp/x: status {status}, said {out.strip()!r}, "
                 f"settings unchanged: {unchanged}, a state kept: {kept}"],
                self.check.snap(),
            )
        # Applied twice: the second keeps what the first found as what comes back.
        for _ in range(2):
            out = self.guest.must(self.speakup_command("an"))
            if "ist eingestellt" not in out:
                raise self.vt.StepFailed([f"zifferkauz-speakup an said {out.strip()!r}"],
                                         self.check.snap())
        # Every line of it, those with the umlauts and signs outside ASCII too.
        unapplied = self.guest.must(
            "profile_unapplied /usr/share/zifferkauz/speakup-de.profile"
        ).split()
        if unapplied:
            raise self.vt.StepFailed(
                [f"speakup does not show the profile's lines {' '.join(unapplied)}"],
                self.check.snap(),
            )
        # Setting the level sets the synthesizer's punctuation: the profile must leave it at 0,
        # or espeak-ng would name every sign speakup passes on.
        punct = re.findall(r"\x01(\d+)b", self.heard())
        if punct[-1:] != ["0"]:
            raise self.vt.StepFailed(
                [f"the synthesizer's punctuation level was set to {punct}, not last to 0"],
                self.check.snap(),
            )

    def window(self):
        # The speakup key (Caps Lock) with Ctrl-Y puts the reading cursor on row 1, with O on
        # row 2; F2 twice there makes the row speakup's window, F4 silences it.
        for chord in ["ctrl-y", "o", "f2", "f2", "f4"]:
            self.check.keys("caps_lock-" + chord)
        # Its last answer tells that speakup has taken them all (or after 30 s, that it has not).
        self.guest.run(f"synth_wait {self.offset} 'window silenced'")
        got = said(self.heard())
        if got != ["window", "silenced"]:
            raise self.vt.StepFailed([f"speakup answered {' '.join(got)!r}"], self.check.snap())
        self.rule = []

    def taken_back(self):
        out = self.guest.must(self.speakup_command("aus"))
        after = self.guest.must("speakup_settings")
        problems = []
        if "wie vor dem Zifferkauz-Profil" not in out:
            problems.append(f"zifferkauz-speakup aus said {out.strip()!r}")
        before_lines, after_lines = self.settings_before.splitlines(), after.splitlines()
        if before_lines != after_lines:
            changed = [line for line in after_lines if line not in before_lines][:5]
            problems.append(f"speakup's settings differ from before the profile: {changed}")
        again = self.guest.must(self.speakup_command("aus"))
        if "nichts zu tun" not in again:
            problems.append(f"taken back twice, it said {again.strip()!r}")
        if problems:
            raise self.vt.StepFailed(problems, self.check.snap())

    # -- the session

    def steps(self):
        steps = [("speakup loaded, /dev/softsynthu read", self.loaded)]
        if self.profile:
            steps.append(
                ("a profile outside speakup refused; the German one applied in de_DE.UTF-8, twice, "
                 "every line", self.applied)
            )
        steps += [
            ("the menu heard, the rule as 40 times minus", self.start_menu),
            ("choice 1: the limit screen heard",
             lambda: self.limit_screen(kinds.choice_of("Addition"))),
            ("limit 20: the first problem heard", lambda: self.problem_screen("Addition", "20", 5)),
            ("speakup's window over row 2 (its keys): the rule silent", self.window),
        ]
        for kind, choice, limit, right in drills():
            if kind != "Addition":  # its limit screen and first problem come above
                limit_screen = partial(self.limit_screen, choice)
                first_problem = partial(self.problem_screen, kind, limit, 5)
                steps.append((f"{kind}: choice {choice}, the limit screen", limit_screen))
                steps.append((f"{kind}: limit {limit}, problem 1", first_problem))
            if kind == "Subtraction":
                steps.append(("keypad 7: the problem again", self.reread))
                steps.append(("9 typed and erased: Backspace says it", self.erased))
            for n in range(1, 6):
                steps.append(
                    (f"{kind}: problem {n} answered, problem {n + 1}",
                     partial(self.answered, kind, n <= right))
                )
            steps.append(
                (f"{kind}: problem 6 answered, the grade screen", partial(self.graded, 6 <= right))
            )
            steps.append((f"{kind}: Enter, the menu", self.back_to_menu))
        steps.append(("choice 6: the closing screen heard", self.farewell))
        if self.profile:
            steps.append(("zifferkauz-speakup aus: speakup's settings as before", self.taken_back))
        return steps

    def answered(self, kind, right):
        self.problem_screen(kind, self.answer(right), 6)

    def graded(self, right):
        self.grade_screen(self.answer(right))

    def report(self, out_dir):
        """The figures: the words heard on each problem screen, the operator's among them; the
        whole text sent to the synthesizer is kept beside the pictures of failed steps."""
        path = os.path.join(out_dir, "speakup-heard.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(self.transcript))
        print(f"     all that was sent to the synthesizer: {path}")
        for kind, counts in self.figures.items():
            shown = " ".join(f"{n}({glyph})" + ("*" if rule else "") for n, glyph, rule in counts)
            print(f"     words heard per problem screen, {kind}: {shown}")
        if any(rule for counts in self.figures.values() for _, _, rule in counts):
            print("     (* before speakup's window silenced the rule)")
