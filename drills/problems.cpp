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

// Hundredths the search looks at between two glances at the keys: about half a millisecond's
// work (bench/search-steps.cpp), so that no key waits for it.
constexpr std::uint32_t kSearchStep = 512;

// How many hundredths after `from` the first of `count` hundredths from `ahead` on lies whose
// pair passes; 0 when none of them does.
std::uint32_t firstPassing(const RandomSource& random, const DrillBounds& bounds,
                           std::uint32_t from, std::uint32_t ahead, std::uint32_t count) {
    const std::uint16_t bound = boundOf(bounds.limit);
    for (std::uint32_t end = ahead + count; ahead < end; ++ahead) {
        const DrawnPair pair = random.foresee((from + ahead) % kHundredthsPerDay, bound);
        if (std::int64_t{pair[0]} * pair[1] <= bounds.limit) return ahead;
    }
    return 0;
}

// After a rejected pair the loop draws again at each coming hundredth of the time of day until a
// pair passes. A seeding reads the time of day alone, so which hundredth that will be is known in
// advance: the wait searches ahead for it, a step at a time with a glance at the keys between,
// and sleeps until shortly before it. Whenever the clock leaves the hundredths looked at (a stop,
// a set of the clock), the loop reads it again, as it would had it drawn at every hundredth.
void waitForPassingPair(const DrillBounds& bounds, RandomSource& random, TimeOfDay seen) {
    const std::uint32_t from = hundredthsOfDay(seen);
    std::uint32_t due = 1;  // the next hundredth, where nothing can be foreseen
    if (random.foresee) {
        for (std::uint32_t looked = 0; looked < kHundredthsPerDay - 1;) {
            const std::uint32_t count = std::min(kSearchStep, kHundredthsPerDay - 1 - looked);
            const std::uint32_t found = firstPassing(random, bounds, from, looked + 1, count);
            if (found != 0) {
                due = found;
                break;
            }
            looked += count;
            random.clock.glance();
            if (hundredthsFrom(from, hundredthsOfDay(random.clock.now())) > looked) return;
        }
    }
    random.clock.sleepTowards(seen, timeOfDayAt(from + due));
}

// Every attempt seeds from the clock, so a rejected pair comes back until the time of day moves
// on.
Problem multiplication(const DrillBounds& bounds, RandomSource& random) {
    for (;;) {
        const TimeOfDay seeded = seedFromClock(random);
        const std::int32_t a = drawOperand(random, bounds.limit);
        const std::int32_t b = drawOperand(random, bounds.limit);
        const std::int64_t product = std::int64_t{a} * b;  // up to 65534 squared: beyond 32 bits
        if (product <= bounds.limit)
            return withGlyph(a, b, static_cast<std::int32_t>(product), 'X');
        waitForPassingPair(bounds, random, seeded);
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
