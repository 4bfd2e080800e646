// SPDX-License-Identifier: GPL-3.0-or-later
// Zifferkauz: an arithmetic trainer for the text console.
#include <cstdlib>
#include <exception>

#include "console/terminal.hpp"
#include "drills/drill.hpp"
#include "shell/shell.hpp"

// The program throws nothing on purpose. The C++ runtime's own terminate handler would print the
// type of an uncaught exception, and for that it brings a name demangler of 50 kB into the
// program; this one ends at once, through the crash handler that restores the terminal.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;  // NOLINT: the runtime's own name
}  // namespace __cxxabiv1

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

    zk::DrillContext context{console, tally, random, zk::startupSeed};
    zk::runTrainer(context, menuChoice);
}
