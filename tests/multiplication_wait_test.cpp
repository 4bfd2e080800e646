// SPDX-License-Identifier: GPL-3.0-or-later
// The multiplication wait, which searches ahead for the hundredth whose pair passes and sleeps
// until shortly before it, held against the paced loop it replaced, which drew at every hundredth:
// on simulated clocks that pass midnight, are set, change their offset from UTC and hold the
// process up, both show the same problems at the same readings of the clock.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "drills/problems.hpp"

namespace zk {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::int64_t kHundredth = 10 * kMs;

TEST(TwisterStart, GivesTheFirstTwoOutputsOfTheGenerator) {
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t s = 0; s < 2000; ++s) seeds.push_back(s);
    for (std::uint32_t s = kHundredthsPerDay - 2000; s < kHundredthsPerDay; ++s) seeds.push_back(s);
    for (std::uint64_t s = 2000; s < (std::uint64_t{1} << 32); s += 999983) {
        seeds.push_back(static_cast<std::uint32_t>(s));
    }
    seeds.push_back(0xFFFFFFFFU);
    for (std::uint32_t seed : seeds) {
        std::mt19937 engine(seed);
        const std::array<std::uint32_t, 2> first = twisterFirstOutputs(seed);
        ASSERT_EQ(first[0], engine()) << seed;
        ASSERT_EQ(first[1], engine()) << seed;
    }
}

TEST(Foresee, GivesTheTwoDrawsAfterASeeding) {
    RandomSource random = makeRandomSource({});
    std::vector<std::uint32_t> hundredths;
    for (std::uint32_t h = 0; h < 300; ++h) hundredths.push_back(h * 28793 % kHundredthsPerDay);
    // Below 2^32 mod 60000 = 47296 an output is rejected and the draw takes the next: about once
    // in 45,000 seedings the pair needs a third output or more.
    std::size_t rejected = 0;
    for (std::uint32_t h = 0; h < kHundredthsPerDay && rejected < 6; ++h) {
        const std::array<std::uint32_t, 2> first = twisterFirstOutputs(h);
        if (first[0] < 47296 || first[1] < 47296) {
            hundredths.push_back(h);
            ++rejected;
        }
    }
    ASSERT_EQ(rejected, 6u);
    for (std::uint16_t bound : {0, 1, 7, 14000, 60000, 65535}) {
        for (std::uint32_t h : hundredths) {
            random.seed(timeOfDayAt(h));
            const std::uint16_t a = random.draw(bound);
            const std::uint16_t b = random.draw(bound);
            ASSERT_EQ(random.foresee(h, bound), (DrawnPair{a, b})) << h << " below " << bound;
        }
    }
}

TEST(WakeTowards, WakesShortlyBeforeTheHundredthOrAtItsStart) {
    // 2024-03-30, 10:00:00.00 local time at UTC+1, read 3 ms into the hundredth.
    const std::int64_t tenOClock = (19812 * 86400 + 9 * 3600) * kSecond;
    const auto winter = [](std::int64_t) { return 3600L; };
    const WallReading read{tenOClock + 3 * kMs, {10, 0, 0, 0}};
    const TimeOfDay seen{10, 0, 0, 0};
    struct Case {
        TimeOfDay seen, due;
        std::int64_t wake;  // from ten o'clock; -1: at once
    };
    for (const Case& c : {
             Case{seen, {10, 0, 1, 0}, kSecond - 15 * kMs},  // early by the margin
             Case{seen, {10, 0, 0, 1}, kHundredth},          // nearer: at its start
             Case{seen, {10, 0, 0, 2}, 2 * kHundredth - 15 * kMs},
             Case{{9, 59, 59, 0}, {10, 0, 0, 5}, 5 * kHundredth - 15 * kMs},
             Case{seen, seen, -1},                    // nothing is left to sleep
             Case{{10, 0, 0, 1}, {10, 0, 1, 0}, -1},  // the clock reads before `seen`
             Case{{9, 59, 0, 0}, {10, 0, 0, 0}, -1},  // ... or `due` already
         }) {
        const std::int64_t wake = wakeTowards(read, c.seen, c.due, winter);
        EXPECT_EQ(wake, c.wake < 0 ? 0 : tenOClock + c.wake) << hundredthsOfDay(c.due);
    }

    // Over midnight: 23:59:59.99 to 00:00:00.02 is three hundredths.
    const std::int64_t midnight = (19812 * 86400 + 23 * 3600) * kSecond;
    const WallReading late{midnight - kHundredth, {23, 59, 59, 99}};
    EXPECT_EQ(wakeTowards(late, late.time, {0, 0, 0, 2}, winter),
              midnight + 2 * kHundredth - 15 * kMs);

    // Summer time begins at 11:00 local: the sleep ends there, where the time of day jumps.
    const auto summer = [&](std::int64_t second) {
        return second >= tenOClock / kSecond + 3600 ? 7200L : 3600L;
    };
    EXPECT_EQ(wakeTowards(read, seen, {11, 30, 0, 0}, summer), tenOClock + 3600 * kSecond);
    EXPECT_EQ(wakeTowards(read, seen, {10, 30, 0, 0}, summer),
              tenOClock + 1800 * kSecond - 15 * kMs);
}

