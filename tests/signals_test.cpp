// SPDX-License-Identifier: GPL-3.0-or-later
// Signals and hang-ups at every kind of prompt: the terminal always comes back as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <thread>

#include "support/process.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

enum class Prompt { Menu, Limit, Answer, Closing, MultiplicationWait };

const char* name(Prompt p) {
    switch (p) {
        case Prompt::Menu:
            return "menu";
        case Prompt::Limit:
            return "limit";
        case Prompt::Answer:
            return "answer";
        case Prompt::Closing:
            return "closing prompt";
        case Prompt::MultiplicationWait:
            return "multiplication wait";
    }
    return "";
}

// Brings the trainer in the pane to the prompt, waiting until it reads there.
void reach(TmuxPane& pane, Prompt prompt) {
    auto await = [&](int row, const std::string& text) {
        ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return rowStarts(s, row, text); }))
            << pane.dump();
    };
    await(14, "Deine Wahl:");
    if (prompt == Prompt::Menu) return;
    pane.type(prompt == Prompt::MultiplicationWait ? "4" : "1");
    pane.press({"Enter"});
    await(4, "Wie hoch willst du rechnen:");
    if (prompt == Prompt::Limit) return;
    // Limit 327675 keeps a multiplication waiting; limit 0 makes every addition 0+0.
    pane.type(prompt == Prompt::MultiplicationWait ? "327675" : "0");
    pane.press({"Enter"});
    if (prompt == Prompt::MultiplicationWait) {
        ASSERT_TRUE(pane.waitFor([&](const Screen&) { return pane.cursor().row == 6; }))
            << pane.dump();
        return;
    }
    await(5, "Was gibt 0+0");
    if (prompt == Prompt::Answer) return;
    for (int i = 0; i < 6; ++i) {
        pane.type("0");
        pane.press({"Enter"});
    }
    await(8, "((ENTER))");
}

TEST(Signals, EachEndsTheProgramAsDocumentedAtEveryPrompt) {
    struct Case {
        int signal;
        int exitCode;  // as the shell reports it: 128 + the signal when it ended the process
    };
    for (const Case c : {Case{SIGTERM, 128 + SIGTERM}, Case{SIGHUP, 128 + SIGHUP},
                         Case{SIGQUIT, 128 + SIGQUIT}, Case{SIGINT, 255}}) {
        for (Prompt prompt : {Prompt::Menu, Prompt::Limit, Prompt::Answer, Prompt::Closing,
                              Prompt::MultiplicationWait}) {
            SCOPED_TRACE(std::string(strsignal(c.signal)) + " at the " + name(prompt));
            TmuxPane pane;
            reach(pane, prompt);
            const int pid = pane.programPid();
            ASSERT_GT(pid, 0);
            ::kill(pid, c.signal);
            EXPECT_EQ(pane.waitForExit(3s), c.exitCode) << pane.dump();
            EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
            if (c.signal == SIGINT) {
                EXPECT_TRUE(pane.waitFor([](const Screen& s) {
                    for (const auto& row : s) {
                        if (row.size() >= 2 && row.compare(row.size() - 2, 2, "^C") == 0)
                            return true;
                    }
                    return false;
                })) << pane.dump();
            }
        }
    }
}

TEST(Signals, ClosingTheTerminalEndsTheProgramPromptly) {
    for (Prompt prompt : {Prompt::Menu, Prompt::Answer, Prompt::MultiplicationWait}) {
        SCOPED_TRACE(name(prompt));
        TmuxPane pane;
        reach(pane, prompt);
        const int pid = pane.programPid();
        ASSERT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        pane.kill();
        // Gone, or at most a zombie waiting for its parent: not running and not spinning.
        while (!processEnded(pid) && std::chrono::steady_clock::now() < start + 3s)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(processEnded(pid));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

// The output piped to a reader that stops reading: the next echo meets a broken pipe, the
// program ends as SIGPIPE would end it (also where it started with SIGPIPE ignored: it does not
// go on writing into nothing), and the terminal the keys came from is left as it was found.
TEST(Signals, ABrokenOutputPipeEndsTheProgramAndRestoresTheTerminal) {
    for (const std::string trap : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(trap.empty() ? "SIGPIPE by default" : "SIGPIPE ignored");
        const std::string status =
            ::testing::TempDir() + "zk-pipe-status-" + std::to_string(getpid());
        std::remove(status.c_str());
        TmuxPane pane({.program = "(" + trap + "('" + trainerPath() + "'; echo $? > '" + status +
                                  "') | head -c 30)"});
        ASSERT_TRUE(pane.waitFor([](const Screen& s) { return rowStarts(s, 1, "Zifferkauz 1.0"); }))
            << pane.dump();
        // head has gone after its 30 bytes; the echo of a key then meets the broken pipe.
        auto gone = [&] {
            for (int i = 0; i < 100; ++i) {
                pane.type("1");
                if (pane.waitForExit(50ms)) return true;
            }
            return false;
        };
        ASSERT_TRUE(gone()) << pane.dump();
        EXPECT_EQ(readFile(status), "141\n");
        EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
        std::remove(status.c_str());
    }
}

// A resize draws the screen anew at once, the line being typed with it: the line goes on.
TEST(Signals, AResizeKeepsTheLineBeingTyped) {
    TmuxPane pane;
    reach(pane, Prompt::Menu);
    pane.type("1");
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return s.size() > 14 && s[14] == "1"; }))
        << pane.dump();
    pane.startRecording();
    pane.resize(100, 30);
    pane.resize(80, 25);
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) {
        return count(pane.recorded(), "\x1b[H\x1b[2J") >= 1 && startsWith(s, menuRows()) &&
               s.size() > 14 && s[14] == "1";
    })) << pane.dump();
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return rowStarts(s, 4, "Wie hoch willst du rechnen:");
    })) << pane.dump();
    EXPECT_GT(pane.programPid(), 0);
}

// The console wraps where the terminal does, at the width read again after every resize: two
// Backspaces after 39 "a" and "bc" on a 40-column terminal leave the 39 "a" and the cursor behind
// them, on their row.
TEST(Signals, AResizeTakesEffectAtTheNextScreen) {
    TmuxPane pane;
    reach(pane, Prompt::Menu);
    pane.resize(40, 25);
    pane.type("x");
    pane.press({"Enter"});  // selects nothing: the menu comes again, on the narrower screen
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return s.size() > 15 && rowStarts(s, 15, "Deine Wahl:") && s[15].empty();
    })) << pane.dump();
    pane.type(std::string(39, 'a') + "bc");
    // The rule takes two rows now: the choice is typed on row 16, and wraps onto row 17.
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return s.size() > 16 && s[15] == std::string(39, 'a') + "b" && s[16] == "c";
    })) << pane.dump();
    pane.press({"BSpace", "BSpace"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return s.size() > 16 && s[15] == std::string(39, 'a') && s[16].empty();
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, 16);
    EXPECT_EQ(pane.cursor().column, 40);
}

}  // namespace
}  // namespace zk::testing
