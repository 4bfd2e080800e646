// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of drill and their two steps: preparing the bounds once per drill and making each
// problem. They include nothing of the console and use only the random source and its clock,
// whose waits are the console's on a real run (drills/random_source.hpp, Clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "drills/random_source.hpp"

namespace zk {

enum class DrillKind : std::uint8_t { Addition, Subtraction, Division, Multiplication };

// One kind of drill: how the menu starts it and how its problems read. Its two steps are the
// kind's own rule in problems.cpp.
struct KindRow {
    DrillKind kind;
    char menuDigit;      // the menu's line "1. +" starts it with the line "1"
    char operatorGlyph;  // between the operands, with no blank on either side
    char suffix[28];     // written after the second operand (a character array: no relocation)
};

// Every kind, in the order of the menu and of the enumeration; the menu, the mixed drill and the
// frame take their kinds and their count from here. A new kind is a row here and its rule in
// problems.cpp (prepareBounds and makeProblem name what to write).
inline constexpr KindRow kDrillKinds[] = {
    {DrillKind::Addition, '1', '+', ""},
    {DrillKind::Subtraction, '2', '-', ""},
    {DrillKind::Division, '3', ':', " (Ergebniss bitte runden)"},
    {DrillKind::Multiplication, '4', 'X', ""},
};
inline constexpr std::size_t kDrillKindCount = std::size(kDrillKinds);

constexpr const KindRow& rowOf(DrillKind kind) {
    return kDrillKinds[static_cast<std::size_t>(kind)];
}

struct DrillBounds {
    std::int32_t limit = 0;
    std::int32_t half = 0;  // read by division only
};

struct Problem {
    std::int32_t operandA = 0;
    std::int32_t operandB = 0;
    std::int32_t expected = 0;
    char operatorGlyph = '+';
    std::string suffix{};
};

DrillBounds prepareBounds(DrillKind kind, std::int32_t drillLimit);
// The quotient rounded to a whole number, halves away from zero (-7:2 gives -4); divisor >= 1.
std::int32_t roundedQuotient(std::int32_t dividend, std::int32_t divisor);

// A problem of the kind, complete with its glyph, its suffix and the answer that counts.
Problem makeProblem(DrillKind kind, const DrillBounds& bounds, RandomSource& random);

}  // namespace zk
