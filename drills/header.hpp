// SPDX-License-Identifier: GPL-3.0-or-later
// The screen header every screen begins with, the menu's, the drills' and the closing screen's:
// here, below the shell and the drill frame both, so that each reaches it downwards.
#pragma once

#include "console/console.hpp"

namespace zk {

// Clears the screen and writes the title and the 80-character rule. At 80 columns and wider the
// header takes rows 1 to 3 (the rule fills row 2, its line end leaves row 3 empty); on a narrower
// screen the rule wraps, and at 40 columns it takes rows 1 to 4.
void ShowHeader(Console& console);

}  // namespace zk
