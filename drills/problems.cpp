// SPDX-License-Identifier: GPL-3.0-or-later
#include "drills/problems.hpp"

#include <algorithm>

namespace zk {
namespace {

// A drawn operand: the draw below the value's bound, widened without sign extension.
std::int32_t drawOperand(RandomSource& random, std::int32_t of) {
    return static_cast<std::int32_t>(drawBelow(random, boundOf(of)));
}

Problem withGlyph(std::int32_t a, std::int32_t b, std::int32_t expected, char glyph,
                  std::string suffix = {}) {
    return Problem{a, b, expected, glyph, std::move(suffix)};
}

Problem addition(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    const std::int32_t a = drawOperand(random, bounds.limit);
    const std::int32_t b = drawOperand(random, bounds.limit);
    return withGlyph(a, b, a + b, '+');
}

// Seeded once; a pair whose first operand is the smaller is drawn again from the same stream.
Problem subtraction(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    for (;;) {
        const std::int32_t a = drawOperand(random, bounds.limit);
        const std::int32_t b = drawOperand(random, bounds.limit);
        if (a >= b) return withGlyph(a, b, a - b, '-');
    }
}

// Seeded once and exactly two draws; three fix-ups keep the divisor above 0 and the dividend at 3
// or more. The second compares with the dividend as drawn, before the third may replace it.
Problem division(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    std::int32_t a = drawOperand(random, bounds.limit);
    std::int32_t b = drawOperand(random, bounds.half);
    if (b == 0) b = 3;
    if (b > a) b = 3;
    if (a < 3) a = bounds.limit;
    return withGlyph(a, b, roundedQuotient(a, b), ':', " (Ergebniss bitte runden)");
}

// Every attempt seeds from the clock, so a rejected pair comes back until the time of day moves
// on; the wait sleeps until then instead of drawing the same pair again and again.
Problem multiplication(const DrillBounds& bounds, RandomSource& random) {
    for (;;) {
        const TimeOfDay seeded = seedFromClock(random);
        const std::int32_t a = drawOperand(random, bounds.limit);
        const std::int32_t b = drawOperand(random, bounds.limit);
        const std::int64_t product = std::int64_t{a} * b;  // up to 65534 squared: beyond 32 bits
        if (product <= bounds.limit)
            return withGlyph(a, b, static_cast<std::int32_t>(product), 'X');
        random.clock.waitPast(seeded);
    }
}

}  // namespace

std::int32_t roundedQuotient(std::int32_t dividend, std::int32_t divisor) {
    std::int32_t q = dividend / divisor;
    // The remainder takes the dividend's sign.
    const std::int64_t r = dividend % divisor;
    if (2 * (r < 0 ? -r : r) >= divisor) q += dividend < 0 ? -1 : 1;  // halves away from zero
    return q;
}

DrillBounds prepareBounds(DrillKind kind, std::int32_t drillLimit) {
    DrillBounds bounds;
    switch (kind) {
        case DrillKind::Addition:
            bounds.limit = drillLimit / 2;
            break;
        case DrillKind::Subtraction:
            bounds.limit = drillLimit;
            break;
        case DrillKind::Division:
            bounds.limit = drillLimit;
            bounds.half = drillLimit / 2;
            break;
        case DrillKind::Multiplication:
            // No product is below 0, so a negative limit would admit no pair and the draws would
            // never end: it is taken as 0, and every problem is 0X0.
            bounds.limit = std::max(drillLimit / 5, 0);
            break;
    }
    return bounds;
}

Problem makeProblem(DrillKind kind, const DrillBounds& bounds, RandomSource& random) {
    switch (kind) {
        case DrillKind::Addition:
            return addition(bounds, random);
        case DrillKind::Subtraction:
            return subtraction(bounds, random);
        case DrillKind::Division:
            return division(bounds, random);
        case DrillKind::Multiplication:
            break;
    }
    return multiplication(bounds, random);
}

}  // namespace zk
