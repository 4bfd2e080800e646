// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks: steady, wall and local, and the start-up seed mixed from them.
#include "console/clocks.hpp"

#include <ctime>

namespace zk {

std::int64_t steadyMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::int64_t wallClockNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

long utcOffsetAt(std::int64_t second) {
    const auto t = static_cast<std::time_t>(second);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_gmtoff;
}

std::uint32_t startupSeed() {
    // The nanoseconds since boot and of the wall clock, mixed: nothing a child can guess, and no
    // reading the problems are seeded from (those count hundredths of the time of day).
    timespec boot{};
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &boot);
    clock_gettime(CLOCK_REALTIME, &wall);
    std::uint64_t x = (static_cast<std::uint64_t>(boot.tv_sec) << 30) ^
                      static_cast<std::uint64_t>(boot.tv_nsec) ^
                      (static_cast<std::uint64_t>(wall.tv_nsec) << 32);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;  // splitmix64's finaliser
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

}  // namespace zk
