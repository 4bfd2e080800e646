// The drill frame: the limit prompt, six problems, the grading, the result screen and the closing
// prompt.
#pragma once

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
};

void RunDrill(DrillContext& context, DrillKind kind);
void RunAllDrill(DrillContext& context);

}  // namespace zk
