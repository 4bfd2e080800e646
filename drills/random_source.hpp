// SPDX-License-Identifier: GPL-3.0-or-later
// The time of day and the seeded random source behind the problem draws. The time comes through
// the clock given (WallClock, Clock): nothing here asks the operating system.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <random>

namespace zk {

struct TimeOfDay {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
    auto operator<=>(const TimeOfDay&) const = default;
};

// The time of day as one count of hundredths since midnight, 0 to 8,639,999, and back.
constexpr std::uint32_t kHundredthsPerDay = 8640000;
std::uint32_t hundredthsOfDay(TimeOfDay t);
TimeOfDay timeOfDayAt(std::uint32_t hundredths);

// How many hundredths `to` comes after `from` on the round of a day (midnight passed).
constexpr std::uint32_t hundredthsFrom(std::uint32_t from, std::uint32_t to) {
    return (to + kHundredthsPerDay - from) % kHundredthsPerDay;
}

// The two waits are the console's on a real run (wired in shell/main.cpp): they act on the keys
// and signals that come meanwhile, so each may draw the screen anew, stop the program until it
// is continued, or end it and never return.
struct Clock {
    std::function<TimeOfDay()> now;
    // Sleeps until shortly before the time of day reads `due`. It returns at once unless the
    // clock reads a time from `seen` up to before `due`, and early when the clock is set or the
    // local time's offset from UTC changes: the caller then reads the clock again.
    std::function<void(TimeOfDay seen, TimeOfDay due)> sleepTowards;
    // Acts on the keys and signals that have come, without sleeping.
    std::function<void()> glance;
};

using DrawnPair = std::array<std::uint16_t, 2>;

struct RandomSource {
    Clock clock;
    // Sets the generator's state from a time of day.
    std::function<void(TimeOfDay)> seed;
    // One value from 0 to bound - 1 (0 for bound 0); advances the state.
    std::function<std::uint16_t(std::uint16_t bound)> draw;
    // The first two draws below `bound` after a seeding at the time of day given in hundredths,
    // foreseen without touching the state; absent where the source cannot foresee them.
    std::function<DrawnPair(std::uint32_t hundredths, std::uint16_t bound)> foresee;
};

// Seeds the source from the clock; gives the time of day it read.
TimeOfDay seedFromClock(RandomSource& source);
std::uint16_t drawBelow(RandomSource& source, std::uint16_t bound);

// The bound a drill passes for a 32-bit value: its low 16 bits, read unsigned.
constexpr std::uint16_t boundOf(std::int32_t value) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFU);
}

// One value below `bound`, each equally likely: draws that would favour the low values are
// rejected.
template <typename Engine>
std::uint16_t uniformBelow(Engine& engine, std::uint16_t bound) {
    if (bound == 0) return 0;
    const std::uint32_t reject = (0U - std::uint32_t{bound}) % bound;  // 2^32 mod bound
    for (;;) {
        const auto value = static_cast<std::uint32_t>(engine());
        if (value >= reject) return static_cast<std::uint16_t>(value % bound);
    }
}

// The first two outputs of a std::mt19937 seeded with `seed`, computed without its 624 words.
std::array<std::uint32_t, 2> twisterFirstOutputs(std::uint32_t seed);

// The Mersenne Twister, seeded with the time of day counted in hundredths of a second.
RandomSource makeRandomSource(Clock clock);

// A reading of the wall clock (CLOCK_REALTIME): nanoseconds since the epoch, and the local time
// of day then.
struct WallReading {
    std::int64_t ns = 0;
    TimeOfDay time;
};

// How long before its hundredth a sleep wakes when it has that long: a long sleep that wakes a
// little late still reads the hundredth before and sleeps the rest as the paced loop would.
constexpr std::int64_t kWakeEarlyNs = 15000000;

// When a sleep towards `due` wakes on the wall clock, read as `now`: shortly before `due`, at its
// start where that is as near, and at the latest at the first change of the local time's offset
// from UTC (seconds east at a second since the epoch). 0: the clock reads no time from `seen` up
// to before `due`, and is to be read again at once.
std::int64_t wakeTowards(const WallReading& now, TimeOfDay seen, TimeOfDay due,
                         const std::function<long(std::int64_t second)>& utcOffsetAt);

// The wall clock as the process reads it: nanoseconds since the epoch, and the local time's
// offset from UTC (seconds east) at a second since the epoch.
struct WallClock {
    std::function<std::int64_t()> nowNs;
    std::function<long(std::int64_t second)> utcOffsetAt;
};

// The real time of day, from the wall clock. `sleepUntil` sleeps until the wall clock reads its
// first argument, or until it is set, also since it read the second; it and `glance` are the
// console's, which act on keys and signals meanwhile.
Clock systemClock(const WallClock& wall,
                  std::function<void(std::int64_t wakeNs, std::int64_t readNs)> sleepUntil,
                  std::function<void()> glance);

}  // namespace zk
