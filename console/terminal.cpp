// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal put together from its parts: the start, the job's place in its front, its width,
// the ends, and the seam to the console (ConsoleIo) on a real run.
#include "console/terminal.hpp"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "console/clocks.hpp"
#include "console/descriptors.hpp"
#include "console/input.hpp"
#include "console/modes.hpp"
#include "console/output_description.hpp"
#include "console/poll_wait.hpp"
#include "console/signals.hpp"
#include "console/wall_alarm.hpp"
#include "console/writes.hpp"

namespace zk {
namespace {

void glanceAtSignals() {
    waitBeside({}, {}, 0);
}

bool inFront() {
    // Unknown (a terminal that hung up, keys from a terminal not the program's own) counts as in
    // front: the mode change then decides. The calls the C library would wrap them in go through
    // ioctl and syscall, which the program binds anyway.
    pid_t front = 0;
    if (ioctl(STDIN_FILENO, TIOCGPGRP, &front) != 0 || front <= 0) return true;
    return front == static_cast<pid_t>(syscall(SYS_getpgid, 0));  // every architecture has it
}

// The width of the terminal the screen is on, or else of the one the keys come from (the
// screen piped on through cat or tee reaches that one), read anew each time: a terminal that is
// not the keys' one sends no signal when it is resized.
int widthNow() {
    winsize size{};
    const bool known = (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) ||
                       (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0);
    return known ? size.ws_col : 0;
}

void endBySignal(int sig) {
    endAsSignalWould(sig);
}

void endByHangUp() {
    if (actsOn(SIGHUP)) endAsSignalWould(SIGHUP);
}

[[noreturn]] void exitProcess(int code) {
    blockForTheEnd();
    giveModesBack();
    std::_Exit(code);
}

}  // namespace

TerminalSetup openTerminal() {
    TerminalSetup setup;
    termios output{};
    const bool outputIsTerminal = tcgetattr(STDOUT_FILENO, &output) == 0;
    const bool outputClosed = !outputIsTerminal && errno == EBADF;
    const ModesFound keys = saveModes();
    setup.inputIsTerminal = keys.terminal;
    openClosedStandardDescriptors(keys.closed, outputClosed);
    if (outputIsTerminal) {
        setup.outputNeedsCarriageReturn =
            (output.c_oflag & OPOST) == 0 || (output.c_oflag & ONLCR) == 0;
    }
    watchInputFrom(keys.terminal);
    const bool widthKnown = outputIsTerminal || keys.terminal;
    watchSignals({
        .jobControl = keys.terminal,
        .windowChanges = widthKnown,
        // Keys from elsewhere, the screen on a terminal in its own modes: it echoes Ctrl-C itself.
        .terminalEchoesInterrupt =
            !keys.terminal && outputIsTerminal &&
            (output.c_lflag & (ECHO | ECHOCTL | ISIG)) == (ECHO | ECHOCTL | ISIG),
    });
    openOutputDescription(outputIsTerminal);
    return setup;
}

ConsoleIo terminalIo() {
    return {
        .read = readInput,
        .write = writeOutput,
        .arrivals = takeArrivals,
        .glance = glanceAtSignals,
        .width = widthNow,
        .nowMs = steadyMs,
        .sleepUntil = sleepUntil,
        .inFront = inFront,
        .takeModes = takeModes,
        .giveModesBack = giveModesBack,
        .letStopThrough = letStopThrough,
        .stopInBackground = stopAsBackgroundJob,
        .endBySignal = endBySignal,
        .endByHangUp = endByHangUp,
        .exit = exitProcess,
    };
}

}  // namespace zk
