// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' end of the program: a run on a stack of its own, left behind when the program ends.
#include "support/run.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/scripted_console.hpp"

namespace zk {
namespace {

using testing::endRun;
using testing::runUntilEnd;

TEST(RunUntilEnd, GivesTheExitCodeOrNothingWhenTheBodyReturns) {
    bool wentOn = false;
    EXPECT_EQ(runUntilEnd([&] {
                  endRun(106);
                  wentOn = true;
              }),
              106);
    EXPECT_FALSE(wentOn);
    EXPECT_EQ(runUntilEnd([&] { wentOn = true; }), std::nullopt);
    EXPECT_TRUE(wentOn);
    // Nested, an end ends the innermost run alone.
    std::optional<int> inner;
    EXPECT_EQ(runUntilEnd([&] {
                  inner = runUntilEnd([] { endRun(1); });
                  endRun(2);
              }),
              2);
    EXPECT_EQ(inner, 1);
}

// The console on the run's stack, with output, kept lines and its script, as the trainer's own
// stands in its main function when the program ends. The sanitize build's leak check fails the
// test program if what the frames left behind hold counts as lost.
TEST(RunUntilEnd, WhatTheFramesLeftBehindHoldIsNotLost) {
    for (int i = 0; i < 3; ++i) {
        const auto code = runUntilEnd([] {
            Console c = testing::scriptedConsole(testing::linesScript({}), InputMode::Lines);
            writeText(c, std::string(200, 'x'));
            endLine(c);
            writeText(c, std::string(200, 'y'));
            endProgram(c, 3);
        });
        ASSERT_EQ(code, 3) << "run " << i;
    }
}

TEST(RunUntilEnd, ARunawayLoopOrAThrowFailsTheTestAndEndsTheRun) {
    std::optional<int> code = 0;
    auto pinned = std::make_shared<testing::PinnedClock>();
    const Clock clock = testing::pinnedClock(pinned);
    EXPECT_NONFATAL_FAILURE(code = runUntilEnd([&] {
                                for (;;) clock.sleepTowards(pinned->now, pinned->now);
                            }),
                            "the clock was waited on without end");
    EXPECT_EQ(code, std::nullopt);
    code = 0;
    EXPECT_NONFATAL_FAILURE(code = runUntilEnd([] { throw std::runtime_error("kaputt"); }),
                            "the run threw: kaputt");
    EXPECT_EQ(code, std::nullopt);
}

}  // namespace
}  // namespace zk
