// SPDX-License-Identifier: GPL-3.0-or-later
// The multiplication wait: a large limit keeps a multiplication problem waiting for the clock.
// The wait sleeps, sets its alarm once for each time it is to go off, and ends at once at a
// Ctrl-C, however many keys came before it, and at a hang-up, also while the terminal holds its
// output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// Brings a session to a multiplication drill whose limit keeps the draws waiting.
void startLongMultiplication(PtyRun& run) {
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send("4\r");
    ASSERT_TRUE(run.waitForOutput(kLimitPrompt)) << run.output();
    run.send("327675\r");
    // Its echo is the last the terminal shows before the wait.
    ASSERT_TRUE(run.waitForOutput("327675\r\n")) << run.output();
}

TEST(WaitingMultiplications, TheWaitSleeps) {
    // On the terminal, and with the keys from a pipe that stays open.
    const HeldPipe pipe("fifo");
    ASSERT_GE(pipe.writer, 0);
    PtyRun onTerminal;
    PtyRun piped(pipe.input());
    ASSERT_NO_FATAL_FAILURE(startLongMultiplication(onTerminal));
    ASSERT_EQ(write(pipe.writer, "4\n327675\n", 9), 9);
    // The piped keys are not echoed: after the prompt the next the program does is the wait.
    ASSERT_TRUE(piped.waitForOutput(kLimitPrompt));
    const long terminalBefore = cpuTicks(onTerminal.pid());
    const long pipedBefore = cpuTicks(piped.pid());
    std::this_thread::sleep_for(3s);  // the processor time over these seconds is what is measured
    const long ticksPerTenth = sysconf(_SC_CLK_TCK) / 10;
    EXPECT_LT(cpuTicks(onTerminal.pid()) - terminalBefore, ticksPerTenth);
    EXPECT_LT(cpuTicks(piped.pid()) - pipedBefore, ticksPerTenth);
    onTerminal.send("\x03");
    EXPECT_EQ(onTerminal.waitForExit(), 255);
    piped.signal(SIGINT);
    EXPECT_EQ(piped.waitForExit(), 255);
}

// During a multiplication wait the alarm is set once for each time it is to go off, not again
// for every key typed meanwhile.
TEST(WaitingMultiplications, TheWaitSetsItsAlarmOncePerDeadline) {
    ZK_SKIP_UNDER_EMULATION("strace traces the emulator, not the program");
    const std::string trace = ::testing::TempDir() + "zk-alarm-" + std::to_string(getpid());
    TmuxPane pane(
        {.program = "strace -o '" + trace + "' -e trace=timerfd_settime '" + trainerPath() + "'"});
    ASSERT_TRUE(pane.waitForRow(menuPromptRow(), "Deine Wahl:")) << pane.dump();
    pane.type("4");
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitForRow(4, "Wie hoch willst du rechnen:")) << pane.dump();
    pane.type("327675");
    pane.press({"Enter"});
    // The cursor under the limit: the wait has begun.
    ASSERT_TRUE(pane.waitFor([&](const Screen&) { return pane.cursor().row == 6; })) << pane.dump();
    for (int i = 0; i < 20; ++i) {
        pane.type("7");
        std::this_thread::sleep_for(20ms);  // each key on its own, as typed: each ends a sleep
    }
    pane.press({"C-c"});
    ASSERT_EQ(pane.waitForExit(), 255) << pane.dump();
    const std::string calls = readFile(trace);
    std::remove(trace.c_str());
    // One alarm for the first problem's wait; a second where the search moved on meanwhile.
    EXPECT_LE(count(calls, "timerfd_settime("), 2u) << calls;
    EXPECT_GE(count(calls, "timerfd_settime("), 1u) << calls;
}

TEST(WaitingMultiplications, CtrlCAfterAHugePasteDuringAWaitEndsAtOnce) {
    PtyRun run;
    ASSERT_NO_FATAL_FAILURE(startLongMultiplication(run));
    const long read = run.bytesRead();
    run.send(std::string(10000, '7'));
    // The keys are not echoed during the wait: the paste is in once the program has read it.
    ASSERT_TRUE(eventually([&] { return run.bytesRead() >= read + 10000; }, 5s));
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(3s), 255) << "Ctrl-C waited for the problem";
    EXPECT_TRUE(run.modesAsFound());
}

TEST(WaitingMultiplications, AHangUpDuringAWaitEndsTheDraws) {
    // SIGHUP ignored, as under nohup: the terminal's end is seen only as the end of its input.
    // The screen goes to a file, where the message stays to be read: it names the answer to
    // the first problem as the read that met the end.
    const std::string screen = ::testing::TempDir() + "zk-hangup-" + std::to_string(getpid());
    const int file = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    PtyOptions options;
    options.ignoreHangup = true;
    options.outputFd = file;
    PtyRun run(options);
    close(file);
    ASSERT_TRUE(
        eventually([&] { return readFile(screen).find("Deine Wahl:") != std::string::npos; }, 5s));
    run.send("4\r");
    ASSERT_TRUE(
        eventually([&] { return readFile(screen).find("rechnen:") != std::string::npos; }, 5s));
    run.send("327675\r");
    // Its echo is the last the screen shows before the wait.
    ASSERT_TRUE(eventually(
        [&] { return readFile(screen).find("rechnen:\n327675\n") != std::string::npos; }, 5s))
        << readFile(screen);
    run.hangUp();
    EXPECT_EQ(run.waitForExit(3s), 100) << "the draws went on";
    const std::string shown = readFile(screen);
    const std::string message = "Laufzeitfehler 100 bei 0003:0001\n";
    EXPECT_TRUE(shown.size() >= message.size() &&
                shown.compare(shown.size() - message.size(), message.size(), message) == 0)
        << shown;
    std::remove(screen.c_str());
}

// A hang-up while the terminal holds the output of a multiplication problem's wait ends the
// program at once with error 100 (SIGHUP ignored, as under nohup), also after a stop and a
// continue meanwhile.
TEST(WaitingMultiplications, AHangUpWhileTheOutputIsHeldEndsTheWaitAtOnce) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped and continued" : "straight");
        PtyOptions options;
        options.ignoreHangup = true;
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.send("4\r");
        ASSERT_TRUE(run.waitForOutput(kLimitPrompt)) << run.output();
        ASSERT_TRUE(run.holdOutput(true));
        const long read = run.bytesRead();
        run.send("327675\r");  // its echo waits for the terminal
        // Nothing of it shows: the line is taken once the program has read it.
        ASSERT_TRUE(eventually([&] { return run.bytesRead() >= read + 7; }, 5s));
        if (stopped) {
            run.signal(SIGTSTP);
            ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 5s));
            run.signal(SIGCONT);
            // The continue has been dealt with once the trainer has taken its modes again.
            ASSERT_TRUE(eventually([&] { return run.state() != 'T' && run.rawModes(); }, 5s));
        }
        run.hangUp();
        EXPECT_EQ(run.waitForExit(3s), 100) << "the wait went on after the hang-up";
    }
}

}  // namespace
}  // namespace zk::testing
