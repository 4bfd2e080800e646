// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between the console and the process: what the console asks of the operating system,
// carried out on a real run by the terminal's floor (console/terminal.cpp puts it together from
// its parts: signals.cpp gives the arrivals and the stops, input.cpp the reads, writes.cpp the
// writes) and by a fake in the tests. The console decides; these only carry out. Nothing here
// holds state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zk {

enum class ReadStatus { Data, TimedOut, Ended, Interrupted };

struct ReadResult {
    ReadStatus status = ReadStatus::Ended;
    std::string_view bytes;  // Data: what came, valid until the next read
};

// What arrived from outside since the last look, taken but not yet acted on.
struct Arrivals {
    bool interrupt = false;        // SIGINT: Ctrl-Break
    bool interruptEchoed = false;  // ... and the terminal has already shown "^C" for it
    bool stop = false;             // a stop from outside waits to be let through
    bool continued = false;        // continued, after a stop or without one
    bool resized = false;          // the size of the terminal changed
    int ending = 0;                // a signal that ends the process (0: none)
};

// What the console needs of the process: the terminal on a real run, a script in the tests.
// The console decides; these only carry out.
struct ConsoleIo {
    // Reads what has come, waiting at most `timeoutMs` milliseconds for it (negative: no limit).
    // Interrupted: a signal came during the wait. Ended: the end of a pipe or a file, or a
    // terminal that hung up.
    std::function<ReadResult(int timeoutMs)> read;
    // Writes terminal bytes (UTF-8 text and control sequences) and gives how many went out.
    // Fewer than all: a signal came, or keys were typed, while the terminal took nothing; or,
    // when it may not wait, the terminal took no more within a moment (the ends write so, and
    // never wait long for a terminal that reads nothing).
    std::function<std::size_t(std::string_view bytes, bool mayWait)> write;
    // Takes what has arrived from outside since the last call. A stop waiting to be let through
    // is reported until it is.
    std::function<Arrivals()> arrivals;
    // Takes the signals that have come, without waiting: the glance at a pipe, whose lines the
    // console leaves for the next read.
    std::function<void()> glance;
    // Width of the screen's terminal in columns now, 0 if unknown; the console never wraps later
    // than column 80.
    std::function<int()> width;
    // A steady clock in milliseconds, for the wait after a lone Esc.
    std::function<std::int64_t()> nowMs;
    // Sleeps until the wall clock (CLOCK_REALTIME, in ns) reads `wakeNs`, or until it is set, also
    // since it read `readNs`; a signal ends the sleep, and so, with `keys`, does input. True when
    // one of those two came: the next read or look at the arrivals brings it.
    std::function<bool(std::int64_t wakeNs, std::int64_t readNs, bool keys)> sleepUntil;

    // The job and the modes of the keys' terminal.
    // Whether the program's process group holds the terminal's foreground (true if unknown).
    std::function<bool()> inFront;
    // Sets the trainer's own modes.
    std::function<void()> takeModes;
    // Gives the terminal the modes found at start back, if it is in the trainer's own.
    std::function<void()> giveModesBack;
    // Lets the stop waiting through: the process stops here, unless a continue has overtaken the
    // stop or the kernel discards it.
    std::function<void()> letStopThrough;
    // Stops as a job in the background must, until continued; false where no stop can be (an
    // orphaned process group, which no shell could continue).
    std::function<bool()> stopInBackground;
    // Ends the process as the signal would, giving the modes found at start back first.
    std::function<void(int sig)> endBySignal;
    // Ends the process as SIGHUP would, for a terminal that hung up; returns where that signal is
    // not watched (ignored at start, or no signal could be watched).
    std::function<void()> endByHangUp;
    // Ends the process with the exit code, giving the modes found at start back first. Never
    // returns.
    std::function<void(int code)> exit;
};

}  // namespace zk
