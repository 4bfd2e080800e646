#include "drills/problems.hpp"

namespace zk {
namespace {

// A drawn operand: the draw below the value's bound, widened without sign extension.
std::int32_t drawOperand(RandomSource& random, std::int32_t of) {
    return static_cast<std::int32_t>(drawBelow(random, boundOf(of)));
}

Problem addition(const DrillBounds& bounds, RandomSource& random) {
    seedFromClock(random);
    Problem p;
    p.operandA = drawOperand(random, bounds.limit);
    p.operandB = drawOperand(random, bounds.limit);
    p.operatorGlyph = '+';
    p.expected = p.operandA + p.operandB;
    return p;
}

}  // namespace

DrillBounds prepareBounds(DrillKind kind, std::int32_t drillLimit) {
    DrillBounds bounds;
    switch (kind) {
        case DrillKind::Addition:
            bounds.limit = drillLimit / 2;
            break;
        default:
            bounds.limit = drillLimit;
            break;
    }
    return bounds;
}

Problem makeProblem(DrillKind kind, const DrillBounds& bounds, RandomSource& random) {
    switch (kind) {
        case DrillKind::Addition:
        default:
            return addition(bounds, random);
    }
}

}  // namespace zk
