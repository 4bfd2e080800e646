// SPDX-License-Identifier: GPL-3.0-or-later
// The writes: as much as the terminal takes, a wait for it to take more beside the signals and the
// keys, or a brief wait where the write may not wait.
#include "console/writes.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "console/clocks.hpp"
#include "console/input.hpp"
#include "console/output_description.hpp"
#include "console/poll_wait.hpp"
#include "console/signals.hpp"

namespace zk {
namespace {

// A write that may not wait gives a terminal that reads slowly this long to take it.
constexpr int kBriefWriteMs = 100;

// Waits for the output to take more: until it does, while watching the signals and the keys
// typed meanwhile (false when either came); or, when it may not wait, a moment at most (false
// when that has run out).
bool outputTakesMore(bool mayWait, std::int64_t until) {
    const int fd = outputDescriptor();
    if (mayWait) {
        const Waited waited =
            waitBeside({fd, POLLOUT}, {keysMayCome() ? STDIN_FILENO : -1, POLLIN}, -1);
        return waited.ready[0] && !waited.ready[1] && !waited.signals;
    }
    const std::int64_t left = until - steadyMs();
    if (left <= 0) return false;
    pollfd output{fd, POLLOUT, 0};
    return poll(&output, 1, static_cast<int>(left)) > 0;
}

}  // namespace

std::size_t writeOutput(std::string_view bytes, bool mayWait) {
    const std::int64_t until = mayWait ? 0 : steadyMs() + kBriefWriteMs;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = write(outputDescriptor(), bytes.data() + sent, bytes.size() - sent);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EAGAIN) {
            if (!outputTakesMore(mayWait, until)) return sent;
        } else if (done < 0 && errno == EPIPE) {
            endAsSignalWould(SIGPIPE);  // the reader has gone: end as the signal would
        } else if (!(done < 0 && errno == EINTR)) {
            return bytes.size();  // a closed terminal: the console's writes report no failure
        }
    }
    return sent;
}

}  // namespace zk
