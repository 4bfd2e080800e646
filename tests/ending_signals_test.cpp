// SPDX-License-Identifier: GPL-3.0-or-later
// Signals that end the program, at every prompt and every one there is: each ends it as
// documented, the terminal restored first. Ctrl-C's "^C" shows once, after the keys that came
// with it; a broken output pipe ends it as SIGPIPE would; a signal ignored at start stays so,
// one blocked at start is watched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/kinds.hpp"
#include "support/process.hpp"
#include "support/prompts.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

TEST(EndingSignals, EachEndsTheProgramAsDocumentedAtEveryPrompt) {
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
            ASSERT_NO_FATAL_FAILURE(reach(pane, prompt));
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

TEST(EndingSignals, EverySignalThatEndsAProcessRestoresTheTerminalFirst) {
    for (int sig : {SIGUSR1, SIGUSR2,   SIGALRM,  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
                    SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                    SIGSEGV, SIGBUS,    SIGFPE,   SIGILL,    SIGABRT, SIGTRAP, SIGSYS}) {
        SCOPED_TRACE(strsignal(sig));
        // qemu-user keeps this machine's first real-time signal for itself and moves the
        // program's up by one and by the two its C library keeps: neither arrives as itself.
        if ((sig == SIGRTMIN || sig == SIGRTMAX) &&
            leftOutUnderEmulation(strsignal(sig), "the emulator renumbers real-time signals"))
            continue;
        PtyRun run;
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.signal(sig);
        EXPECT_EQ(run.waitForExit(), 128 + sig);
        EXPECT_TRUE(run.modesAsFound());
    }
}

// Modes another program set on the terminal while the trainer ran (stty from elsewhere on the
// same terminal) stay at its end, by a signal, by Ctrl-Break and by a crash: it gives back only
// its own.
TEST(EndingSignals, ModesAnotherProgramSetMeanwhileStay) {
    struct Case {
        int sig;
        int status;
    };
    for (const Case c :
         {Case{SIGTERM, 128 + SIGTERM}, Case{SIGINT, 255}, Case{SIGSEGV, 128 + SIGSEGV}}) {
        SCOPED_TRACE(strsignal(c.sig));
        PtyRun run;
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        ASSERT_TRUE(takesItsModes(run));
        int code = -1;
        const std::string said =
            shellOutput("stty -F " + shellQuote(run.terminalPath()) + " icanon isig -echo", &code);
        ASSERT_EQ(code, 0) << said;
        const termios set = run.modes();
        ASSERT_FALSE(run.modesAsFound()) << "the other program's modes are the ones found";
        run.signal(c.sig);
        EXPECT_EQ(run.waitForExit(), c.status);
        EXPECT_TRUE(sameModes(run.modes(), set)) << "the modes found at start written over them";
    }
}

// The output piped to a reader that stops reading: the next echo meets a broken pipe, the
// program ends as SIGPIPE would end it (also where it started with SIGPIPE ignored: it does not
// go on writing into nothing), and the terminal the keys came from is left as it was found.
TEST(EndingSignals, ABrokenOutputPipeEndsTheProgramAndRestoresTheTerminal) {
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

// A signal ignored at start (nohup, a shell's trap '') stays ignored: the program goes on in its
// own modes as if it had not come, and redraws nothing.
TEST(EndingSignals, SignalsIgnoredAtStartStaySo) {
    struct Case {
        const char* name;
        PtyOptions options;
        int sig;
    };
    PtyOptions ignoredHangUp;
    ignoredHangUp.ignoreHangup = true;
    PtyOptions ignoredCrash;
    ignoredCrash.ignoredSignal = SIGTRAP;
    PtyOptions ignoredStop;
    ignoredStop.ignoredSignal = SIGTSTP;
    for (const Case& c :
         {Case{"ignored HUP", ignoredHangUp, SIGHUP}, Case{"ignored TRAP", ignoredCrash, SIGTRAP},
          Case{"ignored TSTP", ignoredStop, SIGTSTP}}) {
        SCOPED_TRACE(c.name);
        PtyRun run(c.options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        const std::size_t screens = count(run.output(), "\x1b[H\x1b[2J");
        run.signal(c.sig);
        // A key after the signal: the console acts on what came before it applies a key, so once
        // the key is echoed the signal has done whatever it would do.
        run.send("7");
        EXPECT_TRUE(eventually([&] { return endsWith(run.output(), "7"); }, 5s))
            << "the key after the signal was not echoed";
        EXPECT_NE(run.state(), 0) << "the signal ended the program";
        EXPECT_NE(run.state(), 'T') << "the signal stopped the program";
        EXPECT_TRUE(run.rawModes()) << "the modes changed";
        EXPECT_EQ(count(run.output(), "\x1b[H\x1b[2J"), screens) << "the screen was drawn anew";
        run.send("\x7f");  // the key erased again
        run.send(endChoice() + "\r");
        EXPECT_EQ(run.waitForExit(), 0);
        EXPECT_TRUE(run.modesAsFound());
    }
}

// Blocked is not ignored: a signal blocked at start is watched as any other, and ends the program
// as it would, its modes given back; a terminal closed where SIGHUP was blocked ends it as SIGHUP.
TEST(EndingSignals, SignalsBlockedAtStartAreWatched) {
    for (int sig : {SIGUSR1, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        PtyOptions options;
        options.blockedSignal = sig;
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.signal(sig);
        EXPECT_EQ(run.waitForExit(), 128 + sig);
        EXPECT_TRUE(run.modesAsFound());
    }
    PtyOptions options;
    options.blockedSignal = SIGHUP;
    options.orphaned = true;  // the session's leader: the kernel sends it the hang-up
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send("1\r");
    ASSERT_TRUE(run.waitForOutput("Wie hoch willst du rechnen:")) << run.output();
    run.hangUp();
    EXPECT_EQ(run.waitForExit(), 128 + SIGHUP) << run.output();
}

TEST(EndingSignals, CtrlCOnATerminalThatEchoesItShowsItOnce) {
    // Keys from a pipe, the screen on a terminal in its own modes: the terminal shows "^C" itself.
    const HeldPipe pipe("fifo-c");
    ASSERT_GE(pipe.writer, 0);
    PtyRun run(pipe.input());
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
    // All the program wrote has come once its last line end stands after the terminal's "^C".
    eventually([&] { return endsWith(run.output(), "^C\r\n"); }, 2s);
    EXPECT_EQ(count(run.output(), "^C"), 1u) << run.output();
    // From outside, nothing has shown it yet: the program writes it.
    PtyRun outside(pipe.input());
    ASSERT_TRUE(outside.waitForOutput(kMenuPrompt)) << outside.output();
    outside.signal(SIGINT);
    EXPECT_EQ(outside.waitForExit(), 255);
    EXPECT_TRUE(outside.waitForOutput("^C", 1s)) << outside.output();
}

// Keys that come in one read with a Ctrl-C (a paste, a fast typist far away) are applied and
// echoed before it: the echo that waited in the output reaches the terminal, once, before "^C".
TEST(EndingSignals, KeysInOneReadWithACtrlCAreEchoedBeforeIt) {
    struct Case {
        const char* where;
        std::string keys;
        std::string shown;  // how the output ends
    };
    for (const Case& c : {Case{"menu", "12\x03", "Deine Wahl:\r\n12^C\r\n"},
                          Case{"answer", "1\r5\r3\x03", "\r\n3^C\r\n"}}) {
        SCOPED_TRACE(c.where);
        PtyRun run;
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.send(c.keys);
        EXPECT_EQ(run.waitForExit(), 255);
        EXPECT_TRUE(eventually([&] { return endsWith(run.output(), c.shown); }, 2s))
            << run.output();
        EXPECT_EQ(count(run.output(), "^C"), 1u);
    }
}

}  // namespace
}  // namespace zk::testing
