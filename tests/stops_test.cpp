// SPDX-License-Identifier: GPL-3.0-or-later
// Stops and continues from outside, one by one and back to back, during the end and where the
// kernel discards them: the shell gets its modes while the trainer is stopped, and each continue
// draws the screen anew as it stood.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/kinds.hpp"
#include "support/pty.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

TEST(Stops, AStopFromOutsideGivesTheShellItsModesAndContinuingRedraws) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send("1\r");
    ASSERT_TRUE(run.waitForOutput(kLimitPrompt));
    run.send("12");
    ASSERT_TRUE(run.waitForOutput("12"));
    run.signal(SIGTSTP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
    EXPECT_TRUE(run.modesAsFound()) << "the shell's modes while stopped";
    run.writeOnTerminal("something else");
    const std::size_t before = run.output().size();
    run.signal(SIGCONT);
    // The screen as it stood: the header, the prompt and the line being typed.
    const auto redrawn = [&] {
        const std::string out = run.output();
        const auto at = out.find("\x1b[H\x1b[2JZifferkauz 1.0", before);
        return at != std::string::npos && out.find("rechnen:\r\n12", at) != std::string::npos;
    };
    EXPECT_TRUE(eventually(redrawn, 5s)) << run.output();
    EXPECT_TRUE(run.rawModes());
    run.send("3\x7f\r");  // the line goes on where it stood: the limit is 12
    EXPECT_TRUE(run.waitForOutput("Was gibt ")) << run.output();
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
    EXPECT_TRUE(run.modesAsFound());
}

// Each stop from outside gives the shell its modes, the second as the first (the stop is blocked
// again after each), and each continue redraws the screen once: the keys after it redraw
// nothing, since no stop waits any more.
TEST(Stops, EveryStopGivesTheShellItsModesAndEachContinueRedrawsOnce) {
    const std::string clear = "\x1b[H\x1b[2J";
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        run.signal(SIGTSTP);
        ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
        EXPECT_TRUE(run.modesAsFound()) << "the shell's modes while stopped";
        const std::size_t screens = count(run.output(), clear);
        run.signal(SIGCONT);
        ASSERT_TRUE(takesItsModes(run));
        ASSERT_TRUE(eventually([&] { return count(run.output(), clear) == screens + 1; }, 2s));
        const std::string marker = std::to_string(stop) + "5";
        run.send(marker);
        ASSERT_TRUE(eventually([&] { return endsWith(run.output(), marker); }, 2s)) << run.output();
        EXPECT_EQ(count(run.output(), clear), screens + 1) << "keys drew the screen anew";
        run.send("\x7f\x7f");
        // Erased before the next stop: keys that came while the shell has its modes would be the
        // terminal's own line editing's, not the trainer's.
        ASSERT_TRUE(eventually([&] { return endsWith(run.output(), "\b\x1b[K\b\x1b[K"); }, 2s))
            << run.output();
    }
    run.send(endChoice() + "\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.modesAsFound());
}

TEST(Stops, AStopAndAContinueBackToBackNeverLeaveTheProgramStopped) {
    // Ten sessions at once, each sent a thousand pairs: the handlers of one pair once ran
    // inside each other and the program stayed stopped.
    std::vector<std::unique_ptr<PtyRun>> runs;
    for (int i = 0; i < 10; ++i) runs.push_back(std::make_unique<PtyRun>());
    for (auto& run : runs) ASSERT_TRUE(run->waitForOutput(kMenuPrompt)) << run->output();
    std::vector<std::thread> senders;
    for (auto& run : runs) {
        senders.emplace_back([target = run.get()] {
            for (int i = 0; i < 1000; ++i) {
                target->signal(SIGTSTP);
                target->signal(SIGCONT);
            }
        });
    }
    for (auto& sender : senders) sender.join();
    for (auto& run : runs) {
        EXPECT_TRUE(leavesTheStop(*run)) << "stopped for good";
        run->signal(SIGCONT);  // let a stuck one go, so the rest of the test can end it
        ASSERT_TRUE(leavesTheStop(*run));
        EXPECT_TRUE(takesItsModes(*run)) << "the trainer's modes are back while it runs";
        run->send(endChoice() + "\r");
        EXPECT_EQ(run->waitForExit(), 0) << run->output();
        EXPECT_TRUE(run->modesAsFound());
    }
}

