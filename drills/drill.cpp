// SPDX-License-Identifier: GPL-3.0-or-later
// The drill frame: the limit prompt, six problems, the grading, the result screen, the closing
// prompt; and the mixed drill's choice of kinds.
#include "drills/drill.hpp"

#include <array>
#include <random>
#include <utility>

#include "drills/header.hpp"

namespace zk {
namespace {

using DrillKinds = std::array<DrillKind, kProblemsPerDrill>;

void showProblem(Console& console, const Problem& p) {
    ShowHeader(console);
    endLine(console);
    writeText(console, "Was gibt ");
    writeNumber(console, p.operandA);
    writeChar(console, p.operatorGlyph);
    writeNumber(console, p.operandB);
    writeText(console, p.suffix);
    endLine(console);
}

void showResult(Console& console, const GradeTally& tally) {
    ShowHeader(console);
    endLine(console);
    writeText(console, "Du hast die Noten: ");
    writeNumber(console, tally.germanGrade);
    writeText(console, " in Deutschland oder die Note");
    endLine(console);
    writeNumber(console, tally.swissGrade);
    writeText(console, " in der Schweiz!");
    endLine(console);
    endLine(console);
    writeText(console, "((ENTER))");
    endLine(console);
}

// The one frame of every drill; `kinds` gives the kind of each of the six problems.
void runFrame(DrillContext& context, const DrillKinds& kinds) {
    Console& console = context.console;
    ShowHeader(console);
    writeText(console, "Wie hoch willst du rechnen:");
    endLine(console);
    const std::int32_t drillLimit = readNumber(console, {ReadSite::DrillLimit, 0});

    // Each kind in the drill prepares its bounds once.
    std::array<DrillBounds, kDrillKindCount> bounds{};
    std::array<bool, kDrillKindCount> prepared{};
    for (DrillKind kind : kinds) {
        const auto k = static_cast<std::size_t>(kind);
        if (!prepared[k]) bounds[k] = prepareBounds(kind, drillLimit);
        prepared[k] = true;
    }

    for (int number = 1; number <= kProblemsPerDrill; ++number) {
        const DrillKind kind = kinds[number - 1];
        const ReadPlace place{ReadSite::Answer, static_cast<std::uint16_t>(number)};
        announceRead(console, place);  // a multiplication's wait may meet an end before it
        const Problem problem =
            makeProblem(kind, bounds[static_cast<std::size_t>(kind)], context.random);
        showProblem(console, problem);
        if (readNumber(console, place) == problem.expected) recordRightAnswer(context.tally);
    }

    showResult(console, context.tally);
    // The closing line only ends the wait; the menu follows every drill.
    readLine(console, {ReadSite::ClosingPrompt, 0});
}

}  // namespace

void RunDrill(DrillContext& context, DrillKind kind) {
    DrillKinds kinds;
    kinds.fill(kind);
    runFrame(context, kinds);
}

// Never inlined: the picker's 5 kB of state would otherwise stay in the frame of the menu loop,
// and on the stack, for the whole run.
[[gnu::noinline]] std::array<DrillKind, kProblemsPerDrill> pickMixedKinds(std::uint32_t seed) {
    static_assert(kDrillKindCount <= kProblemsPerDrill, "every kind comes among the six");
    std::mt19937 picker(seed);
    DrillKinds kinds;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Each kind once, the rest drawn.
        const std::size_t row =
            i < kDrillKindCount ? i
                                : uniformBelow(picker, static_cast<std::uint16_t>(kDrillKindCount));
        kinds[i] = kDrillKinds[row].kind;
    }
    // Fisher-Yates, with the unbiased draw.
    for (std::size_t i = kinds.size() - 1; i > 0; --i) {
        std::swap(kinds[i], kinds[uniformBelow(picker, static_cast<std::uint16_t>(i + 1))]);
    }
    return kinds;
}

void RunAllDrill(DrillContext& context) {
    runFrame(context, pickMixedKinds(context.pickerSeed ? context.pickerSeed() : 0));
}

}  // namespace zk
