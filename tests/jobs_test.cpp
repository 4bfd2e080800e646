// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer as a job of a shell: it takes its modes only in the terminal's front, stops in the
// background until it is in front again, ends at once when the shell ends it, and gives back the
// modes it left on the terminal whoever is in front then; in an orphaned group, which no shell
// could continue, it goes on without spinning.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "support/job_shell.hpp"
#include "support/kinds.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

TEST(Jobs, AStoppedJobEndsAtOnceWhenTheShellEndsIt) {
    struct Case {
        const char* how;
        const char* command;  // typed at the shell's prompt; empty: signals from outside
        const char* report;   // the shell's report of the job's end
    };
    for (const Case& c :
         {Case{"kill %1", "kill %1", "Terminated"}, Case{"kill -HUP %1", "kill -HUP %1", "Hangup"},
          Case{"TERM, then CONT from outside", "", "Terminated"}}) {
        SCOPED_TRACE(c.how);
        JobShell shell;
        const int pid = shell.startTrainer();
        ASSERT_GT(pid, 0) << shell.pane().dump();
        kill(pid, SIGTSTP);
        ASSERT_TRUE(shell.shows("Stopped")) << shell.pane().dump();
        if (*c.command != '\0') {
            shell.run(c.command);
        } else {
            kill(pid, SIGTERM);
            kill(pid, SIGCONT);
        }
        EXPECT_TRUE(eventually([&] { return processEnded(pid); }, 3s))
            << "still " << (processState(pid) == 'T' ? "stopped" : "there") << "\n"
            << shell.pane().dump();
        EXPECT_TRUE(shell.modesAsBefore());
        EXPECT_TRUE(shell.shows(c.report)) << shell.pane().dump();
    }
}

// Started in the background, the trainer stops itself before it holds the terminal; what the
// shell then sends it (the signal, then a continue) ends it at once, before anything is drawn
// or read, in the shell's modes.
TEST(Jobs, AStartInTheBackgroundEndedByItsShellDrawsNothing) {
    struct Case {
        const char* command;  // typed at the shell's prompt; else the signal, then a continue
        int sig;
        const char* report;  // the shell's report of the job's end
    };
    // bash's kill continues a stopped job after TERM and HUP only: the others from outside.
    for (const Case& c : {Case{"kill %1", 0, "Terminated"}, Case{"kill -HUP %1", 0, "Hangup"},
                          Case{"", SIGQUIT, "Quit"}, Case{"", SIGINT, "Exit 255"}}) {
        SCOPED_TRACE(*c.command != '\0' ? c.command : strsignal(c.sig));
        JobShell shell;
        const int pid = shell.startTrainerInBackground();
        ASSERT_GT(pid, 0) << shell.pane().dump();
        if (*c.command != '\0') {
            shell.run(c.command);
        } else {
            kill(pid, c.sig);
            kill(pid, SIGCONT);
        }
        EXPECT_TRUE(eventually([&] { return processEnded(pid); }, 3s))
            << "still " << (processState(pid) == 'T' ? "stopped" : "there") << "\n"
            << shell.pane().dump();
        EXPECT_TRUE(shell.modesAsBefore());  // the shell reports the end at this prompt
        EXPECT_TRUE(shell.shows(c.report)) << shell.pane().dump();
        for (const std::string& row : shell.pane().screen())
            EXPECT_EQ(row.find("Zifferkauz"), std::string::npos) << shell.pane().dump();
    }
}