TEST(Stops, ContinuesDuringTheEndLeaveTheTerminalAsFound) {
    // Under an emulator each signal costs the program many times what it costs this machine to
    // send one, and continues sent back to back leave it no time to end at all.
    const bool paced = leftOutUnderEmulation(
        "continues back to back (one every 0.2 ms instead)",
        "each signal costs the emulated program far more than sending it costs");
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        PtyRun run;
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        std::atomic<bool> done{false};
        std::thread continues([&] {
            while (!done) {
                run.signal(SIGCONT);
                if (paced) std::this_thread::sleep_for(200us);
            }
        });
        run.send(i % 2 ? std::string("\x03") : endChoice() + "\r");
        const auto status = run.waitForExit();
        done = true;
        continues.join();
        EXPECT_EQ(status, i % 2 ? 255 : 0);
        EXPECT_TRUE(run.modesAsFound());
    }
}

TEST(Stops, AStopTheKernelDiscardsLeavesTheTrainerInItsOwnModes) {
    // The program leads its own session: its process group is orphaned and stops are discarded.
    PtyOptions options;
    options.orphaned = true;
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    for (int stop = 0; stop < 2; ++stop) {
        const std::size_t screens = count(run.output(), "\x1b[H\x1b[2J");
        run.signal(SIGTSTP);
        // The stop has been dealt with once the screen is drawn anew after it.
        ASSERT_TRUE(eventually([&] { return count(run.output(), "\x1b[H\x1b[2J") > screens; }, 5s))
            << "stop " << stop << ": " << run.output();
        EXPECT_TRUE(takesItsModes(run)) << "stop " << stop;
        EXPECT_NE(run.state(), 'T');
    }
    run.send("12\x01");
    run.send(endChoice() + "\r");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
    EXPECT_EQ(run.output().find("^A"), std::string::npos)
        << "the terminal echoed under the program";
    EXPECT_TRUE(run.modesAsFound());
}

// A wait cut short by SIGSTOP and SIGCONT, which no handler sees, is no input: a signal after it
// is acted on at once.
TEST(Stops, AStopAndAContinueFromOutsideAreNoInput) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
    const std::size_t screens = count(run.output(), "\x1b[H\x1b[2J");
    run.signal(SIGCONT);
    ASSERT_TRUE(leavesTheStop(run));
    // The continue has been dealt with once the screen is drawn anew: the wait it cut short is
    // over, and the next one has begun or is about to.
    ASSERT_TRUE(eventually([&] { return count(run.output(), "\x1b[H\x1b[2J") > screens; }, 5s))
        << run.output();
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitForExit(2s), 128 + SIGTERM);
    EXPECT_TRUE(run.modesAsFound());
}

// Two Backspaces after 81 characters erase back across the row break; a redraw after a stop
// shows the 79 that are left, not the erased ones.
TEST(Stops, ARedrawShowsNoErasedCharacter) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send(std::string(81, '5') + "\x7f\x7f");
    ASSERT_TRUE(run.waitForOutput("\x1b[A\x1b[80G\x1b[K")) << run.output();
    run.signal(SIGTSTP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
    const std::size_t before = run.output().size();
    run.signal(SIGCONT);
    const std::string redraw = "Deine Wahl:\r\n" + std::string(79, '5');
    EXPECT_TRUE(eventually(
        [&] {
            const std::string out = run.output();
            return out.find("\x1b[H\x1b[2J", before) != std::string::npos &&
                   out.size() >= redraw.size() &&
                   out.compare(out.size() - redraw.size(), redraw.size(), redraw) == 0;
        },
        5s))
        << run.output().substr(before);
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
}

}  // namespace
}  // namespace zk::testing
