// SPDX-License-Identifier: GPL-3.0-or-later
// The wall clock's alarm: a timer on that clock, armed once for each time it is to go off.
#include "console/wall_alarm.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "console/clocks.hpp"
#include "console/poll_wait.hpp"

namespace zk {
namespace {

// A timer on the wall clock, which also goes off when that clock is set. Made at its first use;
// -1 where it cannot be. It is armed once for each time it is to go off, not again for every key
// that ends a sleep before then.
struct WallAlarm {
    int fd = -2;
    std::int64_t armedNs = 0;  // 0: not armed, or gone off
};
WallAlarm gAlarm;

// Where a long is 64 bits the kernel's timer structure is the C library's, and the timer's two
// calls go through syscall: one symbol to bind at start instead of the library's two wrappers.
// Elsewhere the wrappers pick the kernel's call for the width of time_t.
int makeWallTimer() {
#ifdef __LP64__
    return static_cast<int>(
        syscall(SYS_timerfd_create, CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
#else
    return timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
}

// Arms the timer for a time of the wall clock; a set of that clock makes it go off too.
bool armWallTimer(std::int64_t wakeNs) {
    if (gAlarm.armedNs == wakeNs) return true;
    itimerspec alarm{};
    alarm.it_value.tv_sec = static_cast<time_t>(wakeNs / 1000000000);
    alarm.it_value.tv_nsec = static_cast<long>(wakeNs % 1000000000);
    const int flags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
#ifdef __LP64__
    const bool armed = syscall(SYS_timerfd_settime, gAlarm.fd, flags, &alarm, nullptr) == 0;
#else
    const bool armed = timerfd_settime(gAlarm.fd, flags, &alarm, nullptr) == 0;
#endif
    gAlarm.armedNs = armed ? wakeNs : 0;
    return armed;
}

// The timer went off, or the clock was set: taken, so that it is armed anew for the next sleep.
void takeWallTimer() {
    std::uint64_t expirations = 0;
    (void)!read(gAlarm.fd, &expirations, sizeof expirations);
    gAlarm.armedNs = 0;
}

}  // namespace

bool sleepUntil(std::int64_t wakeNs, std::int64_t readNs, bool keys) {
    if (gAlarm.fd == -2) gAlarm.fd = makeWallTimer();
    const bool armed = gAlarm.fd >= 0 && armWallTimer(wakeNs);
    // A set of the clock before the timer was armed: back to before the caller's reading, and the
    // timer would go off late.
    const std::int64_t now = wallClockNs();
    if (now < readNs || now >= wakeNs) return false;
    // Without the timer a plain wait, which notices a set of the clock only as it ends: a second
    // at the most.
    const int timeoutMs =
        armed ? -1 : static_cast<int>(std::min<std::int64_t>((wakeNs - now) / 1000000 + 1, 1000));
    // Level-triggered: whatever input waits ends the sleep, and the console's look reads it.
    const Waited waited =
        waitBeside({keys ? STDIN_FILENO : -1, POLLIN}, {armed ? gAlarm.fd : -1, POLLIN}, timeoutMs);
    if (waited.failed) return false;
    if (waited.ready[1]) takeWallTimer();
    return waited.ready[0] || waited.signals;
}

}  // namespace zk
