// SPDX-License-Identifier: GPL-3.0-or-later
// The random source behind the problems and the time of day it is seeded from: the generator, its
// first draws foreseen, and when a sleep towards a hundredth wakes.
#include "drills/random_source.hpp"

#include <memory>

namespace zk {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerHundredth = 10000000;

// The wall clock read now: its nanoseconds and the local time of day then, from the offset from
// UTC the local time has at that second.
WallReading readWall(const WallClock& wall) {
    const std::int64_t ns = wall.nowNs();
    const std::int64_t second = ns / kNsPerSecond;
    const auto ofDay =
        static_cast<int>(((second + wall.utcOffsetAt(second)) % 86400 + 86400) % 86400);
    return {ns,
            {ofDay / 3600, ofDay / 60 % 60, ofDay % 60,
             static_cast<int>(ns % kNsPerSecond / kNsPerHundredth)}};
}

// The mt19937 seeding recurrence: word `index` of the state from the word before it.
constexpr std::uint32_t nextSeedWord(std::uint32_t word, std::uint32_t index) {
    return 1812433253U * (word ^ (word >> 30)) + index;
}

// The twist of one word of the state, from it, the next and the one 397 further on.
constexpr std::uint32_t twisted(std::uint32_t word, std::uint32_t next, std::uint32_t far) {
    const std::uint32_t y = (word & 0x80000000U) | (next & 0x7fffffffU);
    return far ^ (y >> 1) ^ ((y & 1U) != 0 ? 0x9908b0dfU : 0U);
}

constexpr std::uint32_t tempered(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    return y ^ (y >> 18);
}

// A draw took a third output or more, which happens at most about once in 45,000 seedings (for
// a bound near 60000; for 14000 once in 400,000): the whole generator, kept out of the common
// path with its 5 kB.
[[gnu::noinline]] DrawnPair drawnByTheGenerator(std::uint32_t seed, std::uint16_t bound) {
    std::mt19937 engine(seed);
    const std::uint16_t a = uniformBelow(engine, bound);
    return {a, uniformBelow(engine, bound)};
}

DrawnPair foreseePair(std::uint32_t seed, std::uint16_t bound) {
    if (bound == 0) return {0, 0};
    const std::uint32_t reject = (0U - std::uint32_t{bound}) % bound;  // as uniformBelow
    const std::array<std::uint32_t, 2> first = twisterFirstOutputs(seed);
    if (first[0] < reject || first[1] < reject) return drawnByTheGenerator(seed, bound);
    return {static_cast<std::uint16_t>(first[0] % bound),
            static_cast<std::uint16_t>(first[1] % bound)};
}

// The sleep from `fromNs` to `toNs`, cut at the first second whose offset from UTC differs
// (daylight saving): there the time of day jumps without the clock being set. Such changes are
// months apart, so the two ends tell whether one lies between.
std::int64_t untilOffsetChange(const std::function<long(std::int64_t second)>& utcOffsetAt,
                               std::int64_t fromNs, std::int64_t toNs) {
    std::int64_t same = fromNs / kNsPerSecond;
    std::int64_t other = toNs / kNsPerSecond;
    const long offset = utcOffsetAt(same);
    if (utcOffsetAt(other) == offset) return toNs;
    while (other - same > 1) {
        const std::int64_t middle = same + (other - same) / 2;
        (utcOffsetAt(middle) == offset ? same : other) = middle;
    }
    return other * kNsPerSecond;
}

}  // namespace

std::uint32_t hundredthsOfDay(TimeOfDay t) {
    return static_cast<std::uint32_t>(((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 +
                                      t.hundredths);
}

TimeOfDay timeOfDayAt(std::uint32_t hundredths) {
    const auto h = static_cast<int>(hundredths % kHundredthsPerDay);
    return {h / 360000, h / 6000 % 60, h / 100 % 60, h % 100};
}

std::array<std::uint32_t, 2> twisterFirstOutputs(std::uint32_t seed) {
    // A freshly seeded generator's first outputs are the tempered twists of words 0 and 1 of its
    // state, which take words 0 to 2 and 397 and 398: the recurrence up to 398 and no further.
    const std::uint32_t w1 = nextSeedWord(seed, 1);
    const std::uint32_t w2 = nextSeedWord(w1, 2);
    std::uint32_t w = w2;
    for (std::uint32_t i = 3; i <= 397; ++i) w = nextSeedWord(w, i);
    return {tempered(twisted(seed, w1, w)), tempered(twisted(w1, w2, nextSeedWord(w, 398)))};
}

TimeOfDay seedFromClock(RandomSource& source) {
    const TimeOfDay now = source.clock.now();
    source.seed(now);
    return now;
}

std::uint16_t drawBelow(RandomSource& source, std::uint16_t bound) {
    return source.draw(bound);
}

RandomSource makeRandomSource(Clock clock) {
    // The generator's 2.5 kB of state come into being with the first problem, so a trainer that
    // waits at its menu holds none of them.
    // make_shared's control block would ask for type information, which the program is built
    // without.
    std::shared_ptr<std::unique_ptr<std::mt19937>> engine(
        new std::unique_ptr<std::mt19937>());  // NOLINT(modernize-make-shared)
    auto generator = [engine]() -> std::mt19937& {
        if (!*engine) *engine = std::make_unique<std::mt19937>();
        return **engine;
    };
    return {
        .clock = std::move(clock),
        .seed = [generator](TimeOfDay t) { generator().seed(hundredthsOfDay(t)); },
        .draw = [generator](std::uint16_t bound) { return uniformBelow(generator(), bound); },
        .foresee = foreseePair,
    };
}

std::int64_t wakeTowards(const WallReading& now, TimeOfDay seen, TimeOfDay due,
                         const std::function<long(std::int64_t second)>& utcOffsetAt) {
    const std::uint32_t from = hundredthsOfDay(seen);
    const std::uint32_t at = hundredthsOfDay(now.time);
    const std::uint32_t to = hundredthsOfDay(due);
    if (hundredthsFrom(from, at) >= hundredthsFrom(from, to)) return 0;
    const std::int64_t start =
        now.ns - now.ns % kNsPerHundredth + std::int64_t{hundredthsFrom(at, to)} * kNsPerHundredth;
    const std::int64_t early = start - kWakeEarlyNs;
    return untilOffsetChange(utcOffsetAt, now.ns, early > now.ns ? early : start);
}

Clock systemClock(const WallClock& wall,
                  std::function<void(std::int64_t wakeNs, std::int64_t readNs)> sleepUntil,
                  std::function<void()> glance) {
    return {
        .now = [wall] { return readWall(wall).time; },
        .sleepTowards =
            [wall, sleepUntil = std::move(sleepUntil)](TimeOfDay seen, TimeOfDay due) {
                const WallReading now = readWall(wall);
                const std::int64_t wake = wakeTowards(now, seen, due, wall.utcOffsetAt);
                if (wake != 0) sleepUntil(wake, now.ns);
            },
        .glance = std::move(glance),
    };
}

}  // namespace zk