// A machine's clocks as functions of simulated time. The wall clock runs with it; a script sets
// the wall clock, changes the local time's offset from UTC and holds the process up; every wake
// comes up to 2 ms late, and a sleep of more than a second `longSleepLate` more.
struct World {
    std::int64_t wallAtStart = 0;  // ns since the epoch, on the turn of a second
    struct Set {
        std::int64_t at;  // simulated ns; on the turn of a hundredth
        std::int64_t by;  // whole hundredths
    };
    std::vector<Set> sets;  // in order
    struct Stall {
        std::int64_t from, to;  // simulated ns: the process does not run
    };
    std::vector<Stall> stalls;
    std::int64_t summerFrom = 0, summerTo = 0;  // wall seconds of UTC+2 instead of UTC+1
    std::int64_t longSleepLate = 0;
};

struct Machine {
    const World& world;
    std::int64_t now = 0;  // simulated ns since the start
    int sleeps = 0;
    std::uint32_t lateness = 1;

    std::int64_t wall() const {
        std::int64_t ns = world.wallAtStart + now;
        for (const World::Set& set : world.sets) ns += set.at <= now ? set.by : 0;
        return ns;
    }
    long offsetAt(std::int64_t second) const {
        return second >= world.summerFrom && second < world.summerTo ? 7200 : 3600;
    }
    WallReading read() const {
        const std::int64_t ns = wall();
        const std::int64_t second = ns / kSecond;
        const auto ofDay = static_cast<int>((second + offsetAt(second)) % 86400);
        return {ns,
                {ofDay / 3600, ofDay / 60 % 60, ofDay % 60,
                 static_cast<int>(ns % kSecond / kHundredth)}};
    }
    // The process runs again at `t`, or where a stall that holds it then ends.
    void resumeAt(std::int64_t t) {
        for (const World::Stall& stall : world.stalls)
            t = t >= stall.from && t < stall.to ? stall.to : t;
        now = t;
    }
    void wakeAt(std::int64_t t) {
        lateness = lateness * 1103515245U + 12345U;
        ++sleeps;
        resumeAt(t + (lateness >> 8) % (2 * kMs));
    }
    // The terminal's sleep on its wall-clock timer, which a set of the clock ends.
    void sleepUntil(std::int64_t wakeNs, std::int64_t readNs) {
        const std::int64_t wallNow = wall();
        if (wallNow < readNs || wallNow >= wakeNs) return;
        std::int64_t t = now + (wakeNs - wallNow);
        for (const World::Set& set : world.sets) {
            if (set.at > now && set.at < t) t = set.at;
        }
        wakeAt(t + (t - now > kSecond ? world.longSleepLate : 0));
    }
};

Clock clockOf(Machine& m) {
    return {
        .now = [&m] { return m.read().time; },
        .sleepTowards =
            [&m](TimeOfDay seen, TimeOfDay due) {
                const WallReading now = m.read();
                const std::int64_t wake =
                    wakeTowards(now, seen, due, [&m](std::int64_t s) { return m.offsetAt(s); });
                if (wake != 0) m.sleepUntil(wake, now.ns);
            },
        .glance = [&m] { m.resumeAt(m.now + 300000); },  // a step of the search takes its time
    };
}

struct Shown {
    TimeOfDay at;  // the reading that seeded the problem's pair
    std::int32_t a, b;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << s.a << 'X' << s.b << " at " << s.at.hours << ':' << s.at.minutes << ':'
               << s.at.seconds << '.' << s.at.hundredths;
}

constexpr std::int64_t kAnswerNs = 830 * kMs;  // from a problem to the next one's start
constexpr int kProblems = 6;

// The problems of one drill as the trainer makes them.
std::vector<Shown> searchedAhead(Machine& m, std::int32_t typed) {
    TimeOfDay seeded;
    RandomSource random = makeRandomSource(clockOf(m));
    random.seed = [&seeded, seed = random.seed](TimeOfDay t) {
        seeded = t;
        seed(t);
    };
    const DrillBounds bounds = prepareBounds(DrillKind::Multiplication, typed);
    std::vector<Shown> shown;
    for (int i = 0; i < kProblems; ++i) {
        const Problem p = makeProblem(DrillKind::Multiplication, bounds, random);
        shown.push_back({seeded, p.operandA, p.operandB});
        m.resumeAt(m.now + kAnswerNs);
    }
    return shown;
}

