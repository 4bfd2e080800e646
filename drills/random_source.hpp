// SPDX-License-Identifier: GPL-3.0-or-later
// The time of day and the seeded random source behind the problem draws.
#pragma once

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

struct Clock {
    std::function<TimeOfDay()> now;
    // Returns once `now` no longer reads `seen`.
    std::function<void(TimeOfDay seen)> waitPast;
};

struct RandomSource {
    Clock clock;
    // Sets the generator's state from a time of day.
    std::function<void(TimeOfDay)> seed;
    // One value from 0 to bound - 1 (0 for bound 0); advances the state.
    std::function<std::uint16_t(std::uint16_t bound)> draw;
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

// The Mersenne Twister, seeded with the time of day counted in hundredths of a second.
RandomSource makeRandomSource(Clock clock);

// The real time of day, and a wait that sleeps until the next hundredth; `pause` sleeps up to the
// given milliseconds (the console's, so that keys are watched meanwhile).
Clock systemClock(std::function<void(int ms)> pause);

// A seed for a stream of its own, read once at start from the fine clocks.
std::uint32_t startupSeed();

}  // namespace zk
