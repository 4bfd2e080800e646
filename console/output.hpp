// SPDX-License-Identifier: GPL-3.0-or-later
// What the program writes: the screen cleared, texts, characters and numbers in code page 437,
// line ends. The output shows before the program next waits (console/waits.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "console/parts.hpp"

namespace zk {

void clearScreen(Console& console);  // also reads the terminal's width anew
void writeText(Console& console, std::string_view cp437);
void writeChar(Console& console, char cp437);
void writeNumber(Console& console, std::int32_t value);  // decimal, "-" before a negative one
void endLine(Console& console);

}  // namespace zk
