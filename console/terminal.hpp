// SPDX-License-Identifier: GPL-3.0-or-later
// The process's terminal: its modes, taken and given back, the job's place in front of it, the
// waits, reads and writes behind the console, and the ends; the signals beside it are
// console/signals.cpp.
#pragma once

#include <cstdint>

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

// The console's view of the process: standard input and output, the interrupt flag, the exit.
ConsoleIo terminalIo();

// The wall clock (CLOCK_REALTIME) in nanoseconds since the epoch, and the local time's offset
// from UTC in seconds east at a second since the epoch: the time of day the drills draw by.
std::int64_t wallClockNs();
long utcOffsetAt(std::int64_t second);

// A seed for a stream of its own, read once at start from the fine clocks.
std::uint32_t startupSeed();

}  // namespace zk
