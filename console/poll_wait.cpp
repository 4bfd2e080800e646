// SPDX-License-Identifier: GPL-3.0-or-later
// The wait on descriptors beside the signal descriptor, by poll.
#include "console/poll_wait.hpp"

#include <poll.h>

#include <cerrno>

#include "console/signals.hpp"

namespace zk {

Waited waitBeside(Watched first, Watched second, int timeoutMs) {
    // Only the descriptors in use: a small limit on open files must not fail the wait.
    const Watched watched[2] = {first, second};
    pollfd fds[3];
    int slot[2] = {-1, -1};
    nfds_t used = 0;
    for (int i : {0, 1}) {
        if (watched[i].fd < 0) continue;
        slot[i] = static_cast<int>(used);
        fds[used++] = {watched[i].fd, watched[i].events, 0};
    }
    const int signals = signalDescriptor() >= 0 ? static_cast<int>(used) : -1;
    if (signals >= 0) fds[used++] = {signalDescriptor(), POLLIN, 0};
    Waited waited;
    const int ready = poll(fds, used, timeoutMs);
    if (ready < 0) {
        waited.failed = errno != EINTR;
        if (waited.failed) poll(nullptr, 0, 10);  // a moment's pause, then the caller looks again
        waited.signals = true;
    } else {
        waited.timedOut = ready == 0;
        for (int i : {0, 1}) waited.ready[i] = slot[i] >= 0 && fds[slot[i]].revents != 0;
        waited.signals = signals >= 0 && fds[signals].revents != 0;
    }
    if (waited.signals) takeSignals();
    return waited;
}

}  // namespace zk
