// SPDX-License-Identifier: GPL-3.0-or-later
// The menu and the answers as the tests know them, from the program's table of kinds
// (drills/problems.hpp, kDrillKinds): the choice that starts each kind, "alles" and the end, the
// menu's entries, and the answer to a problem by its sign, worked out by the tests' own
// arithmetic. A kind the tests have no answer for fails the test that meets its problem, named.
// Only the menu test of the unit tests (shell_test.cpp, kMenu) pins the menu's text as it stands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drills/problems.hpp"

namespace zk::testing {

// The line that starts the kind's drill at the menu.
inline std::string choiceOf(DrillKind kind) {
    return std::string(1, rowOf(kind).menuDigit);
}

// The menu's last two entries follow the kinds: "alles", then the end; the digit after them
// starts nothing.
inline std::string allChoice() {
    return std::string(1, static_cast<char>('1' + kDrillKindCount));
}
inline std::string endChoice() {
    return std::string(1, static_cast<char>('2' + kDrillKindCount));
}
inline std::string choiceOfNothing() {
    return std::string(1, static_cast<char>('3' + kDrillKindCount));
}

// The menu's entries, one a row: "1. +" to the end's.
inline std::vector<std::string> menuEntries() {
    std::vector<std::string> entries;
    for (const KindRow& row : kDrillKinds)
        entries.push_back(std::string{row.menuDigit, '.', ' ', row.operatorGlyph});
    entries.push_back(allChoice() + ". alles");
    entries.push_back(endChoice() + ". Ende");
    return entries;
}

// The glyphs of every kind, in the table's order ("+-:X").
inline std::string everyGlyph() {
    std::string glyphs;
    for (const KindRow& row : kDrillKinds) glyphs += row.operatorGlyph;
    return glyphs;
}

// The row of the kind whose problems show `glyph`; none for a glyph no kind has.
inline const KindRow* kindShowing(char glyph) {
    for (const KindRow& row : kDrillKinds)
        if (row.operatorGlyph == glyph) return &row;
    return nullptr;
}

// The quotient rounded to a whole number, halves away from zero (-7:2 is -4); b >= 1.
inline std::int64_t roundedHalfAway(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    const std::int64_t r = a % b;
    return 2 * (r < 0 ? -r : r) >= b ? q + (a < 0 ? -1 : 1) : q;
}

// The answer that counts for the problem "a glyph b": the sum, the difference, the product, the
// quotient rounded. A problem whose sign no kind shows, or of a kind the tests have no answer
// for here, fails the test, naming it, and gives none.
inline std::optional<std::int64_t> answerOf(std::int64_t a, char glyph, std::int64_t b) {
    const KindRow* row = kindShowing(glyph);
    if (row == nullptr) {
        ADD_FAILURE() << "the problem " << a << glyph << b
                      << " shows a sign that no kind of the table (kDrillKinds) has";
        return std::nullopt;
    }
    switch (row->kind) {
        case DrillKind::Addition:
            return a + b;
        case DrillKind::Subtraction:
            return a - b;
        case DrillKind::Division:
            return roundedHalfAway(a, b);
        case DrillKind::Multiplication:
            return a * b;
        default:
            break;
    }
    ADD_FAILURE() << "the problem " << a << glyph << b << " (menu choice " << row->menuDigit
                  << ") is of a kind that the tests' answerOf (tests/support/kinds.hpp) has no "
                     "answer for";
    return std::nullopt;
}

}  // namespace zk::testing
