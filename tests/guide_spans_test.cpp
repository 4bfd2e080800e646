// SPDX-License-Identifier: GPL-3.0-or-later
// The guide's examples promise no more than comes: over thousands of problems made as the
// program makes them, one every hundredth of a second, both ends of every span the guide names
// do come, and the shares it names hold. (The end-to-end guide test types each example into the
// real program; a few dozen problems there cannot show that an end is ever reached.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

#include "drills/problems.hpp"
#include "support/guide.hpp"
#include "support/kinds.hpp"

namespace zk {
namespace {

using testing::GuideExample;
using testing::Promise;
using testing::ShownProblem;
using testing::Span;

// Enough that an end which comes once in 5,000 problems (100-0 at limit 101) is all but sure to
// come; a multiplication problem costs a seeding per pair tried, and its ends come far more often.
int problemCount(char glyph) {
    return glyph == 'X' ? 10000 : 40000;
}

// A clock that starts at 8 o'clock, moves one hundredth at each new problem, and on to the
// hundredth a wait sleeps towards.
struct SteppedClock {
    int hundredths = 8 * 360000;
    TimeOfDay now() const {
        return {hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60,
                hundredths % 100};
    }
};

std::vector<ShownProblem> problemsOf(char glyph, std::int32_t limit) {
    auto clock = std::make_shared<SteppedClock>();
    RandomSource random = makeRandomSource(
        {.now = [clock] { return clock->now(); },
         .sleepTowards = [clock](TimeOfDay,
                                 TimeOfDay due) { clock->hundredths = hundredthsOfDay(due); },
         .glance = [] {}});
    const KindRow* row = testing::kindShowing(glyph);
    if (row == nullptr) {
        ADD_FAILURE() << "the guide names the sign " << glyph << ", which no kind has";
        return {};
    }
    const DrillKind kind = row->kind;
    const DrillBounds bounds = prepareBounds(kind, limit);
    std::vector<ShownProblem> made;
    for (int i = 0; i < problemCount(glyph); ++i) {
        const Problem p = makeProblem(kind, bounds, random);
        made.push_back({p.operatorGlyph, p.operandA, p.operandB, p.expected});
        ++clock->hundredths;
    }
    return made;
}

Span spanOf(const std::vector<ShownProblem>& made, std::int32_t ShownProblem::*field) {
    Span seen{INT_MAX, INT_MIN};
    for (const ShownProblem& p : made) {
        seen.low = std::min(seen.low, p.*field);
        seen.high = std::max(seen.high, p.*field);
    }
    return seen;
}

std::string text(const Span& s) {
    return std::to_string(s.low) + " to " + std::to_string(s.high);
}

class GuideSpans : public ::testing::TestWithParam<GuideExample> {};

TEST_P(GuideSpans, BothEndsOfEverySpanComeAndTheSharesHold) {
    const GuideExample& example = GetParam();
    for (const Promise& promise : example.promises) {
        SCOPED_TRACE(std::string("glyph ") + promise.glyph);
        const std::vector<ShownProblem> made = problemsOf(promise.glyph, example.limit);
        EXPECT_EQ(text(spanOf(made, &ShownProblem::first)), text(promise.first));
        EXPECT_EQ(text(spanOf(made, &ShownProblem::second)), text(promise.second));
        EXPECT_EQ(text(spanOf(made, &ShownProblem::result)), text(promise.result));
        for (const auto& share : example.shares) {
            const auto n = std::count_if(made.begin(), made.end(), share.counts);
            const double part = static_cast<double>(n) / static_cast<double>(made.size());
            EXPECT_GE(part, share.low) << share.what;
            EXPECT_LE(part, share.high) << share.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, GuideSpans, ::testing::ValuesIn(testing::guideExamples()),
                         [](const auto& info) { return info.param.id; });

using Pair = std::pair<std::int32_t, std::int32_t>;

bool madeAmong(const std::vector<ShownProblem>& made, const Pair& pair) {
    return std::any_of(made.begin(), made.end(), [&](const ShownProblem& p) {
        return p.first == pair.first && p.second == pair.second;
    });
}

std::vector<Pair> smallTimesTable() {
    std::vector<Pair> all;
    for (std::int32_t a = 1; a <= 10; ++a)
        for (std::int32_t b = 1; b <= 10; ++b) all.emplace_back(a, b);
    return all;
}

std::vector<Pair> everyTakeAwayUpTo(std::int32_t top) {
    std::vector<Pair> all;
    for (std::int32_t a = 0; a <= top; ++a)
        for (std::int32_t b = 0; b <= a; ++b) all.emplace_back(a, b);
    return all;
}

// The problems the guide says a limit never gives, and those it says it does.
TEST(GuideFacts, EachLimitGivesTheProblemsTheGuideNamesAndNeverThoseItRulesOut) {
    struct Facts {
        const char* what;
        char glyph;
        std::int32_t limit;
        std::vector<Pair> come;
        std::vector<Pair> never;
    };
    const Facts facts[] = {
        {"Plus bis 10", '+', 12, {{5, 5}, {4, 3}}, {{9, 1}, {1, 9}, {7, 3}, {6, 4}}},
        {"Plus bis 20", '+', 22, {{9, 1}, {7, 3}, {10, 10}}, {{13, 5}, {11, 9}, {5, 13}}},
        {"Plus with every sum of two numbers up to 20", '+', 42, {{13, 5}, {20, 20}}, {{21, 0}}},
        {"Minus bis 20", '-', 21, everyTakeAwayUpTo(20), {}},
        {"Geteilt bis 20", ':', 20, {{17, 4}, {19, 4}, {7, 2}, {9, 6}}, {{20, 10}, {2, 1}}},
        {"Mal bis 100", 'X', 500, smallTimesTable(), {}},
    };
    for (const Facts& f : facts) {
        SCOPED_TRACE(f.what);
        const std::vector<ShownProblem> made = problemsOf(f.glyph, f.limit);
        for (const Pair& pair : f.come)
            EXPECT_TRUE(madeAmong(made, pair)) << pair.first << f.glyph << pair.second;
        for (const Pair& pair : f.never)
            EXPECT_FALSE(madeAmong(made, pair)) << pair.first << f.glyph << pair.second;
    }
}

// Division up to 20: what rounding asks of the child, and the answers the guide gives.
TEST(GuideFacts, DivisionUpTo20AsksForRoundingAsTheGuideSays) {
    const std::vector<ShownProblem> made = problemsOf(':', 20);
    const auto share = [&](bool (*counts)(const ShownProblem&)) {
        return static_cast<double>(std::count_if(made.begin(), made.end(), counts)) /
               static_cast<double>(made.size());
    };
    // "nur etwa jede dritte Aufgabe geht ohne Rest auf"
    const double even = share([](const ShownProblem& p) { return p.first % p.second == 0; });
    EXPECT_GE(even, 0.29);
    EXPECT_LE(even, 0.36);
    // "in etwa jeder zwölften ist der Rest genau die Hälfte"
    const double half =
        share([](const ShownProblem& p) { return 2 * (p.first % p.second) == p.second; });
    EXPECT_GE(half, 0.065);
    EXPECT_LE(half, 0.10);
    for (const auto& [a, b, answer] :
         {std::array<std::int32_t, 3>{17, 4, 4}, {19, 4, 5}, {7, 2, 4}, {9, 6, 2}}) {
        const auto it = std::find_if(made.begin(), made.end(), [&](const ShownProblem& p) {
            return p.first == a && p.second == b;
        });
        ASSERT_NE(it, made.end()) << a << ":" << b;
        EXPECT_EQ(it->result, answer) << a << ":" << b;
    }
}

// The classroom: problems come from the time of day alone, so children who start a
// multiplication problem within the same wait see the same problem at the same moment, and a
// limit a little apart (500 and 505) gives them different ones.
TEST(GuideFacts, ChildrenWhoseMultiplicationProblemsStartInOneWaitSeeTheSameProblem) {
    struct Made {
        ShownProblem problem;
        std::uint32_t shownAt;
    };
    const auto makeAt = [](std::int32_t limit, std::uint32_t start) {
        auto now = std::make_shared<std::uint32_t>(start);
        RandomSource random = makeRandomSource(
            {.now = [now] { return timeOfDayAt(*now); },
             .sleepTowards = [now](TimeOfDay, TimeOfDay due) { *now = hundredthsOfDay(due); },
             .glance = [] {}});
        const Problem p = makeProblem(DrillKind::Multiplication,
                                      prepareBounds(DrillKind::Multiplication, limit), random);
        return Made{{p.operatorGlyph, p.operandA, p.operandB, p.expected}, *now};
    };
    const auto same = [](const ShownProblem& a, const ShownProblem& b) {
        return a.first == b.first && a.second == b.second;
    };
    int waitedTogether = 0;
    int apart = 0;
    const int starts = 100;
    for (int i = 0; i < starts; ++i) {
        const std::uint32_t start = 8 * 360000 + static_cast<std::uint32_t>(i) * 7919U;
        const Made first = makeAt(70000, start);
        // Every start up to the moment the first child's problem shows gives it, then.
        const std::uint32_t step = std::max<std::uint32_t>(1, (first.shownAt - start) / 5);
        for (std::uint32_t later = start + 1; later <= first.shownAt; later += step) {
            const Made other = makeAt(70000, later);
            ASSERT_TRUE(same(other.problem, first.problem)) << start << " and " << later;
            ASSERT_EQ(other.shownAt, first.shownAt);
            ++waitedTogether;
        }
        if (!same(makeAt(500, start).problem, makeAt(505, start).problem)) ++apart;
    }
    EXPECT_GT(waitedTogether, starts);  // the waits at 70000 are long enough to share
    EXPECT_GT(apart, starts * 9 / 10);
}

}  // namespace
}  // namespace zk
