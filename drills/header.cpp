// SPDX-License-Identifier: GPL-3.0-or-later
// The screen header: the title and the rule.
#include "drills/header.hpp"

#include <string>

namespace zk {

void ShowHeader(Console& console) {
    clearScreen(console);
    writeText(console, "Zifferkauz 1.0");
    endLine(console);
    std::string rule(kScreenColumns, '-');
    for (std::size_t i = 1; i < rule.size(); i += 2) rule[i] = '_';
    writeText(console, rule);
    endLine(console);
}

}  // namespace zk
