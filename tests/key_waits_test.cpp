// SPDX-License-Identifier: GPL-3.0-or-later
// Signals that meet the wait for a key: one that comes just as the wait begins is acted on at
// once, and keys that come with a signal are read all the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/kinds.hpp"
#include "support/pty.hpp"
#include "support/text.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// A signal that comes as the program turns from a key's echo to its wait for the next key is
// acted on at once, not at the next key: here continues, each of which redraws the screen. The
// moments vary around the echo, so that some fall between the look at what came and the wait.
TEST(KeyWaits, ASignalAsTheWaitForAKeyBeginsIsActedOnAtOnce) {
    const auto redraws = [](const std::string& out) { return count(out, "\x1b[H\x1b[2J"); };
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    std::size_t seen = redraws(run.output());
    for (int i = 0; i < 400; ++i) {
        run.send(i % 2 == 0 ? "7" : "\x7f");
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 40);
        while (std::chrono::steady_clock::now() < until) {
        }
        run.signal(SIGCONT);
        ASSERT_TRUE(eventually([&] { return redraws(run.output()) > seen; }, 2s))
            << "continue " << i << " waited for the next key";
        seen = redraws(run.output());
    }
    run.send(endChoice() + "\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.modesAsFound());
}

// Keys that come together with a signal, reported by the same wait, are read all the same: each
// key is echoed, and the Ctrl-C at the end ends the program.
TEST(KeyWaits, KeysThatComeWithASignalAreNotLeftUnread) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    for (int i = 0; i < 300; ++i) {
        const std::size_t before = run.output().size();
        run.send(i % 2 == 0 ? "7" : "\x7f");
        run.signal(SIGWINCH);
        ASSERT_TRUE(eventually([&] { return run.output().size() > before; }, 2s))
            << "key " << i << " was left unread";
    }
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
    EXPECT_TRUE(run.modesAsFound());
}

}  // namespace
}  // namespace zk::testing
