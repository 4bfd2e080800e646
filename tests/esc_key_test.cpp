// SPDX-License-Identifier: GPL-3.0-or-later
// The Esc key: on a terminal a lone Esc waits 100 ms for the rest of a sequence, in real time;
// through a pipe it waits for the rest however late it comes; and every sequence or control
// string it begins is swallowed whole, wherever it ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/kinds.hpp"
#include "support/piped.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// A lone Esc waits 100 ms for the rest of a sequence, in real time. Each case is tried until the
// test's own pause was what it meant to be: a busy machine may hold the test itself back.
TEST(EscKey, OnATerminalAnEscWaitsItsTimeInRealTime) {
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        std::chrono::milliseconds atMost;  // the pause as it must have been for the case to hold
        std::string rest;
        bool starts;  // the addition drill starts: the line was "1"
    };
    for (const Case& c : {Case{"cursor key", 30ms, 80ms, "[D\r", true},
                          Case{"lone Esc", 300ms, 10s, "[6\r", false}}) {
        SCOPED_TRACE(c.name);
        bool tried = false;
        for (int attempt = 0; attempt < 20 && !tried; ++attempt) {
            PtyRun run;
            ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
            const auto start = std::chrono::steady_clock::now();
            run.send("1\x1b");
            std::this_thread::sleep_for(c.pause);  // shorter or longer than the Esc wait
            run.send(c.rest);
            if (std::chrono::steady_clock::now() - start > c.atMost) continue;
            tried = true;
            if (c.starts) {
                EXPECT_TRUE(run.waitForOutput(kLimitPrompt)) << run.output();
            } else {
                EXPECT_TRUE(eventually([&] { return count(run.output(), kMenuPrompt) == 2; }, 5s))
                    << run.output();
                EXPECT_EQ(run.output().find(kLimitPrompt), std::string::npos);
            }
            run.send("\x03");
            EXPECT_EQ(run.waitForExit(), 255);
        }
        EXPECT_TRUE(tried) << "the machine never let the test pause as meant";
    }
}

// A pipe has no Esc wait: what follows an Esc, however late, still belongs to its sequence.
TEST(EscKey, ThroughAPipeAnEscWaitsForTheRestOfItsSequenceHoweverLate) {
    int status = 0;
    const std::string out = runCommand(
        {"sh", "-c",
         "(printf '\\033'; sleep 0.3; printf '[A" + endChoice() + "\\n') | timeout 10 \"$0\"",
         trainerPath()},
        &status);
    EXPECT_EQ(exitCodeOf(status), 0) << out;
    EXPECT_NE(out.find("Programm entstanden"), std::string::npos) << out;
}

// Escape sequences and control strings through a pipe: each is swallowed whole, wherever it ends,
// and an Esc before a key that begins none is dropped while the key counts.
TEST(EscKey, ThroughAPipeEscapesAndControlStringsEndWhereTheyEnd) {
    const std::string limitPrompt = "Wie hoch willst du rechnen:";
    struct Case {
        const char* name;
        std::string input;
        int exitCode;
        bool drillStarts;
    };
    const std::string end = endChoice() + "\n";  // the line that ends the program
    for (const Case& c : {
             Case{"a control string ended by a line end", "\x1b]0;x\n" + end, 0, false},
             Case{"a control string ended by CR", "\x1b]0;x\r" + end, 0, false},
             Case{"ESC inside a control string", "\x1b]0;x\x1b[A" + end, 0, false},
             Case{"CSI with an intermediate byte", "\x1b[2 q" + end, 0, false},
             Case{"a charset designation", "\x1b(B" + end, 0, false},
             Case{"Esc before a digit",
                  "\x1b"
                  "1\n" +
                      end,
                  100, true},
         }) {
        SCOPED_TRACE(c.name);
        const PipeRun run = runPiped(c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(run.output.find(limitPrompt) != std::string::npos, c.drillStarts) << run.output;
    }
}

}  // namespace
}  // namespace zk::testing
