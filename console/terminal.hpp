// SPDX-License-Identifier: GPL-3.0-or-later
// The process's terminal, below the seam: it is put together here from its parts, each of which
// calls the operating system for one job (the standard descriptors, the modes, the signals, the
// input, the output's description, the writes, the clocks, the wall clock's alarm). Only the
// program's entry (shell/main.cpp) reaches this floor.
#pragma once

#include "console/io.hpp"

namespace zk {

struct TerminalSetup {
    bool inputIsTerminal = false;
    // The output goes to a terminal that does not turn a line feed into CR LF itself.
    bool outputNeedsCarriageReturn = false;
};

// Takes over standard input and output: saves the terminal's modes when the input is a terminal,
// and watches the signals, so that every end can give those modes back. The console takes its
// own modes (takeTheTerminal).
TerminalSetup openTerminal();

// The seam carried out on the process's terminal: its reads, writes, waits, modes and ends.
ConsoleIo terminalIo();

}  // namespace zk
