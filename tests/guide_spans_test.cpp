// SPDX-License-Identifier: GPL-3.0-or-later
// The guide's examples promise no more than comes: over thousands of problems made as the
// program makes them, one every hundredth of a second, both ends of every span the guide names
// do come, and the shares it names hold. (The end-to-end guide test types each example into the
// real program; a few dozen problems there cannot show that an end is ever reached.)
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "drills/problems.hpp"
#include "support/guide.hpp"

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

DrillKind kindOf(char glyph) {
    switch (glyph) {
        case '+':
            return DrillKind::Addition;
        case '-':
            return DrillKind::Subtraction;
        case ':':
            return DrillKind::Division;
        default:
            return DrillKind::Multiplication;
    }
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
    const DrillKind kind = kindOf(glyph);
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

}  // namespace
}  // namespace zk
