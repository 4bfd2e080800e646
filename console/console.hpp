// SPDX-License-Identifier: GPL-3.0-or-later
// The console as the shell and the drills use it: an 80-column text screen and a keyboard with a
// line editor, the waits while a problem is drawn, and the stops on a run-time error:
//   parts.hpp     the console made of its parts, and the program's writes
//   waits.hpp     the terminal taken, the glance at the keys, the multiplication wait
//   reads.hpp     the program's reads and stops
// Below them, what the program does not call itself: the arrivals acted on (arrivals.hpp), the
// ends (ends.hpp), and the parts (screen, writer, keyboard, line editor) over the seam to the
// process (io.hpp).
#pragma once

#include "console/parts.hpp"
#include "console/reads.hpp"
#include "console/waits.hpp"
