// SPDX-License-Identifier: GPL-3.0-or-later
// Hang-ups and the end of input: a terminal closed under the program at any prompt, a hang-up
// with a line half typed, where SIGHUP is watched and where it is ignored, and input from a pipe
// that ends early.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/kinds.hpp"
#include "support/piped.hpp"
#include "support/process.hpp"
#include "support/prompts.hpp"
#include "support/pty.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

TEST(HangUps, ClosingTheTerminalEndsTheProgramPromptly) {
    for (Prompt prompt : {Prompt::Menu, Prompt::Answer, Prompt::MultiplicationWait}) {
        SCOPED_TRACE(name(prompt));
        TmuxPane pane;
        ASSERT_NO_FATAL_FAILURE(reach(pane, prompt));
        const int pid = pane.programPid();
        ASSERT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        pane.kill();
        // Gone, or at most a zombie waiting for its parent: not running and not spinning.
        eventually([&] { return processEnded(pid); }, 3s);
        EXPECT_TRUE(processEnded(pid));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

// A hang-up where SIGHUP is watched ends the program as SIGHUP would, whether the signal or the
// read that finds the terminal gone comes first: as the session's leader, which the kernel
// sends the signal, and on keys from a terminal that is not its own, which sends none.
TEST(HangUps, AHangUpEndsAsSigHupWouldWhereItIsWatched) {
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("leader, run " + std::to_string(i));
        PtyOptions options;
        options.orphaned = true;
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.hangUp();
        ASSERT_EQ(run.waitForExit(), 128 + SIGHUP);
    }
    OtherTerminal keys;
    ASSERT_GE(keys.slave, 0);
    PtyOptions options;
    options.inputFile = slaveName(keys.master);
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    close(keys.master);
    keys.master = -1;
    EXPECT_EQ(run.waitForExit(), 128 + SIGHUP);
}

TEST(HangUps, AHangUpWithALineHalfTypedIsTheEndOfInput) {
    struct Case {
        const char* where;
        std::string before;  // typed and entered first
        std::string half;    // typed without Enter
    };
    for (const Case& c : {Case{"menu", "", endChoice()}, Case{"answer", "1\r0\r", "12"}}) {
        SCOPED_TRACE(c.where);
        PtyOptions options;
        options.ignoreHangup = true;  // the terminal's end reaches it only as the end of input
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
        run.send(c.before);
        if (!c.before.empty()) {
            ASSERT_TRUE(run.waitForOutput("Was gibt 0+0")) << run.output();
        }
        run.send(c.half);
        ASSERT_TRUE(run.waitForOutput(c.half)) << run.output();
        // Its echo ends the output (the end's digit stands in the menu too): the half line is in
        // the editor.
        ASSERT_TRUE(eventually([&] { return endsWith(run.output(), c.half); }, 5s)) << run.output();
        run.hangUp();
        EXPECT_EQ(run.waitForExit(3s), 100);
    }
}

TEST(HangUps, PipedInputThatEndsEarlyIsError100AndNeverHangs) {
    struct Case {
        std::string input;
        std::string message;
    };
    for (const Case& c :
         {Case{"", "Laufzeitfehler 100 bei 0001:0000\n"},
          Case{choiceOfNothing() + "\n", "Laufzeitfehler 100 bei 0001:0000\n"},
          Case{"1\n\n\n", "Laufzeitfehler 100 bei 0002:0000\n"},
          Case{"1\n20\n1\n2\n", "Laufzeitfehler 100 bei 0003:0003\n"},
          Case{"1\n20\n1\n2\n3\n4\n5\n6\n", "Laufzeitfehler 100 bei 0004:0000\n"}}) {
        const PipeRun run = runPiped(c.input);
        EXPECT_EQ(run.exitCode, 100) << c.input;
        ASSERT_GE(run.output.size(), c.message.size());
        EXPECT_EQ(run.output.substr(run.output.size() - c.message.size()), c.message) << c.input;
    }
}

}  // namespace
}  // namespace zk::testing
