// SPDX-License-Identifier: GPL-3.0-or-later
// How long the multiplication wait's search ahead takes between two glances at the keys, at the
// limits that wait longest: multiplication problems made from many readings of a clock that stands
// still, the time from the start of the search to the first glance, from glance to glance and from
// the last glance to the sleep. Built and run by bench/multiplication-wait.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "drills/problems.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double micros(Steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void measure(std::int32_t typed, int problems) {
    zk::TimeOfDay reading{};
    std::vector<double> steps;
    Steady::time_point last;
    double searching = 0;
    auto step = [&] {
        const Steady::time_point at = Steady::now();
        steps.push_back(micros(at - last));
        searching += steps.back();
        last = at;
    };
    zk::Clock clock{
        .now = [&] { return reading; },
        .sleepTowards =
            [&](zk::TimeOfDay, zk::TimeOfDay due) {
                step();
                reading = due;
            },
        .glance = step,
    };
    zk::RandomSource random = zk::makeRandomSource(clock);
    const zk::DrillBounds bounds = zk::prepareBounds(zk::DrillKind::Multiplication, typed);
    int waited = 0;
    for (int i = 0; i < problems; ++i) {
        // Readings spread over the day, a prime number of hundredths apart.
        reading = zk::timeOfDayAt(static_cast<std::uint32_t>(i) * 7919U * 103U);
        const std::size_t before = steps.size();
        last = Steady::now();
        zk::makeProblem(zk::DrillKind::Multiplication, bounds, random);
        waited += steps.size() > before ? 1 : 0;
    }
    std::sort(steps.begin(), steps.end());
    const auto at = [&](double share) {
        return steps[std::min(steps.size() - 1, static_cast<std::size_t>(share * steps.size()))];
    };
    std::printf(
        "limit %7d: %d problems, %d of them waited; search step: median %.0f us, 99th percentile "
        "%.0f us, longest %.0f us; %.2f ms of search a problem that waited\n",
        typed, problems, waited, at(0.5), at(0.99), steps.back(), searching / 1000 / waited);
}

// One candidate's cost: the foreseen pair against a full seeding of the generator.
void perCandidate() {
    zk::RandomSource random = zk::makeRandomSource({});
    constexpr std::uint32_t kCount = 200000;
    unsigned sum = 0;
    Steady::time_point start = Steady::now();
    for (std::uint32_t h = 0; h < kCount; ++h) sum += random.foresee(h, 14000)[0];
    const double foreseen = micros(Steady::now() - start) * 1000 / kCount;
    start = Steady::now();
    for (std::uint32_t h = 0; h < kCount / 10; ++h) {
        random.seed(zk::timeOfDayAt(h));
        sum += random.draw(14000);
    }
    const double seeded = micros(Steady::now() - start) * 1000 / (kCount / 10);
    std::printf("a hundredth looked at: %.0f ns foreseen, %.0f ns seeded and drawn (%u)\n",
                foreseen, seeded, sum % 2);
}

}  // namespace

int main() {
    perCandidate();
    measure(327675, 400);
    measure(70000, 1000);
    measure(10000, 2000);
}
