// SPDX-License-Identifier: GPL-3.0-or-later
// The one wait of the terminal's parts that poll: a few descriptors and the signal descriptor
// beside them, what came of the signals taken.
#pragma once

namespace zk {

// A descriptor a wait watches beside the signals; a negative one is left out.
struct Watched {
    int fd = -1;
    short events = 0;
};

// What a wait saw.
struct Waited {
    bool ready[2] = {};     // each descriptor watched
    bool signals = false;   // signals came, or a stop is pending, or the wait was cut short: taken
    bool timedOut = false;  // nothing came within the time
    bool failed = false;    // the wait failed (for want of memory and the like), after a pause
};

// Waits for up to two descriptors and the signals, at most `timeoutMs` (negative: no limit); what
// came of the signals is taken. A wait that failed pauses a moment first, so that the caller can
// look again without spinning and no signal goes unseen.
Waited waitBeside(Watched first, Watched second, int timeoutMs);

}  // namespace zk
