// SPDX-License-Identifier: GPL-3.0-or-later
// The two grades of the six answers: German scale 6 (worst) to 1 (best), Swiss scale 1 to 6.
#pragma once

#include <cstdint>

namespace zk {

struct GradeTally {
    std::int32_t germanGrade = 6;
    std::int32_t swissGrade = 1;
};

// The worst step of each scale, where every drill chosen from the menu starts.
inline void resetGrades(GradeTally& tally) {
    tally.germanGrade = 6;
    tally.swissGrade = 1;
}

// A right answer moves both grades one step toward the better end; a grade already at the best
// step stays there, so six right answers still show 1 and 6.
inline void recordRightAnswer(GradeTally& tally) {
    if (tally.germanGrade > 1) --tally.germanGrade;
    if (tally.swissGrade < 6) ++tally.swissGrade;
}

}  // namespace zk
