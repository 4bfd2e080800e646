// Zifferkauz: an arithmetic trainer for the text console.
#include <random>

#include "console/terminal.hpp"
#include "drills/drill.hpp"
#include "shell/shell.hpp"

int main() {
    const zk::TerminalSetup setup = zk::openTerminal();
    zk::Console console = zk::makeConsole(
        zk::terminalIo(), setup.inputIsTerminal ? zk::InputMode::Editing : zk::InputMode::Lines,
        setup.outputNeedsCarriageReturn);

    zk::RandomSource random = zk::makeRandomSource(
        zk::systemClock([&console](int ms) { zk::pauseForKeys(console, ms); }));

    // The two values that live for the whole run.
    zk::GradeTally tally;
    zk::MenuChoice menuChoice;

    std::random_device entropy;
    zk::DrillContext context{console, tally, random, [&entropy] { return entropy(); }};
    zk::runTrainer(context, menuChoice);
}
