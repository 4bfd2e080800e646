// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds' rules: the bounds each prepares, the problems each draws, the multiplication's wait
// for a passing pair that it searches ahead for.
#include "drills/problems.hpp"

#include <algorithm>
#include <optional>

namespace zk {
namespace {

// A drawn operand: the draw below the value's bound, widened without sign extension.
std::int32_t drawOperand(RandomSource& random, std::int32_t of) {
    return static_cast<std::int32_t>(drawBelow(random, boundOf(of)));
}

// The operands and the answer a rule draws; the glyph and the suffix are its row's.
Problem drawn(std::int32_t a, std::int32_t b, std::int32_t expected) {
    return Problem{a, b, expected};
}

Problem addition(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    const std::int32_t a = drawOperand(random, bounds.limit);
    const std::int32_t b = drawOperand(random, bounds.limit);
    return drawn(a, b, a + b);
}

// Seeded once; a pair whose first operand is the smaller is drawn again from the same stream.
Problem subtraction(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    for (;;) {
        const std::int32_t a = drawOperand(random, bounds.limit);
        const std::int32_t b = drawOperand(random, bounds.limit);
        if (a >= b) return drawn(a, b, a - b);
    }
}

// Seeded once and exactly two draws, then three fix-ups: a divisor of 0, or one above the dividend
// as drawn, becomes 3; a dividend below 3 becomes the limit, which may be below 3 itself (0:3 and
// -7:1 are problems too). The divisor is never 0.
Problem division(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    std::int32_t a = drawOperand(random, bounds.limit);
    std::int32_t b = drawOperand(random, bounds.half);
    if (b == 0) b = 3;
    if (b > a) b = 3;
    if (a < 3) a = bounds.limit;
    return drawn(a, b, roundedQuotient(a, b));
}

// Hundredths the search looks at between two glances at the keys: about half a millisecond's
// work (bench/search-steps.cpp), so that no key waits for it.
constexpr std::uint32_t kSearchStep = 512;

// How many hundredths after `from` the first of `count` hundredths from `ahead` on lies whose
// pair passes, if one of them does.
std::optional<std::uint32_t> firstPassing(const RandomSource& random, const DrillBounds& bounds,
                                          std::uint32_t from, std::uint32_t ahead,
                                          std::uint32_t count) {
    const std::uint16_t bound = boundOf(bounds.limit);
    for (std::uint32_t end = ahead + count; ahead < end; ++ahead) {
        const DrawnPair pair = random.foresee((from + ahead) % kHundredthsPerDay, bound);
        if (std::int64_t{pair[0]} * pair[1] <= bounds.limit) return ahead;
    }
    return std::nullopt;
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
            if (const auto found = firstPassing(random, bounds, from, looked + 1, count)) {
                due = *found;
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
        if (product <= bounds.limit) return drawn(a, b, static_cast<std::int32_t>(product));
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

// Each kind's rule: a row of kDrillKinds, and its case in the two switches here.
Problem makeProblem(DrillKind kind, const DrillBounds& bounds, RandomSource& random) {
    Problem p;
    switch (kind) {
        case DrillKind::Addition:
            p = addition(bounds, random);
            break;
        case DrillKind::Subtraction:
            p = subtraction(bounds, random);
            break;
        case DrillKind::Division:
            p = division(bounds, random);
            break;
        case DrillKind::Multiplication:
            p = multiplication(bounds, random);
            break;
    }
    p.operatorGlyph = rowOf(kind).operatorGlyph;
    p.suffix = rowOf(kind).suffix;
    return p;
}

// The rows stand in the order of the kinds, and the menu's digits follow one another from 1.
static_assert([] {
    for (std::size_t i = 0; i < kDrillKindCount; ++i) {
        if (static_cast<std::size_t>(kDrillKinds[i].kind) != i) return false;
        if (kDrillKinds[i].menuDigit != static_cast<char>('1' + i)) return false;
    }
    return true;
}());

}  // namespace zk
