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

    zk::RandomSource random = zk::makeRandomSource(zk::systemClock(
        {zk::wallClockNs, zk::utcOffsetAt},
        [&console](std::int64_t wakeNs, std::int64_t readNs) {
            zk::pauseUntil(console, wakeNs, readNs);
        },
        [&console] { zk::pauseForKeys(console, 0); }));

    // The two values that live for the whole run.
    zk::GradeTally tally;
    zk::MenuChoice menuChoice;

    zk::DrillContext context{console, tally, random, zk::startupSeed};
    zk::runTrainer(context, menuChoice);
}
