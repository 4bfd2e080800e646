// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks the program reads: the steady one (the Esc's wait, a brief write), the wall clock and
// the local time's offset (the time of day the drills draw by), and a seed read from both.
#pragma once

#include <cstdint>

namespace zk {

// A steady clock (CLOCK_MONOTONIC) in milliseconds.
std::int64_t steadyMs();

// The wall clock (CLOCK_REALTIME) in nanoseconds since the epoch, and the local time's offset
// from UTC in seconds east at a second since the epoch: the time of day the drills draw by.
std::int64_t wallClockNs();
long utcOffsetAt(std::int64_t second);

// A seed for a stream of its own, read once at start from the fine clocks.
std::uint32_t startupSeed();

}  // namespace zk
