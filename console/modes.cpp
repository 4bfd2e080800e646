// SPDX-License-Identifier: GPL-3.0-or-later
// The modes: found at start, the trainer's own (raw) made from them, taken and given back.
#include "console/modes.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zk {
namespace {

struct TerminalModes {
    termios original{};             // the modes found at start
    termios own{};                  // the trainer's, made from them
    bool kept = false;              // the keys come from a terminal
    volatile sig_atomic_t raw = 0;  // the trainer set its own modes; read by the crash handler
};
TerminalModes gModes;

termios rawModes(termios t) {
    // No echo, no line buffering, no signal keys, no flow control, no literal-next: every key,
    // Ctrl-C, Ctrl-S, Ctrl-Z and Ctrl-V among them, reaches the line editor as a byte. Output
    // processing stays as it was, so that a program the output is piped through (tee) still gets
    // its line ends turned into CR LF on this terminal.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// The trainer's own modes are on the terminal: those it set, and no program's since.
bool inOwnModes(const termios& now) {
    const termios& own = gModes.own;
    // The terminal's driver may keep some control flags its own way (a pseudo-terminal's).
    constexpr tcflag_t kDriversOwn = CSIZE | PARENB | CREAD;
    if (now.c_iflag != own.c_iflag || now.c_oflag != own.c_oflag || now.c_lflag != own.c_lflag ||
        (now.c_cflag & ~kDriversOwn) != (own.c_cflag & ~kDriversOwn))
        return false;
    // Only the two characters the trainer sets: the rest are as found, so this tells its modes
    // from another program's, without the C library's memcmp, one more symbol to bind at start.
    return now.c_cc[VMIN] == own.c_cc[VMIN] && now.c_cc[VTIME] == own.c_cc[VTIME];
}

}  // namespace

ModesFound saveModes() {
    ModesFound found;
    found.terminal = tcgetattr(STDIN_FILENO, &gModes.original) == 0;
    found.closed = !found.terminal && errno == EBADF;
    gModes.kept = found.terminal;
    gModes.own = rawModes(gModes.original);
    return found;
}

void takeModes() {
    if (gModes.kept && tcsetattr(STDIN_FILENO, TCSANOW, &gModes.own) == 0) gModes.raw = 1;
}

// TCSANOW everywhere: a terminal that reads nothing must not hold a mode change, least of all
// the end. Only what the trainer set is given back, whoever holds the terminal's front then: the
// shell may have set its own meanwhile, and those stay. SIGTTOU is blocked while it does, so that
// a job in the background gives them back without being stopped for it.
void giveModesBack() {
    if (!gModes.raw) return;
    gModes.raw = 0;
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) == 0 && inOwnModes(now))
        tcsetattr(STDIN_FILENO, TCSANOW, &gModes.original);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace zk
