// SPDX-License-Identifier: GPL-3.0-or-later
#include "drills/random_source.hpp"

#include <chrono>
#include <ctime>
#include <memory>

namespace zk {
namespace {

std::uint32_t hundredthsOfDay(TimeOfDay t) {
    return static_cast<std::uint32_t>(((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 +
                                      t.hundredths);
}

struct LocalTime {
    TimeOfDay time;
    long nanosIntoHundredth = 0;
};

LocalTime localTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime local;
    local.time = {parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(now.tv_nsec / 10000000)};
    local.nanosIntoHundredth = now.tv_nsec % 10000000;
    return local;
}

}  // namespace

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
    };
}

Clock systemClock(std::function<void(int ms)> pause) {
    return {
        .now = [] { return localTime().time; },
        .waitPast =
            [pause = std::move(pause)](TimeOfDay seen) {
                for (;;) {
                    const LocalTime local = localTime();
                    if (local.time != seen) return;
                    // Sleep to the next hundredth instead of spinning on the clock.
                    const long left = 10000000 - local.nanosIntoHundredth;
                    pause(static_cast<int>(left / 1000000) + 1);
                }
            },
    };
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
