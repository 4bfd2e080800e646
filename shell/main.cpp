// SPDX-License-Identifier: GPL-3.0-or-later
// Zifferkauz: an arithmetic trainer for the text console.
#include "console/clocks.hpp"
#include "console/terminal.hpp"
#include "drills/drill.hpp"
#include "shell/shell.hpp"

int main() {
    const zk::TerminalSetup setup = zk::openTerminal();
    zk::Console console = zk::makeConsole(
        zk::terminalIo(), setup.inputIsTerminal ? zk::InputMode::Editing : zk::InputMode::Lines,
        setup.outputNeedsCarriageReturn);
    zk::takeTheTerminal(console);

    // The drills' clock reads the wall clock; its two waits call back up into the console, which
    // acts on what comes meanwhile: each may draw the screen anew (a resize, a continue), stop the
    // program until it is continued, or end it (Ctrl-C, a signal, a hang-up) and never return.
    const zk::WallClock wall{zk::wallClockNs, zk::utcOffsetAt};
    auto multiplicationWait = [&console](std::int64_t wakeNs, std::int64_t readNs) {
        zk::pauseUntil(console, wakeNs, readNs);  // sleepTowards, in drills/random_source.cpp
    };
    auto glance = [&console] {
        zk::glanceAtKeys(console);  // between the steps of the search ahead, drills/problems.cpp
    };
    zk::RandomSource random =
        zk::makeRandomSource(zk::systemClock(wall, multiplicationWait, glance));

    // The two values that live for the whole run.
    zk::GradeTally tally;
    zk::MenuChoice menuChoice;

    zk::DrillContext context{console, tally, random, zk::startupSeed};
    zk::runTrainer(context, menuChoice);
}
