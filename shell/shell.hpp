// SPDX-License-Identifier: GPL-3.0-or-later
// The program shell: the menu loop and the closing screen; the header every screen begins with
// stands below it, in drills/header.hpp.
#pragma once

#include <string>

#include "console/console.hpp"
#include "drills/drill.hpp"
#include "drills/header.hpp"

namespace zk {

// The last line read at the menu, in code page 437: at most the 126 characters a typed line
// holds, well within the 255 of the choice.
using MenuChoice = std::string;

void RunMenuLoop(DrillContext& context, MenuChoice& menuChoice);
void ShowFarewell(Console& console);

// The whole run after the console is ready: the menu loop, the closing screen, exit code 0.
[[noreturn]] void runTrainer(DrillContext& context, MenuChoice& menuChoice);

}  // namespace zk
