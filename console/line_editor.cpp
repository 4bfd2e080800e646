// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor: a typed line edited key by key, and what each key shows.
#include "console/line_editor.hpp"

#include <algorithm>

namespace zk {
namespace {

void eraseChars(LineEditor& e, std::size_t count, Echo& echo) {
    count = std::min(count, e.line.size());
    e.line.resize(e.line.size() - count);
    echo.erase += count;
}

void putChars(LineEditor& e, std::string_view chars, Echo& echo) {
    const std::size_t room = kMaxLineLength - e.line.size();
    chars = chars.substr(0, std::min(room, chars.size()));
    e.line += chars;
    echo.put += chars;
}

// The characters of the previous line that stand beyond the end of the current one.
std::string_view furtherOfPrevious(const LineEditor& e) {
    if (e.line.size() >= e.previous.size()) return {};
    return std::string_view(e.previous).substr(e.line.size());
}

}  // namespace

EditOutcome applyKey(LineEditor& e, Key key, Echo& echo) {
    switch (key.kind) {
        case KeyKind::Char:
            putChars(e, std::string_view(reinterpret_cast<const char*>(&key.ch), 1), echo);
            return EditOutcome::Editing;
        case KeyKind::EraseChar:
            eraseChars(e, 1, echo);
            return EditOutcome::Editing;
        case KeyKind::EraseLine:
            eraseChars(e, e.line.size(), echo);
            return EditOutcome::Editing;
        case KeyKind::RecallOne:
            putChars(e, furtherOfPrevious(e).substr(0, 1), echo);
            return EditOutcome::Editing;
        case KeyKind::RecallAll:
            putChars(e, furtherOfPrevious(e), echo);
            return EditOutcome::Editing;
        case KeyKind::Enter:
            return EditOutcome::Entered;
        case KeyKind::Break:
            return EditOutcome::Break;
    }
    return EditOutcome::Editing;
}

std::string takeLine(LineEditor& e) {
    e.previous = e.line;
    std::string line = std::move(e.line);
    e.line.clear();
    return line;
}

}  // namespace zk
