// SPDX-License-Identifier: GPL-3.0-or-later
// The keys' terminal's modes: those found at start, the trainer's own made from them, taken and
// given back. The crash handler gives them back too, so what gives them back makes only calls
// that are safe in a signal's handler.
#pragma once

namespace zk {

// What the look at the keys' modes at start found.
struct ModesFound {
    bool terminal = false;  // the keys come from a terminal, whose modes are kept
    bool closed = false;    // standard input is closed
};

// Keeps the modes of the keys' terminal and makes the trainer's own from them.
ModesFound saveModes();

// Sets the trainer's own modes, where the keys come from a terminal.
void takeModes();

// Gives the terminal the modes found at start back, if it is in the trainer's own: those it set,
// and no program's since. Safe in a signal's handler.
void giveModesBack();

}  // namespace zk
