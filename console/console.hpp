// SPDX-License-Identifier: GPL-3.0-or-later
// The console as the shell and the drills use it: an 80-column text screen and a keyboard with a
// line editor, the waits while a problem is drawn, and the stops on a run-time error. It is made
// of parts with one job each, over the seam to the process (console/io.hpp):
//   screen.hpp    what stands on the screen, laid out at a width
//   writer.hpp    the output not yet taken, and the piece a write cut short
//   keyboard.hpp  the keys decoded and kept, the Esc's wait
//   ends.hpp      Ctrl-Break, a signal, a hang-up, the run-time error, the exit
//   arrivals.hpp  stops, continues, the front, the modes, resizes
//   waits.hpp     the output shown, the waits for keys, the pauses
//   output.hpp    the program's writes
//   reads.hpp     the program's reads and stops
#pragma once

#include "console/arrivals.hpp"
#include "console/output.hpp"
#include "console/parts.hpp"
#include "console/reads.hpp"
#include "console/waits.hpp"