// A trainer continued in the background never takes its modes there, also where the shell's
// trap '' TTOU would let it: it stops itself until fg brings it to the front, and the shell's
// prompt keeps the shell's modes. bash and dash, which treat the terminal's modes differently.
TEST(Jobs, ABackgroundTrainerStopsUntilItIsInFront) {
    for (const std::string shell : {"bash --norc --noprofile -i", "dash -i"}) {
        SCOPED_TRACE(shell);
        JobShell jobs(80, shell);
        jobs.run("trap '' TTOU");
        const int pid = jobs.startTrainer();
        ASSERT_GT(pid, 0) << jobs.pane().dump();
        kill(pid, SIGTSTP);
        ASSERT_TRUE(jobs.shows("Stopped")) << jobs.pane().dump();
        jobs.run("bg");
        EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; }, 3s))
            << "the trainer runs in the background";
        EXPECT_TRUE(jobs.modesAsBefore()) << jobs.pane().dump();
        jobs.run("fg");
        EXPECT_TRUE(eventually([&] { return jobs.rawModes(); }, 3s)) << jobs.pane().dump();
        EXPECT_TRUE(jobs.pane().waitFor(menuShown)) << jobs.pane().dump();
        jobs.pane().type(endChoice());
        jobs.pane().press({"Enter"});
        EXPECT_TRUE(eventually([&] { return processEnded(pid); }, 3s)) << jobs.pane().dump();
        EXPECT_TRUE(jobs.modesAsBefore());
    }
}

// A continue that comes before the shell has taken the terminal back: the trainer takes its
// modes again in front, and is then a job in the background with the terminal in them. Its end
// gives the modes back all the same. Tried until the continue came in time, as a busy machine
// may hold the test back.
TEST(Jobs, AnEndInTheBackgroundGivesBackTheModesItLeftOnTheTerminal) {
    bool tried = false;
    for (int attempt = 0; attempt < 10 && !tried; ++attempt) {
        PtyOptions options;
        options.shellTakesStops = true;
        options.takesStopsAfterMs = 300;
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.signal(SIGTSTP);
        ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
        // The shell takes the terminal only for a stop it has seen; on a busy machine it may
        // look only after a continue sent at once, and then there is no stop left to see.
        ASSERT_TRUE(run.shellSawStop());
        run.signal(SIGCONT);
        if (!eventually([&] { return run.rawModes() && run.programInFront(); }, 250ms)) continue;
        tried = true;
        ASSERT_TRUE(eventually([&] { return !run.programInFront(); }, 2s));
        run.signal(SIGTERM);
        EXPECT_EQ(run.waitForExit(), 128 + SIGTERM);
        EXPECT_TRUE(run.modesAsFound()) << "the terminal was left in the trainer's modes";
    }
    EXPECT_TRUE(tried) << "the continue never came before the shell took the terminal";
}

// Stopped where it could not give the modes back first (SIGSTOP), the shell then in front: the
// shell's kill %1 ends it at once, and its end gives back the modes found at start from the
// background, without being stopped for it.
TEST(Jobs, AStoppedTrainerEndedFromTheBackgroundGivesTheModesBack) {
    PtyOptions options;
    options.shellTakesStops = true;
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    ASSERT_TRUE(takesItsModes(run));
    run.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T' && !run.programInFront(); }, 2s));
    EXPECT_TRUE(run.rawModes()) << "the stop left the trainer's modes on the terminal";
    run.signal(SIGTERM);
    run.signal(SIGCONT);
    EXPECT_EQ(run.waitForExit(2s), 128 + SIGTERM) << "stays " << run.state();
    EXPECT_TRUE(run.modesAsFound());
}

// In the background of an orphaned process group, which no shell could continue, the trainer
// neither stops itself nor takes its modes, spends no processor time on the stops the kernel
// discards, and ends as it is told.
TEST(Jobs, AnOrphanedTrainerInTheBackgroundNeitherStopsNorSpins) {
    PtyOptions options;
    options.orphanedInBackground = true;
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    const std::size_t screens = count(run.output(), "\x1b[H\x1b[2J");
    run.signal(SIGCONT);
    // The first continue has been dealt with once the screen is drawn anew, in the background.
    ASSERT_TRUE(eventually([&] { return count(run.output(), "\x1b[H\x1b[2J") > screens; }, 5s))
        << run.output();
    const long before = cpuTicks(run.pid());
    run.signal(SIGCONT);
    std::this_thread::sleep_for(1s);  // the processor time over this second is what is measured
    EXPECT_LT(cpuTicks(run.pid()) - before, sysconf(_SC_CLK_TCK) / 10);
    EXPECT_NE(run.state(), 'T');
    EXPECT_TRUE(run.modesAsFound()) << "took its modes in the background";
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitForExit(), 128 + SIGTERM);
    EXPECT_TRUE(run.modesAsFound());
}

}  // namespace
}  // namespace zk::testing
