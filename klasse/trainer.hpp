// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer on a pseudo-terminal of its own: started, resized, ended, reaped.
#pragma once

#include <sys/types.h>

#include <string>

#include "klasse/protocol.hpp"

namespace zk {

struct Trainer {
    pid_t pid = -1;
    int master = -1;  // the pseudo-terminal's master side, non-blocking
};

// Starts the program at `path` on a new pseudo-terminal of `size`: no shell, no argument but its
// name, an environment of TERM and LANG alone, the signals as a shell would leave them, nothing
// open but the terminal. Gives pid -1 where the terminal or the process could not be had.
Trainer startTrainer(const std::string& path, TerminalSize size);

// Tells the trainer's terminal its new size; the kernel sends the trainer SIGWINCH.
void resizeTrainer(int master, TerminalSize size);

// The next ended child: its pid and wait status, or pid 0 when none has ended.
struct Reaped {
    pid_t pid = 0;
    int status = 0;
};
Reaped reapOne();

}  // namespace zk
