// SPDX-License-Identifier: GPL-3.0-or-later
// What the trainer's screens look like, for the tests that read them from a terminal.
#pragma once

#include <algorithm>
#include <string>

#include "support/kinds.hpp"
#include "support/tmux.hpp"

namespace zk::testing {

// The rule under the title: 40 times "-_".
inline std::string rule() {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "-_";
    return text;
}

// The menu's screen, its entries from the table of kinds.
inline const Screen& menuRows() {
    static const Screen rows = [] {
        Screen rows = {"Zifferkauz 1.0", rule(), "", "", "Was möchtest Du trainieren?", ""};
        for (const std::string& entry : menuEntries()) rows.push_back(entry);
        rows.insert(rows.end(), {"", "Deine Wahl:"});
        return rows;
    }();
    return rows;
}

// The row of the menu's prompt (14 with four kinds), and the row below it, where the choice is
// typed, at 80 columns (and at 60: the rule's two rows are the header's last two).
inline int menuPromptRow() {
    return static_cast<int>(menuRows().size());
}
inline int menuTypedRow() {
    return menuPromptRow() + 1;
}

inline bool startsWith(const Screen& screen, const Screen& rows) {
    if (screen.size() < rows.size()) return false;
    return std::equal(rows.begin(), rows.end(), screen.begin());
}

inline bool rowIs(const Screen& s, int row, const std::string& text) {
    return row >= 1 && static_cast<std::size_t>(row) <= s.size() &&
           s[static_cast<std::size_t>(row - 1)] == text;
}

inline bool rowStarts(const Screen& s, int row, const std::string& text) {
    return row >= 1 && static_cast<std::size_t>(row) <= s.size() &&
           s[static_cast<std::size_t>(row - 1)].rfind(text, 0) == 0;
}

inline bool blankFrom(const Screen& s, int row) {
    for (std::size_t i = static_cast<std::size_t>(row - 1); i < s.size(); ++i) {
        if (!s[i].empty()) return false;
    }
    return true;
}

// The menu stands with its prompt on its row.
inline bool menuShown(const Screen& s) {
    return rowIs(s, menuPromptRow(), "Deine Wahl:");
}

// The line being typed stands on `row` alone, nothing of it on the row below.
inline bool typedOn(const Screen& s, int row, const std::string& text) {
    return rowIs(s, row, text) &&
           (s.size() <= static_cast<std::size_t>(row) || s[static_cast<std::size_t>(row)].empty());
}

}  // namespace zk::testing
