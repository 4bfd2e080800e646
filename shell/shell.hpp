// SPDX-License-Identifier: GPL-3.0-or-later
// The program shell: the screen header, the menu loop and the closing screen.
#pragma once

#include <string>

#include "console/console.hpp"
#include "drills/drill.hpp"

namespace zk {

constexpr std::size_t kMenuChoiceCapacity = 255;

// The last line read at the menu, in code page 437.
using MenuChoice = std::string;

void ShowHeader(Console& console);
void RunMenuLoop(DrillContext& context, MenuChoice& menuChoice);
void ShowFarewell(Console& console);

// The whole run after the console is ready: the menu loop, the closing screen, exit code 0.
[[noreturn]] void runTrainer(DrillContext& context, MenuChoice& menuChoice);

}  // namespace zk
