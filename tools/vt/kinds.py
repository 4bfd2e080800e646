# SPDX-License-Identifier: GPL-3.0-or-later
"""The menu and the answers as the console check knows them, read from the program's table of
kinds (drills/problems.hpp, kDrillKinds), as the C++ tests' tests/support/kinds.hpp has them:
each kind's menu digit, glyph and suffix, the choices of "alles" and of the end, the menu's
entries, and the answer to a problem by its sign, which names a problem of a kind it has no
answer for."""
import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "drills",
                     "problems.hpp")
ROW = re.compile(r"\{DrillKind::(\w+), '(.)', '(.)', \"([^\"]*)\"\}")


def read_rows(path=TABLE):
    """The rows of kDrillKinds: (kind, menu digit, glyph, suffix), in the menu's order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("kDrillKinds[] = {"):]
    table = table[:table.index("};")]
    return ROW.findall(table)


ROWS = read_rows()
ALL_CHOICE = str(len(ROWS) + 1)
END_CHOICE = str(len(ROWS) + 2)
NO_CHOICE = str(len(ROWS) + 3)  # the first digit no entry has
GLYPHS = "".join(glyph for _, _, glyph, _ in ROWS)


def choice_of(kind):
    for name, digit, _, _ in ROWS:
        if name == kind:
            return digit
    raise KeyError(f"no kind {kind} in the table of kinds ({TABLE})")


def menu_entries():
    """The menu's entries, one a row: "1. +" to the end's."""
    return ([f"{digit}. {glyph}" for _, digit, glyph, _ in ROWS]
            + [f"{ALL_CHOICE}. alles", f"{END_CHOICE}. Ende"])


def problem_pattern():
    """A problem line of any kind: its operands, its sign and its suffix."""
    signs = "".join(sorted(GLYPHS, key=lambda g: g != "-"))  # a "-" first stands for itself
    return re.compile(r"Was gibt (\d+)([" + re.escape(signs) + r"])(\d+)( \(Ergebniss bitte runden\))?")


def answer_of(a, glyph, b):
    """The answer that counts: the sum, the difference, the product, the quotient rounded, halves
    away from zero."""
    kinds = {glyph: kind for kind, _, glyph, _ in ROWS}
    kind = kinds.get(glyph)
    if kind == "Addition":
        return a + b
    if kind == "Subtraction":
        return a - b
    if kind == "Multiplication":
        return a * b
    if kind == "Division":
        q, r = abs(a) // b, abs(a) % b
        q += 2 * r >= b
        return q if a >= 0 else -q
    raise ValueError(f"the problem {a}{glyph}{b} is of a kind that tools/vt/kinds.py answer_of has "
                     f"no answer for" + ("" if kind else " (no kind of the table shows its sign)"))
