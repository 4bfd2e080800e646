// SPDX-License-Identifier: GPL-3.0-or-later
// Every terminal sequence the console writes. Each is a CSI sequence (ESC [, parameters, one final
// byte), which the writer's piece rule keeps whole when a write is cut short (console/writer.cpp);
// a sequence of another kind needs that rule taught it, and the tests' terminal
// (tests/support/vt_screen.hpp) too. The writer test holds every one of these against the rule.
#pragma once

#include <string>
#include <string_view>

namespace zk {

// Character arrays, not string_views: their address is one the code reaches as it stands, where a
// view kept in memory would be one more relocation at start.
inline constexpr char kHome[] = "\x1b[H";
inline constexpr char kEraseScreen[] = "\x1b[2J";  // the whole screen, in its colours
inline constexpr char kEraseToEnd[] = "\x1b[K";    // of the row, from the cursor on
inline constexpr char kRowUp[] = "\x1b[A";

// To a column of the row, counted from 1.
inline std::string toColumn(int column) {
    return "\x1b[" + std::to_string(column) + "G";
}

}  // namespace zk
