// SPDX-License-Identifier: GPL-3.0-or-later
// The reads: keys taken one by one, edited and echoed or taken as a pipe's lines stand, a line,
// a number; and the ends that show all output first.
#include "console/reads.hpp"

#include "console/ends.hpp"
#include "console/keyboard.hpp"
#include "console/line_editor.hpp"
#include "console/number.hpp"
#include "console/screen.hpp"
#include "console/waits.hpp"

namespace zk {
namespace {

// The next key, waiting for it if none is kept. Keys typed while the terminal held the output
// are kept as the output goes, and count before the program waits again.
bool nextKey(Console& c, Key& key) {
    while (!keyKept(c.keyboard)) {
        forgetTaken(c.keyboard);
        if (c.keyboard.ended) return false;
        showOutput(c);
        if (keyKept(c.keyboard)) break;
        waitForKeys(c, -1);
    }
    key = takeKey(c.keyboard);
    return true;
}

// Lines from a pipe are taken as they stand: no editing keys, no echo.
bool applyPipedKey(Console& c, Key key) {
    if (key.kind != KeyKind::Char && key.kind != KeyKind::Enter) return false;
    Echo unused;
    return applyKey(c.editor, key, unused) == EditOutcome::Entered;
}

// A typed key: edited and echoed at once; Ctrl-C breaks.
bool applyTypedKey(Console& c, Key key) {
    Echo echo;
    const EditOutcome outcome = applyKey(c.editor, key, echo);
    if (outcome == EditOutcome::Break) endByBreak(c, false);
    if (outcome == EditOutcome::Entered) {
        layNewLine(c.screen, c.writer.pending);
        return true;
    }
    layEcho(c.screen, echo, c.writer.pending);
    return false;
}

}  // namespace

std::string readLine(Console& c, ReadPlace place) {
    c.coming = place;
    showOutput(c);  // the screen shows before the line is read, even when its keys are all here
    Key key;
    for (;;) {
        if (!nextKey(c, key)) {
            // The end of a pipe or a file (a terminal's ends the program where it is met).
            if (endLastLine(c.keyboard)) return takeLine(c.editor);
            runtimeErrorStop(c, 100, place);
        }
        const bool entered =
            c.mode == InputMode::Lines ? applyPipedKey(c, key) : applyTypedKey(c, key);
        if (entered) return takeLine(c.editor);
    }
}

std::int32_t readNumber(Console& c, ReadPlace place) {
    for (;;) {
        const NumberScan scan = scanNumber(readLine(c, place));
        switch (scan.kind) {
            case NumberScanKind::Blank:
                continue;  // empty lines are skipped: the read waits for a number
            case NumberScanKind::Bad:
                runtimeErrorStop(c, 106, place);
            case NumberScanKind::Number:
                return scan.value;
        }
    }
}

void endProgram(Console& c, int code) {
    showOutput(c);
    exitWith(c, code);
}

void runtimeErrorStop(Console& c, int code, ReadPlace place) {
    writeRuntimeError(c, code, place);
    endProgram(c, code);
}

}  // namespace zk
