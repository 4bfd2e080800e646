// SPDX-License-Identifier: GPL-3.0-or-later
// The signals the program acts on: watched on one descriptor, taken after a wait, and told to the
// console as arrivals; the console decides what each one does. Every wait watches them beside
// what it waits for (console/poll_wait.hpp). Below the seam, with the terminal's other parts
// (terminal.hpp).
#pragma once

#include "console/io.hpp"

namespace zk {

struct SignalSetup {
    bool jobControl = false;     // the keys come from a terminal: stops and continues concern us
    bool windowChanges = false;  // a terminal's width is used: a resize is noted
    bool terminalEchoesInterrupt = false;  // the screen's terminal shows "^C" for a typed Ctrl-C
};

// Blocks and watches every signal the program acts on, and gives the crash signals a handler,
// which gives the terminal its modes back (console/modes.hpp) and raises the signal again.
void watchSignals(const SignalSetup& setup);

// Readable while a watched signal has come or a stop is pending; -1 when none can be watched.
int signalDescriptor();

// Takes what has come, after a wait found the descriptor readable.
void takeSignals();

// What the waits have taken since the last call; a stop is reported for as long as it waits.
Arrivals takeArrivals();

// Lets a stop that waits through: the process stops inside this call, unless a continue has
// overtaken the stop or the kernel discards it; what came meanwhile is taken.
void letStopThrough();

// Stops as a job in the background that changes the terminal's modes is stopped (SIGTTOU), also
// where that signal is ignored or blocked; true once continued, false when the kernel discarded
// the stop (an orphaned process group).
bool stopAsBackgroundJob();

// Blocks every signal for an end: nothing may change the modes after they are given back, and a
// job in the background gives them back without being stopped for it.
void blockForTheEnd();

// Whether the signal is acted on: watched, and not ignored at start.
bool actsOn(int sig);

// Ends the process as the signal does: everything blocked, the modes given back, then by its
// default action, or, where it was ignored at start, with the status that action would give.
[[noreturn]] void endAsSignalWould(int sig);

}  // namespace zk
