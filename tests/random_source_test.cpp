// SPDX-License-Identifier: GPL-3.0-or-later
#include "drills/random_source.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>

#include "support/scripted_console.hpp"

namespace zk {
namespace {

TEST(Bound, IsTheLow16BitsReadUnsigned) {
    const std::map<std::int32_t, std::uint16_t> cases = {
        {0, 0},        {10, 10},       {65535, 65535},      {65536, 0},
        {70000, 4464}, {131072, 0},    {-1, 65535},         {-5, 65531},
        {-7, 65529},   {35000, 35000}, {2147483647, 65535}, {-2147483647 - 1, 0}};
    for (const auto& [value, bound] : cases) EXPECT_EQ(boundOf(value), bound) << value;
}

// Hands out given values, as a generator would its outputs.
struct FakeEngine {
    std::deque<std::uint32_t> values;
    std::uint32_t operator()() {
        const std::uint32_t v = values.front();
        values.pop_front();
        return v;
    }
};

TEST(UniformBelow, RejectsTheDrawsThatWouldFavourLowValues) {
    // 2^32 mod 3 is 1: the value 0 would make 0 a little more likely than 1 and 2.
    FakeEngine engine{{0, 7}};
    EXPECT_EQ(uniformBelow(engine, 3), 1);
    EXPECT_TRUE(engine.values.empty());

    // 2^32 mod 40000 is 7296: below that a draw is taken again.
    FakeEngine second{{7295, 47296}};
    EXPECT_EQ(uniformBelow(second, 40000), 7296);

    FakeEngine zero{{}};
    EXPECT_EQ(uniformBelow(zero, 0), 0);  // bound 0 gives 0 and draws nothing
    FakeEngine one{{12345}};
    EXPECT_EQ(uniformBelow(one, 1), 0);
}

TEST(UniformBelow, SpreadsEvenlyOverTheRange) {
    std::mt19937 engine(4711);
    for (std::uint16_t bound : {2, 7, 10, 1000, 65535}) {
        constexpr int kBuckets = 10;
        constexpr int kDraws = 200000;
        std::array<int, kBuckets> counts{};
        for (int i = 0; i < kDraws; ++i) {
            const std::uint16_t v = uniformBelow(engine, bound);
            ASSERT_LT(v, bound);
            ++counts[static_cast<std::size_t>(std::uint64_t{v} * kBuckets / bound)];
        }
        // Each bucket holds its share of the values; allow 3% either way (the fixed seed makes
        // this repeatable; a biased draw misses by far more for bound 7 or 65535).
        for (int b = 0; b < kBuckets; ++b) {
            const std::uint64_t low = (std::uint64_t{bound} * b + kBuckets - 1) / kBuckets;
            const std::uint64_t high = (std::uint64_t{bound} * (b + 1) + kBuckets - 1) / kBuckets;
            const double share = static_cast<double>(high - low) / bound * kDraws;
            EXPECT_NEAR(counts[static_cast<std::size_t>(b)], share, share * 0.03 + 1)
                << "bound " << bound << " bucket " << b;
        }
    }
}

TEST(RandomSource, SameTimeOfDaySameDraws) {
    auto pinned = std::make_shared<testing::PinnedClock>();
    RandomSource random = makeRandomSource(testing::pinnedClock(pinned));
    auto drawSix = [&] {
        seedFromClock(random);
        std::array<std::uint16_t, 6> draws{};
        for (auto& d : draws) d = drawBelow(random, 1000);
        return draws;
    };
    const auto first = drawSix();
    EXPECT_EQ(drawSix(), first);
    pinned->now.hundredths = 1;
    EXPECT_NE(drawSix(), first);
}

}  // namespace
}  // namespace zk
