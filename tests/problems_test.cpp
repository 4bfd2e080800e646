// SPDX-License-Identifier: GPL-3.0-or-later
#include "drills/problems.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "support/kinds.hpp"
#include "support/scripted_console.hpp"

namespace zk {
namespace {

using testing::PinnedClock;
using testing::ScriptedDraws;

// A problem made from draws given in advance, with what the source saw.
struct Made {
    Problem problem;
    // One entry for each draw, in order: the 16-bit bound the source was asked to draw below.
    std::vector<std::uint16_t> bounds;
    std::size_t seedings = 0;
    int waits = 0;
};

// Runs one problem on a scripted source and a clock that stands still. The values are handed out
// in the given order, redraws included, so a test lists rejected draws as well as accepted ones;
// any value left over fails the test.
Made make(DrillKind kind, std::int32_t typed, std::vector<std::uint16_t> values) {
    auto pinned = std::make_shared<PinnedClock>();
    auto draws = std::make_shared<ScriptedDraws>();
    draws->values.assign(values.begin(), values.end());
    // The source shares the draws and the clock with this function, so what they recorded can
    // still be read once the problem is made.
    RandomSource random = testing::scriptedRandom(draws, testing::pinnedClock(pinned));
    Made made;
    made.problem = makeProblem(kind, prepareBounds(kind, typed), random);
    made.bounds = draws->bounds;
    made.seedings = draws->seedings.size();
    made.waits = pinned->waits;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // Made cannot do.
    EXPECT_TRUE(draws->values.empty()) << "every scripted draw is used";
    return made;
}

// Puts operands, glyph, suffix and answer into one string, so that a single comparison covers the
// whole problem.
std::string text(const Problem& p) {
    return std::to_string(p.operandA) + p.operatorGlyph + std::to_string(p.operandB) + p.suffix +
           " = " + std::to_string(p.expected);
}

TEST(Bounds, EachKindPreparesItsOwnLimit) {
    EXPECT_EQ(prepareBounds(DrillKind::Subtraction, 70000).limit, 70000);
    EXPECT_EQ(prepareBounds(DrillKind::Division, 7).limit, 7);
    EXPECT_EQ(prepareBounds(DrillKind::Division, 7).half, 3);
    // Halving truncates toward zero: -7 gives -3, not -4.
    EXPECT_EQ(prepareBounds(DrillKind::Division, -7).half, -3);
    // The multiplication limit is a fifth of the typed number, truncated: 14 gives 2, and -4 gives
    // 0.
    EXPECT_EQ(prepareBounds(DrillKind::Multiplication, 14).limit, 2);
    EXPECT_EQ(prepareBounds(DrillKind::Multiplication, -4).limit, 0);
    EXPECT_EQ(prepareBounds(DrillKind::Multiplication, -5).limit, 0);  // would be -1: no pair
    EXPECT_EQ(prepareBounds(DrillKind::Multiplication, 2147483647).limit, 429496729);
}

TEST(Subtraction, RedrawsFromTheSameSeedingWhileTheFirstOperandIsSmaller) {
    // Three pairs from one seeding: 0-1 is negative and rejected twice, then 1-0 stands.
    const Made made = make(DrillKind::Subtraction, 2, {0, 1, 0, 1, 1, 0});
    EXPECT_EQ(text(made.problem), "1-0 = 1");
    EXPECT_EQ(made.seedings, 1u);
    EXPECT_EQ(made.bounds, std::vector<std::uint16_t>(6, 2));

    EXPECT_EQ(text(make(DrillKind::Subtraction, 10, {4, 4}).problem), "4-4 = 0");
    // Only the low 16 bits of the limit bound the draws: 70000 - 65536 = 4464.
    EXPECT_EQ(make(DrillKind::Subtraction, 70000, {9, 2}).bounds,
              (std::vector<std::uint16_t>{4464, 4464}));
    // In 16 bits -1 is the bound 65535, so 65534 is the largest operand that can be drawn.
    EXPECT_EQ(make(DrillKind::Subtraction, -1, {65534, 0}).problem.expected, 65534);
    for (std::int32_t typed : {0, 1, 65536, 131072}) {
        EXPECT_EQ(text(make(DrillKind::Subtraction, typed, {0, 0}).problem), "0-0 = 0") << typed;
    }
}

// The divisor is settled first, against the dividend as drawn: 0, or more than the dividend,
// becomes 3. Then a dividend below 3 becomes the typed limit. With limit 10 and draws 1 and 4, 4
// exceeds 1 and turns into 3, then 1 turns into 10, giving 10:3. In the other order 4 would not
// exceed 10, and the problem would be 10:4.
TEST(Division, DrawsTwiceAndFixesUpInOrder) {
    struct Case {
        std::int32_t typed;
        std::uint16_t dividend, divisor;  // as drawn
        std::string problem;
    };
    const char* r = " (Ergebniss bitte runden)";
    for (const Case& c : {
             Case{10, 8, 0, std::string("8:3") + r + " = 3"},   // divisor 0 becomes 3
             Case{10, 1, 0, std::string("10:3") + r + " = 3"},  // ...and the dividend the limit
             Case{10, 2, 2, std::string("10:2") + r + " = 5"},  // 2 does not exceed 2: it stays
             Case{10, 1, 4, std::string("10:3") + r + " = 3"},  // 4 exceeded the drawn 1
             Case{10, 4, 4, std::string("4:4") + r + " = 1"},
             Case{9, 7, 2, std::string("7:2") + r + " = 4"},
             Case{0, 0, 0, std::string("0:3") + r + " = 0"},
             Case{1, 0, 0, std::string("1:3") + r + " = 0"},
             Case{2, 0, 0, std::string("2:3") + r + " = 1"},
             Case{3, 0, 0, std::string("3:3") + r + " = 1"},
             Case{-7, 1, 1, std::string("-7:1") + r + " = -7"},
             Case{-7, 2, 2, std::string("-7:2") + r + " = -4"},
             Case{-7, 0, 5, std::string("-7:3") + r + " = -2"},
             Case{65536, 0, 7, std::string("65536:3") + r + " = 21845"},
             Case{2147483647, 1, 1, std::string("2147483647:1") + r + " = 2147483647"},
             Case{2147483647, 2, 2, std::string("2147483647:2") + r + " = 1073741824"},
             Case{2147483647, 0, 0, std::string("2147483647:3") + r + " = 715827882"},
         }) {
        const Made made = make(DrillKind::Division, c.typed, {c.dividend, c.divisor});
        EXPECT_EQ(text(made.problem), c.problem)
            << c.typed << " " << c.dividend << " " << c.divisor;
        EXPECT_EQ(made.seedings, 1u);
    }
    // The dividend below the bound of the limit, the divisor below the bound of half of it.
    EXPECT_EQ(make(DrillKind::Division, 70000, {100, 7}).bounds,
              (std::vector<std::uint16_t>{4464, 35000}));
    // The low 16 bits of 65536 are 0, while its half, 32768, still fits: the two bounds wrap
    // separately.
    EXPECT_EQ(make(DrillKind::Division, 65536, {0, 7}).bounds,
              (std::vector<std::uint16_t>{0, 32768}));
}

TEST(Division, RoundsHalvesAwayFromZero) {
    struct Case {
        std::int32_t a, b, q;
    };
    // The extremes check that rounding does not overflow: 2147483647:2 is 1073741823.5 and goes up
    // to 1073741824. The smallest 32-bit number is written as a difference because 2147483648 does
    // not fit an int before the minus applies.
    for (const Case& c :
         {Case{7, 2, 4}, Case{9, 2, 5}, Case{5, 2, 3}, Case{3, 2, 2}, Case{8, 3, 3}, Case{7, 3, 2},
          Case{-7, 2, -4}, Case{-7, 3, -2}, Case{-8, 3, -3}, Case{2147483647, 2, 1073741824},
          Case{-2147483647, 2, -1073741824}, Case{-2147483647 - 1, 3, -715827883}, Case{6, 3, 2},
          Case{0, 3, 0}, Case{65534, 65533, 1}}) {
        EXPECT_EQ(roundedQuotient(c.a, c.b), c.q) << c.a << ":" << c.b;
    }
}

TEST(Multiplication, SeedsBeforeEveryPairAndWaitsForTheClockAfterARejection) {
    // Limit 15: 2X2 is the one pair of nine that is rejected.
    Made made = make(DrillKind::Multiplication, 15, {2, 2, 2, 2, 1, 2});
    EXPECT_EQ(text(made.problem), "1X2 = 2");
    EXPECT_EQ(made.seedings, 3u);
    EXPECT_EQ(made.waits, 2);
    EXPECT_EQ(made.bounds, std::vector<std::uint16_t>(6, 3));

    // Limit 65535: 50000X60000 is 3,000,000,000, beyond 32 bits, and rejected like any product
    // above the limit.
    made = make(DrillKind::Multiplication, 327675, {50000, 60000, 65535 / 5, 5});
    EXPECT_EQ(text(made.problem), "13107X5 = 65535");  // a product equal to the limit passes
    EXPECT_EQ(made.waits, 1);

    made = make(DrillKind::Multiplication, 100, {5, 5, 4, 5});
    EXPECT_EQ(text(made.problem), "4X5 = 20");
    EXPECT_EQ(made.waits, 1);
    EXPECT_EQ(make(DrillKind::Multiplication, 70000, {3, 4}).bounds,
              (std::vector<std::uint16_t>{14000, 14000}));

    // All of these give a limit of 0 but 9, whose limit of 1 leaves 0 as the only draw. 0X0 passes
    // at once, without a wait.
    for (std::int32_t typed : {-7, -5, -1000, -2147483647, 0, 4, 9}) {
        made = make(DrillKind::Multiplication, typed, {0, 0});
        EXPECT_EQ(text(made.problem), "0X0 = 0") << typed;
        EXPECT_EQ(made.waits, 0) << typed;
    }
}

// Many problems from the real generator, one hundredth of a second apart.
template <typename Check>
void forManyProblems(DrillKind kind, std::int32_t typed, Check check, int count = 2000) {
    auto pinned = std::make_shared<PinnedClock>();
    RandomSource random = makeRandomSource(testing::pinnedClock(pinned));
    const DrillBounds bounds = prepareBounds(kind, typed);
    for (int i = 0; i < count; ++i) {
        // Hour, minute, second and hundredth: i = 1234 is 9:00:12.34. The time is set anew for
        // each problem and repeats only after 360000 of them.
        pinned->now = {9, (i / 6000) % 60, (i / 100) % 60, i % 100};
        check(makeProblem(kind, bounds, random));
    }
}

TEST(Invariants, HoldOverManySeedings) {
    for (std::int32_t typed : {2, 10, 70000, -1, 2147483647}) {
        // A failed ASSERT in here leaves only the lambda; the remaining problems are still
        // checked.
        forManyProblems(DrillKind::Subtraction, typed, [&](const Problem& p) {
            ASSERT_GE(p.expected, 0) << typed;
            ASSERT_EQ(p.expected, p.operandA - p.operandB);
            // The largest bound among these limits is 65535, from -1 and 2147483647, so no operand
            // reaches it.
            ASSERT_LT(p.operandA, typed == 2 ? 2 : 65535);
        });
    }
    for (std::int32_t typed : {0, 4, 9, 10, -7, 70000, 65536, 2147483647}) {
        std::set<std::string> seen;
        forManyProblems(DrillKind::Division, typed, [&](const Problem& p) {
            ASSERT_GE(p.operandB, 1) << typed;
            // Below 3 the dividend may be the smaller one, as in 1:3 or -7:3. From 3 on, a
            // replaced dividend is the limit itself, at least 3.
            if (typed >= 3) {
                ASSERT_LE(p.operandB, p.operandA) << typed;
            }
            ASSERT_EQ(p.expected, roundedQuotient(p.operandA, p.operandB));
            seen.insert(text(p));
        });
        if (typed == 4) {
            // Limit 4 draws dividends 0 to 3 and divisors 0 or 1. A drawn 3 stays, giving 3:3 and
            // 3:1; 0, 1 and 2 become 4, giving 4:3 and 4:1.
            EXPECT_EQ(seen.size(), 4u);  // 3:1, 3:3, 4:1 and 4:3 only
        }
    }
    std::set<std::pair<int, int>> pairs;
    for (std::int32_t typed : {10, 15, 100, 1000, 327675}) {
        // Near the largest bound one pair in thousands passes: fewer problems there.
        const int count = typed > 100000 ? 20 : 2000;
        forManyProblems(
            DrillKind::Multiplication, typed,
            [&](const Problem& p) {
                ASSERT_LE(p.expected, typed / 5) << typed;
                ASSERT_EQ(p.expected, p.operandA * p.operandB);
                if (typed == 15) pairs.insert({p.operandA, p.operandB});
            },
            count);
    }
    // Limit 3 allows operands 0 to 2, nine pairs; 2000 seedings are enough to meet all eight that
    // pass.
    EXPECT_EQ(pairs.size(), 8u);  // every pair of 0 to 2 but 2X2
    EXPECT_FALSE(pairs.contains({2, 2}));
}

// The table of kinds and the rules' switches agree: every row's problems are answered by that
// kind's own arithmetic (the tests', tests/support/kinds.hpp) and read with its glyph and suffix.
// A new kind needs its answer there.
TEST(Kinds, EveryRowIsAnsweredByItsOwnRule) {
    auto pinned = std::make_shared<PinnedClock>();
    RandomSource random = makeRandomSource(testing::pinnedClock(pinned));
    for (const KindRow& row : kDrillKinds) {
        SCOPED_TRACE(std::string("the row of ") + row.operatorGlyph);
        // Compares addresses: the lookup must return this very row, so two rows of the same kind
        // would fail here.
        EXPECT_EQ(&rowOf(row.kind), &row);
        const DrillBounds bounds = prepareBounds(row.kind, 100);
        for (int i = 0; i < 50; ++i) {
            pinned->now = timeOfDayAt(static_cast<std::uint32_t>(i) * 7919);
            const Problem p = makeProblem(row.kind, bounds, random);
            EXPECT_EQ(p.operatorGlyph, row.operatorGlyph);
            EXPECT_EQ(p.suffix, row.suffix);
            const std::optional<std::int64_t> expected =
                testing::answerOf(p.operandA, p.operatorGlyph, p.operandB);
            // Fatal, because the next line reads the value.
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(p.expected, *expected) << text(p);
        }
    }
}

}  // namespace
}  // namespace zk
