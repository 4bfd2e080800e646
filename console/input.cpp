// SPDX-License-Identifier: GPL-3.0-or-later
// The input: waited for in an epoll set with the signal descriptor (or polled), and read.
#include "console/input.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "console/poll_wait.hpp"
#include "console/signals.hpp"

namespace zk {
namespace {

struct Input {
    bool terminal = false;  // the keys come from a terminal
    int watch = -1;         // an epoll set of the input and the signal descriptor
    bool watchTried = false;
    bool left = false;   // input may wait that the set will not report again
    bool ended = false;  // the end of a pipe or a file, or a terminal that hung up
    char bytes[4096];    // what a read brings; filled by each read, never cleared
};
Input gInput;

// The input and the signals in one epoll set, so that each wait for a key is cheaper than a
// poll, which registers on both anew every time. Made at the first wait, after the first screen
// has gone out. Files and /dev/null cannot be watched so: their waits poll.
// On a terminal the set reports only what has newly come (edge-triggered), so that the kernel
// need not look at the terminal once more before each wait. That holds because a read takes all
// there is up to the buffer's size, and the terminal reports anew whatever changes that: input,
// a change of modes, a hang-up (which leaves no input behind). After a read that filled the
// buffer or was cut short the next wait polls instead. A pipe's end stays, and is reported as a
// state.
void watchInput() {
    gInput.watchTried = true;
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return;
    epoll_event input{};
    input.events = gInput.terminal ? EPOLLIN | EPOLLET : EPOLLIN;
    input.data.fd = STDIN_FILENO;
    epoll_event signals{};
    signals.events = EPOLLIN;
    signals.data.fd = signalDescriptor();
    if (epoll_ctl(set, EPOLL_CTL_ADD, STDIN_FILENO, &input) != 0 ||
        (signalDescriptor() >= 0 &&
         epoll_ctl(set, EPOLL_CTL_ADD, signalDescriptor(), &signals) != 0)) {
        close(set);
        return;
    }
    gInput.watch = set;
}

// One wait on the epoll set: the input, and the signals, which are taken; -2 when the set failed.
int waitInTheSet(int timeoutMs, bool& inputCame) {
    epoll_event ready[2];
    const int count = epoll_wait(gInput.watch, ready, 2, timeoutMs);
    if (count < 0 && errno != EINTR) return -2;
    bool signalCame = count < 0;  // cut short
    for (int i = 0; i < count; ++i) {
        signalCame |= ready[i].data.fd == signalDescriptor();
        inputCame |= ready[i].data.fd == STDIN_FILENO;
    }
    if (signalCame) takeSignals();
    return count;
}

// Waits for the input and the signals: 1 when there is input to read, whatever came with it (the
// console acts on the signals before it applies the keys, and a signal that comes again and again,
// a flood of continues, cannot keep the keys from being read, a Ctrl-C among them least of all);
// 0 when the time ran out; -1 when only signals came, or the wait was cut short.
int waitForInput(int timeoutMs) {
    if (!gInput.watchTried) watchInput();
    if (gInput.watch >= 0 && !gInput.left) {
        bool inputCame = false;
        const int count = waitInTheSet(timeoutMs, inputCame);
        if (count == -2) {
            // The set has failed: from now on the input is polled.
            close(gInput.watch);
            gInput.watch = -1;
            return -1;
        }
        return inputCame ? 1 : (count == 0 ? 0 : -1);
    }
    const Waited waited = waitBeside({STDIN_FILENO, POLLIN}, {}, timeoutMs);
    return waited.ready[0] ? 1 : (waited.timedOut ? 0 : -1);
}

}  // namespace

void watchInputFrom(bool terminal) {
    gInput.terminal = terminal;
}

ReadResult readInput(int timeoutMs) {
    const int ready = waitForInput(timeoutMs);
    if (ready < 0) return {ReadStatus::Interrupted, {}};
    if (ready == 0) return {ReadStatus::TimedOut, {}};
    const ssize_t got = read(STDIN_FILENO, gInput.bytes, sizeof gInput.bytes);
    const bool cutShort = got < 0 && (errno == EINTR || errno == EAGAIN);
    gInput.left = got == static_cast<ssize_t>(sizeof gInput.bytes) || cutShort;
    if (got > 0) return {ReadStatus::Data, {gInput.bytes, static_cast<std::size_t>(got)}};
    if (cutShort) return {ReadStatus::Interrupted, {}};
    gInput.ended = true;
    return {ReadStatus::Ended, {}};  // end of file, or a terminal that hung up (EIO)
}

bool keysMayCome() {
    return gInput.terminal && !gInput.ended;
}

}  // namespace zk
