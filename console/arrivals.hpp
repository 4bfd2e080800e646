// SPDX-License-Identifier: GPL-3.0-or-later
// What comes from outside, acted on: stops and continues, who holds the terminal's front, the
// trainer's modes, resizes, and the ends that signals bring.
#pragma once

#include "console/parts.hpp"

namespace zk {

// Acts on what has arrived. True when the screen is to be drawn anew (after a stop, a continue or
// a resize, at the width then); the writer then holds the whole screen, and several arrivals
// that came together draw it once.
bool actOnArrivals(Console& console);

// Takes the trainer's modes where the program runs in the terminal's front; a job in the
// background stops until it is in front, and takes none where an end came meanwhile. Before
// anything is shown.
void holdTheTerminal(Console& console);

// An end that came before the first screen (a signal that ends the program, an interrupt) is
// acted on at once, so nothing is drawn or read; the rest waits for the first look.
void actOnEndsBeforeTheFirstScreen(Console& console);

}  // namespace zk
