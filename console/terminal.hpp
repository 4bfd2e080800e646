// SPDX-License-Identifier: GPL-3.0-or-later
// The process's terminal: raw mode entered once and restored on every way out (with the signals
// beside it, console/signals.cpp), and the waits, reads and writes behind the console.
#pragma once

#include "console/console.hpp"

namespace zk {

struct TerminalSetup {
    bool inputIsTerminal = false;
    // The output goes to a terminal that does not turn a line feed into CR LF itself.
    bool outputNeedsCarriageReturn = false;
};

// Takes over standard input and output: saves the terminal's modes and sets raw mode when the
// input is a terminal, and watches the signals, so that every end restores those modes.
TerminalSetup openTerminal();

// The console's view of the process: standard input and output, the interrupt flag, the exit.
ConsoleIo terminalIo();

}  // namespace zk
