// SPDX-License-Identifier: GPL-3.0-or-later
// The ways the program ends from the console: Ctrl-Break, a signal, a terminal that hung up, a
// run-time error's message, and the exit. Each leaves the terminal as the process found it (the
// seam's ends give the modes back).
#pragma once

#include "console/parts.hpp"

namespace zk {

// Ends the process with the exit code. The output should have gone out first.
[[noreturn]] void exitWith(Console& console, int code);

// Ctrl-Break: "^C" after all output, then exit code 255 and no closing screen. What a cut write
// had sent is not sent again, what was never written goes once; where the terminal has shown
// "^C" itself, only the line end follows.
[[noreturn]] void endByBreak(Console& console, bool echoed);

// An end by a signal that came: the piece a cut write left is finished first, so that the shell's
// report never lands inside a sequence.
[[noreturn]] void endBySignal(Console& console, int sig);

// The keys' terminal has gone. Where SIGHUP is watched the program ends as that signal would,
// whichever of the two the kernel let it see first; else with error 100 at the coming read.
[[noreturn]] void endByHangUp(Console& console);

// The run-time error's message on the screen: "Laufzeitfehler ", the code, " bei ", the place
// as two groups of four upper-case hexadecimal digits, and a line end.
void writeRuntimeError(Console& console, int code, ReadPlace place);

}  // namespace zk
