// SPDX-License-Identifier: GPL-3.0-or-later
// Showing the output and waiting: every wait for keys, for the terminal to take output, and the
// pauses while a problem is drawn, acting on what comes meanwhile.
#pragma once

#include <cstdint>

#include "console/parts.hpp"

namespace zk {

// Before anything is shown: the trainer's modes taken in the terminal's front, or, started in the
// background, stopped until it is there (holdTheTerminal). Whatever came before it holds the
// terminal is acted on first: a signal that ends it, an interrupt, or a terminal that hung up
// meanwhile ends the program before anything is drawn or read. Keys typed ahead are kept.
void takeTheTerminal(Console& console);

// Shows all output: the program calls it only before it waits, so each screen is one write. A
// write cut short goes on where it stopped once what came meanwhile has been acted on (keys typed
// are kept, a Ctrl-C among them ends the program); a redraw replaces what was still to go.
void showOutput(Console& console);

// One wait for keys, at most `timeoutMs` (negative: no limit), after the output has been shown;
// what arrived from outside meanwhile is acted on after it. A lone Esc at the end of what has
// come is a key of its own once nothing follows in time. A terminal's end ends the program.
ReadStatus waitForKeys(Console& console, int timeoutMs);

// The read the program goes on to, where something may end it before that read begins (a
// hang-up in a multiplication wait).
void announceRead(Console& console, ReadPlace place);

// Takes what has come while a problem is being drawn, without sleeping and without reading a
// line: keys are kept for the next read, but Ctrl-C and an interrupt from outside end the program
// at once, and so does a terminal that has gone; a stop, a continue or a resize draws the screen
// anew.
void glanceAtKeys(Console& console);

// The multiplication wait: glances at the keys until the wall clock reads `wakeNs` (in ns), or
// until it is set, also since the caller read it at `readNs`: the caller then reads it again.
void pauseUntil(Console& console, std::int64_t wakeNs, std::int64_t readNs);

}  // namespace zk
