// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor: keys in, the line and what to echo out. It knows nothing of the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/keys.hpp"

namespace zk {

constexpr std::size_t kMaxLineLength = 126;

struct LineEditor {
    std::string line;      // code page 437 characters typed so far
    std::string previous;  // the last line ended with Enter, for Ctrl-D and Ctrl-F
};

// What a key shows: first `erase` characters are taken back from the end, then `put` is written.
struct Echo {
    std::size_t erase = 0;
    std::string put;
};

enum class EditOutcome { Editing, Entered, Break };

// Applies one key to the line and adds what it shows to `echo`.
EditOutcome applyKey(LineEditor& editor, Key key, Echo& echo);

// Takes the entered line out of the editor and keeps it as the previous line.
std::string takeLine(LineEditor& editor);

}  // namespace zk
