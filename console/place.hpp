// SPDX-License-Identifier: GPL-3.0-or-later
// Where in the program a line is read: the place a run-time error names after " bei ".
#pragma once

#include <cstdint>

namespace zk {

// Which read it is; written as the first four hexadecimal digits.
enum class ReadSite : std::uint16_t {
    MenuChoice = 1,
    DrillLimit = 2,
    Answer = 3,
    ClosingPrompt = 4,
};

struct ReadPlace {
    ReadSite site = ReadSite::MenuChoice;
    std::uint16_t detail = 0;  // the problem's number for an answer
};

}  // namespace zk
