// SPDX-License-Identifier: GPL-3.0-or-later
// The drill frame: the limit prompt, six problems, the grading, the result screen and the closing
// prompt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "console/console.hpp"
#include "drills/grade_tally.hpp"
#include "drills/problems.hpp"
#include "drills/random_source.hpp"

namespace zk {

constexpr int kProblemsPerDrill = 6;

// What a drill works with: the console, the program's one tally, and its sources of chance.
struct DrillContext {
    Console& console;
    GradeTally& tally;
    RandomSource& random;  // the problem draws, seeded from the clock
    // Seeds the mixed drill's choice of kinds, a stream of its own: a picker seeded from the same
    // clock reading as the problems would tie each kind to its operands.
    std::function<std::uint32_t()> pickerSeed;
};

// The kinds of the mixed drill's six problems: each of the four at least once, two more drawn,
// all in a shuffled order.
std::array<DrillKind, kProblemsPerDrill> pickMixedKinds(std::uint32_t seed);

void RunDrill(DrillContext& context, DrillKind kind);
void RunAllDrill(DrillContext& context);

}  // namespace zk