// The same drill as the paced loop made it: every attempt seeds from the clock, and after a
// rejected pair it sleeps, in whole milliseconds on the steady clock, to the next hundredth until
// the clock reads another.
std::vector<Shown> paced(Machine& m, std::int32_t typed) {
    const std::int32_t limit = prepareBounds(DrillKind::Multiplication, typed).limit;
    const std::uint16_t bound = boundOf(limit);
    std::vector<Shown> shown;
    while (shown.size() < kProblems) {
        const TimeOfDay t = m.read().time;
        std::mt19937 engine(hundredthsOfDay(t));
        const std::uint16_t a = uniformBelow(engine, bound);
        const std::uint16_t b = uniformBelow(engine, bound);
        if (std::int64_t{a} * b <= limit) {
            shown.push_back({t, a, b});
            m.resumeAt(m.now + kAnswerNs);
            continue;
        }
        for (WallReading r = m.read(); r.time == t; r = m.read()) {
            m.wakeAt(m.now + ((kHundredth - r.ns % kHundredth) / kMs + 1) * kMs);
        }
    }
    return shown;
}

// 2024-03-30, 23:59:57.00 at UTC+1: midnight three seconds on.
constexpr std::int64_t kStartSecond = 19812 * 86400 + 22 * 3600 + 59 * 60 + 57;

World plainWorld() {
    World world;
    world.wallAtStart = kStartSecond * kSecond;
    return world;
}

std::vector<World> worlds() {
    std::vector<World> all;
    all.push_back(plainWorld());
    World late = plainWorld();
    late.longSleepLate = 12 * kMs;  // within the margin, and more than a hundredth
    all.push_back(late);
    // Set back once (over midnight, too), and forward a little and by an hour.
    World set = plainWorld();
    set.sets = {{410 * kMs, -2 * kSecond},
                {1370 * kMs, 21 * kHundredth},
                {12 * kSecond, 777 * kHundredth},
                {40 * kSecond, 3600 * kSecond}};
    all.push_back(set);
    // Summer time from two seconds on, for 23 seconds: the time of day jumps on by an hour and
    // back, without a set of the clock.
    World summer = plainWorld();
    summer.summerFrom = kStartSecond + 2;
    summer.summerTo = kStartSecond + 25;
    all.push_back(summer);
    // Held up now and then: by 37 ms every 1.3 s, and once for 4 s, as by a stop.
    World held = plainWorld();
    for (std::int64_t t = 200 * kMs; t < 120 * kSecond; t += 1300 * kMs) {
        held.stalls.push_back({t, t + 37 * kMs});
    }
    held.stalls.push_back({9 * kSecond, 13 * kSecond});
    all.push_back(held);
    World everything = held;
    everything.sets = set.sets;
    everything.summerFrom = summer.summerFrom;
    everything.summerTo = summer.summerTo;
    everything.longSleepLate = late.longSleepLate;
    all.push_back(everything);
    return all;
}

TEST(MultiplicationWait, ShowsWhatThePacedLoopShowsAtTheSameReadings) {
    const std::vector<World> all = worlds();
    // Limits that wait longest and least, 0 and negative ones, and the 16-bit wrap of the bound:
    // 327675 gives the bound 65535, 327680 the bound 0, 327685 the bound 1, 655355 65535 again
    // beside a limit of 131071, 400000 the bound 14464.
    for (std::int32_t typed : {0,
                               4,
                               5,
                               9,
                               10,
                               14,
                               15,
                               100,
                               1000,
                               10000,
                               70000,
                               327675,
                               327680,
                               327685,
                               655355,
                               400000,
                               2147483647,
                               -1,
                               -4,
                               -5,
                               -7,
                               -1000,
                               -2147483647 - 1}) {
        for (std::size_t w = 0; w < all.size(); ++w) {
            Machine before{all[w]};
            Machine after{all[w]};
            const std::vector<Shown> expected = paced(before, typed);
            ASSERT_EQ(searchedAhead(after, typed), expected)
                << "limit " << typed << ", world " << w;
        }
    }
}

// A product equal to the limit passes in the search ahead as it does in the paced loop: at limit
// 100, 4X5 and 5X4 end a wait about once in 25. From many starting readings, as a class starts.
TEST(MultiplicationWait, AProductEqualToTheLimitEndsTheWaitAsInThePacedLoop) {
    for (std::int64_t start = 0; start < 400; ++start) {
        World world = plainWorld();
        world.wallAtStart += start * 37 * kHundredth;
        Machine before{world};
        Machine after{world};
        const std::vector<Shown> expected = paced(before, 100);
        ASSERT_EQ(searchedAhead(after, 100), expected) << "start " << start;
    }
}

TEST(MultiplicationWait, SleepsAtMostThreeTimesAProblem) {
    for (std::int32_t typed : {1000, 70000, 327675}) {
        const World world = plainWorld();
        Machine m{world};
        Machine reference{world};
        searchedAhead(m, typed);
        paced(reference, typed);
        EXPECT_LE(m.sleeps, 3 * kProblems)
            << "limit " << typed << "; the paced loop slept " << reference.sleeps << " times";
    }
}

}  // namespace
}  // namespace zk
