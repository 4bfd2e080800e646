// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of drill and their two steps: preparing the bounds once per drill and making each
// problem. They use only the random source and its clock, never the console.
#pragma once

#include <cstdint>
#include <string>

#include "drills/random_source.hpp"

namespace zk {

enum class DrillKind { Addition, Subtraction, Division, Multiplication };

struct DrillBounds {
    std::int32_t limit = 0;
    std::int32_t half = 0;  // read by division only
};

struct Problem {
    std::int32_t operandA = 0;
    std::int32_t operandB = 0;
    std::int32_t expected = 0;
    char operatorGlyph = '+';
    std::string suffix;
};

DrillBounds prepareBounds(DrillKind kind, std::int32_t drillLimit);
// The quotient rounded to a whole number, halves away from zero (-7:2 gives -4); divisor >= 1.
std::int32_t roundedQuotient(std::int32_t dividend, std::int32_t divisor);

Problem makeProblem(DrillKind kind, const DrillBounds& bounds, RandomSource& random);

}  // namespace zk
