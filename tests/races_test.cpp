// SPDX-License-Identifier: GPL-3.0-or-later
// Signals at awkward moments, on pseudo-terminals run as a job-control shell runs them: stops and
// continues back to back, signals during the end, stops the kernel discards, every signal that
// ends a process, a terminal that reads nothing, and keys during a multiplication wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMenuPrompt = "Deine Wahl:";
constexpr std::string_view kLimitPrompt = "rechnen:";

// Processor time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::istringstream fields(processStatFields(pid));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Waits until the process is no longer stopped; false if it stays stopped.
bool leavesTheStop(const PtyRun& run) {
    return eventually([&] { return run.state() != 'T'; }, 2s);
}

// Waits until the trainer has its own modes again; false if it does not take them.
bool takesItsModes(const PtyRun& run) {
    return eventually([&] { return run.rawModes(); }, 2s);
}

TEST(Races, AStopFromOutsideGivesTheShellItsModesAndContinuingRedraws) {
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

TEST(Races, AStopAndAContinueBackToBackNeverLeaveTheProgramStopped) {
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
        run->send("6\r");
        EXPECT_EQ(run->waitForExit(), 0) << run->output();
        EXPECT_TRUE(run->modesAsFound());
    }
}

TEST(Races, ContinuesDuringTheEndLeaveTheTerminalAsFound) {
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
        run.send(i % 2 ? "\x03" : "6\r");
        const auto status = run.waitForExit();
        done = true;
        continues.join();
        EXPECT_EQ(status, i % 2 ? 255 : 0);
        EXPECT_TRUE(run.modesAsFound());
    }
}

TEST(Races, AStopTheKernelDiscardsLeavesTheTrainerInItsOwnModes) {
    // The program leads its own session: its process group is orphaned and stops are discarded.
    PtyOptions options;
    options.orphaned = true;
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    for (int stop = 0; stop < 2; ++stop) {
        run.signal(SIGTSTP);
        std::this_thread::sleep_for(100ms);  // the stop has been dealt with by now
        EXPECT_TRUE(takesItsModes(run)) << "stop " << stop;
        EXPECT_NE(run.state(), 'T');
    }
    run.send("12\x01");
    run.send("6\r");
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
    EXPECT_EQ(run.output().find("^A"), std::string::npos)
        << "the terminal echoed under the program";
    EXPECT_TRUE(run.modesAsFound());
}

TEST(Races, EverySignalThatEndsAProcessRestoresTheTerminalFirst) {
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

// A terminal of its own for the screen, beside the one the keys come from.
struct OtherTerminal {
    int master = -1;
    int slave = -1;
    OtherTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(slaveName(master).c_str(), O_RDWR | O_NOCTTY);
    }
    ~OtherTerminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    std::string shown;  // what has come so far
    bool waitForOutput(std::string_view text, std::chrono::milliseconds deadline) {
        return eventually(
            [&] {
                char buffer[4096];
                for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
                    shown.append(buffer, static_cast<std::size_t>(got));
                }
                return shown.find(text) != std::string::npos;
            },
            deadline);
    }
};

// A write stuck on a terminal that reads nothing gives way to an interrupt: on the program's
// own terminal, on another one that standard output points to, and in a pipe nobody reads.
TEST(Races, AnInterruptEndsAtOnceWhileTheTerminalReadsNothing) {
    OtherTerminal screen;
    ASSERT_GE(screen.slave, 0);
    int unread[2];
    ASSERT_EQ(pipe(unread), 0);
    PtyOptions itsOwn;
    itsOwn.stalled = true;
    PtyOptions another;
    another.outputFd = screen.slave;
    PtyOptions intoAPipe;
    intoAPipe.outputFd = unread[1];  // the reading end stays open, and nothing reads it
    const std::pair<const char*, PtyOptions> cases[] = {
        {"its own terminal", itsOwn}, {"another terminal", another}, {"a pipe", intoAPipe}};
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        PtyRun run(options);
        // Each line that selects nothing brings the whole menu again: far more than the
        // terminal holds, so the program's write blocks.
        std::string lines;
        for (int i = 0; i < 400; ++i) lines += "x\r";
        run.send(lines);
        std::this_thread::sleep_for(300ms);
        run.signal(SIGINT);
        const auto status = run.waitForExit(2s);
        run.startReading();
        EXPECT_EQ(status.value_or(run.waitForExit().value_or(-1)), 255);
        EXPECT_TRUE(status.has_value()) << "the interrupt waited for the output to drain";
        EXPECT_TRUE(run.modesAsFound());
    }
    close(unread[0]);
    close(unread[1]);
}

// A signal that comes as the program turns from a key's echo to its wait for the next key is
// acted on at once, not at the next key: here continues, each of which redraws the screen. The
// moments vary around the echo, so that some fall between the look at what came and the wait.
TEST(Races, ASignalAsTheWaitForAKeyBeginsIsActedOnAtOnce) {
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
    run.send("6\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.modesAsFound());
}

// Keys that come together with a signal, reported by the same wait, are read all the same: each
// key is echoed, and the Ctrl-C at the end ends the program.
TEST(Races, KeysThatComeWithASignalAreNotLeftUnread) {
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

// Brings a session to a multiplication drill whose limit keeps the draws waiting.
void startLongMultiplication(PtyRun& run) {
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send("4\r");
    ASSERT_TRUE(run.waitForOutput(kLimitPrompt)) << run.output();
    run.send("327675\r");
    std::this_thread::sleep_for(100ms);
}

TEST(Races, CtrlCAfterAHugePasteDuringAWaitEndsAtOnce) {
    PtyRun run;
    startLongMultiplication(run);
    run.send(std::string(10000, '7'));
    std::this_thread::sleep_for(200ms);
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(3s), 255) << "Ctrl-C waited for the problem";
    EXPECT_TRUE(run.modesAsFound());
}

TEST(Races, AHangUpDuringAWaitEndsTheDraws) {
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
    std::this_thread::sleep_for(100ms);
    run.hangUp();
    EXPECT_EQ(run.waitForExit(3s), 100) << "the draws went on";
    const std::string shown = readFile(screen);
    const std::string message = "Laufzeitfehler 100 bei 0003:0001\n";
    EXPECT_TRUE(shown.size() >= message.size() &&
                shown.compare(shown.size() - message.size(), message.size(), message) == 0)
        << shown;
    std::remove(screen.c_str());
}

// A named pipe the test holds open for writing, so that a program reading it waits for lines
// instead of meeting the end of its input.
struct HeldPipe {
    std::string path;
    int writer = -1;
    explicit HeldPipe(const std::string& name)
        : path(::testing::TempDir() + "zk-" + name + "-" + std::to_string(getpid())) {
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) == 0) writer = open(path.c_str(), O_RDWR);
    }
    ~HeldPipe() {
        if (writer >= 0) close(writer);
        unlink(path.c_str());
    }
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;
    PtyOptions input() const {
        PtyOptions options;
        options.inputFile = path;
        return options;
    }
};

TEST(Races, TheMultiplicationWaitSleeps) {
    // On the terminal, and with the keys from a pipe that stays open.
    const HeldPipe pipe("fifo");
    ASSERT_GE(pipe.writer, 0);
    PtyRun onTerminal;
    PtyRun piped(pipe.input());
    startLongMultiplication(onTerminal);
    ASSERT_EQ(write(pipe.writer, "4\n327675\n", 9), 9);
    ASSERT_TRUE(piped.waitForOutput(kLimitPrompt));
    std::this_thread::sleep_for(100ms);
    const long terminalBefore = cpuTicks(onTerminal.pid());
    const long pipedBefore = cpuTicks(piped.pid());
    std::this_thread::sleep_for(3s);
    const long ticksPerTenth = sysconf(_SC_CLK_TCK) / 10;
    EXPECT_LT(cpuTicks(onTerminal.pid()) - terminalBefore, ticksPerTenth);
    EXPECT_LT(cpuTicks(piped.pid()) - pipedBefore, ticksPerTenth);
    onTerminal.send("\x03");
    EXPECT_EQ(onTerminal.waitForExit(), 255);
    piped.signal(SIGINT);
    EXPECT_EQ(piped.waitForExit(), 255);
}

TEST(Races, CtrlCOnATerminalThatEchoesItShowsItOnce) {
    // Keys from a pipe, the screen on a terminal in its own modes: the terminal shows "^C" itself.
    const HeldPipe pipe("fifo-c");
    ASSERT_GE(pipe.writer, 0);
    PtyRun run(pipe.input());
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(run.output(), "^C"), 1u) << run.output();
    // From outside, nothing has shown it yet: the program writes it.
    PtyRun outside(pipe.input());
    ASSERT_TRUE(outside.waitForOutput(kMenuPrompt)) << outside.output();
    outside.signal(SIGINT);
    EXPECT_EQ(outside.waitForExit(), 255);
    EXPECT_TRUE(outside.waitForOutput("^C", 1s)) << outside.output();
}

// The screen written into a pseudo-terminal's master (a harness holds the other side): the
// output goes to that very terminal, not to one that opening the master anew would make.
TEST(Races, OutputIntoATerminalsMasterReachesItsOtherSide) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(slaveName(master).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const std::string input = inputFile("master", "6\n");
    const std::string trainer = trainerPath();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(master, 1);
        execl(trainer.c_str(), "zifferkauz", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string out;
    char buffer[4096];
    for (int tries = 0; tries < 50 && out.find("entstanden") == std::string::npos; ++tries) {
        const ssize_t got = read(slave, buffer, sizeof buffer);
        if (got > 0)
            out.append(buffer, static_cast<std::size_t>(got));
        else
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(out.find("Programm entstanden sind"), std::string::npos) << out;
    close(slave);
    close(master);
    std::remove(input.c_str());
}

// A signal ignored at start (nohup, a shell's trap '') stays ignored, one blocked at start stays
// blocked: the program goes on in its own modes as if neither had come, and redraws nothing.
TEST(Races, SignalsIgnoredOrBlockedAtStartStaySo) {
    struct Case {
        const char* name;
        PtyOptions options;
        int sig;
    };
    PtyOptions ignoredHangUp;
    ignoredHangUp.ignoreHangup = true;
    PtyOptions blocked;
    blocked.blockedSignal = SIGUSR1;
    PtyOptions ignoredCrash;
    ignoredCrash.ignoredSignal = SIGTRAP;
    PtyOptions ignoredStop;
    ignoredStop.ignoredSignal = SIGTSTP;
    for (const Case& c :
         {Case{"ignored HUP", ignoredHangUp, SIGHUP}, Case{"blocked USR1", blocked, SIGUSR1},
          Case{"ignored TRAP", ignoredCrash, SIGTRAP},
          Case{"ignored TSTP", ignoredStop, SIGTSTP}}) {
        SCOPED_TRACE(c.name);
        PtyRun run(c.options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        const std::size_t screens = count(run.output(), "\x1b[H\x1b[2J");
        run.signal(c.sig);
        std::this_thread::sleep_for(100ms);
        EXPECT_NE(run.state(), 0) << "the signal ended the program";
        EXPECT_NE(run.state(), 'T') << "the signal stopped the program";
        EXPECT_TRUE(run.rawModes()) << "the modes changed";
        EXPECT_EQ(count(run.output(), "\x1b[H\x1b[2J"), screens) << "the screen was drawn anew";
        run.send("6\r");
        EXPECT_EQ(run.waitForExit(), 0);
        EXPECT_TRUE(run.modesAsFound());
    }
}

// A wait cut short by SIGSTOP and SIGCONT, which no handler sees, is no input: a signal after it
// is acted on at once.
TEST(Races, AStopAndAContinueFromOutsideAreNoInput) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
    run.signal(SIGCONT);
    ASSERT_TRUE(leavesTheStop(run));
    std::this_thread::sleep_for(50ms);
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitForExit(2s), 128 + SIGTERM);
    EXPECT_TRUE(run.modesAsFound());
}

// Stopped and continued while a write to a terminal that reads nothing is stuck: once the
// terminal reads again, the redrawn screen stands whole after its clear.
TEST(Races, AStopDuringAStuckWriteRedrawsTheWholeScreen) {
    PtyOptions options;
    options.stalled = true;
    PtyRun run(options);
    ASSERT_TRUE(takesItsModes(run));  // the lines are not echoed by the terminal
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "x\r";
    run.send(lines);
    std::this_thread::sleep_for(300ms);
    run.signal(SIGTSTP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
    run.signal(SIGCONT);
    ASSERT_TRUE(leavesTheStop(run));
    run.startReading();
    // Each line that selects nothing brings the menu again, after the echo of its "x". Every
    // screen is such a menu, or the start of one where the stop cut it short; none starts in
    // the middle.
    std::string menu;
    for (const std::string& row : menuRows()) menu += row + "\r\n";
    const std::string clear = "\x1b[H\x1b[2J";
    ASSERT_TRUE(eventually([&] { return count(run.output(), clear) >= 401; }, 10s))
        << count(run.output(), clear) << " screens";
    std::this_thread::sleep_for(100ms);
    const std::string out = run.output();
    ASSERT_EQ(out.find(clear), 0u);
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = out.find(clear, at + clear.size());
        const std::string screen = out.substr(at + clear.size(), next - at - clear.size());
        EXPECT_EQ((menu + "x\r\n").compare(0, screen.size(), screen), 0) << screen;
        if (next == std::string::npos) {
            EXPECT_EQ(screen, menu);
        }
        at = next;
    }
    run.send("6\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.modesAsFound());
}

// Two Backspaces after 81 characters erase back across the row break; a redraw after a stop
// shows the 79 that are left, not the erased ones.
TEST(Races, ARedrawShowsNoErasedCharacter) {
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

// A lone Esc waits 100 ms for the rest of a sequence, in real time. Each case is tried until the
// test's own pause was what it meant to be: a busy machine may hold the test itself back.
TEST(Races, AnEscWaitsItsTimeInRealTime) {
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
            std::this_thread::sleep_for(c.pause);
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

// The screen on another terminal than the one the program was started on: it goes where
// standard output points, not to the controlling terminal.
TEST(Races, TheScreenGoesToTheTerminalOfStandardOutput) {
    OtherTerminal screen;
    ASSERT_GE(screen.slave, 0);
    PtyOptions options;
    options.outputFd = screen.slave;
    PtyRun run(options);
    ASSERT_TRUE(screen.waitForOutput(kMenuPrompt, 5s)) << screen.shown;
    run.send("6\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(screen.waitForOutput("Programm entstanden sind", 2s)) << screen.shown;
    EXPECT_EQ(run.output().find("Zifferkauz"), std::string::npos) << run.output();
    EXPECT_TRUE(run.modesAsFound());
}

TEST(Races, ProblemsAHundredthApartDiffer) {
    // The clock is read in hundredths: answers 40 ms apart draw different problems.
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt));
    run.send("1\r");
    ASSERT_TRUE(run.waitForOutput(kLimitPrompt));
    run.send("65534\r");
    std::vector<std::string> problems;
    for (int n = 1; n <= 6; ++n) {
        std::string out;
        eventually([&] { return count(out = run.output(), "Was gibt ") >= std::size_t(n); }, 5s);
        const auto at = out.rfind("Was gibt ");
        ASSERT_NE(at, std::string::npos) << out;
        problems.push_back(out.substr(at, out.find('\n', at) - at));
        std::this_thread::sleep_for(40ms);
        run.send("0\r");
    }
    for (std::size_t i = 1; i < problems.size(); ++i)
        EXPECT_NE(problems[i], problems[i - 1]) << "problems " << i << " and " << i + 1;
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
}

// Keys that come in one read with a Ctrl-C (a paste, a fast typist far away) are applied and
// echoed before it: the echo that waited in the output reaches the terminal, once, before "^C".
TEST(Races, KeysInOneReadWithACtrlCAreEchoedBeforeIt) {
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

// A hang-up while the terminal holds the output of a multiplication problem's wait ends the
// program at once with error 100 (SIGHUP ignored, as under nohup), also after a stop and a
// continue meanwhile.
TEST(Races, AHangUpWhileTheOutputIsHeldEndsTheWaitAtOnce) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped and continued" : "straight");
        PtyOptions options;
        options.ignoreHangup = true;
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.send("4\r");
        ASSERT_TRUE(run.waitForOutput(kLimitPrompt)) << run.output();
        ASSERT_TRUE(run.holdOutput(true));
        run.send("327675\r");  // its echo waits for the terminal
        std::this_thread::sleep_for(200ms);
        if (stopped) {
            run.signal(SIGTSTP);
            std::this_thread::sleep_for(100ms);
            run.signal(SIGCONT);
            std::this_thread::sleep_for(100ms);
        }
        run.hangUp();
        EXPECT_EQ(run.waitForExit(3s), 100) << "the wait went on after the hang-up";
    }
}

// A continue that comes before the shell has taken the terminal back: the trainer takes its
// modes again in front, and is then a job in the background with the terminal in them. Its end
// gives the modes back all the same. Tried until the continue came in time, as a busy machine
// may hold the test back.
TEST(Races, AnEndInTheBackgroundGivesBackTheModesItLeftOnTheTerminal) {
    bool tried = false;
    for (int attempt = 0; attempt < 10 && !tried; ++attempt) {
        PtyOptions options;
        options.shellTakesStops = true;
        options.takesStopsAfterMs = 300;
        PtyRun run(options);
        ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
        run.signal(SIGTSTP);
        ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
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

// A hang-up where SIGHUP is watched ends the program as SIGHUP would, whether the signal or the
// read that finds the terminal gone comes first: as the session's leader, which the kernel
// sends the signal, and on keys from a terminal that is not its own, which sends none.
TEST(Races, AHangUpEndsAsSigHupWouldWhereItIsWatched) {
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

// The screen on a terminal of its own, whose resize sends the trainer no signal: the width is
// read again at every clear.
TEST(Races, AResizeOfTheScreensTerminalIsSeenAtTheNextScreen) {
    OtherTerminal screen;
    ASSERT_GE(screen.slave, 0);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(ioctl(screen.master, TIOCSWINSZ, &size), 0);
    PtyOptions options;
    options.outputFd = screen.slave;
    PtyRun run(options);
    ASSERT_TRUE(screen.waitForOutput(kMenuPrompt, 5s)) << screen.shown;
    size.ws_col = 40;
    ASSERT_EQ(ioctl(screen.master, TIOCSWINSZ, &size), 0);
    run.send("1\r");
    // The rule fills two rows: the header takes four.
    const std::string rows = "Zifferkauz 1.0\r\n" + rule().substr(0, 40) + "\r\n" +
                             rule().substr(40) + "\r\n\r\nWie hoch";
    EXPECT_TRUE(screen.waitForOutput(rows, 5s)) << screen.shown;
    run.send("\x03");
    EXPECT_EQ(run.waitForExit(), 255);
}

// Each stop from outside gives the shell its modes, the second as the first (the stop is blocked
// again after each), and each continue redraws the screen once: the keys after it redraw
// nothing, since no stop waits any more.
TEST(Races, EveryStopGivesTheShellItsModesAndEachContinueRedrawsOnce) {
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
        // Erased, and seen erased before the next stop: keys that came while stopped would meet
        // the shell's modes.
        run.send("\x7f\x7f");
        ASSERT_TRUE(eventually([&] { return endsWith(run.output(), "\b\x1b[K\b\x1b[K"); }, 2s));
    }
    run.send("6\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.modesAsFound());
}

// In the background of an orphaned process group, which no shell could continue, the trainer
// neither stops itself nor takes its modes, spends no processor time on the stops the kernel
// discards, and ends as it is told.
TEST(Races, AnOrphanedTrainerInTheBackgroundNeitherStopsNorSpins) {
    PtyOptions options;
    options.orphanedInBackground = true;
    PtyRun run(options);
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    run.signal(SIGCONT);
    std::this_thread::sleep_for(100ms);
    const long before = cpuTicks(run.pid());
    run.signal(SIGCONT);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks(run.pid()) - before, sysconf(_SC_CLK_TCK) / 10);
    EXPECT_NE(run.state(), 'T');
    EXPECT_TRUE(run.modesAsFound()) << "took its modes in the background";
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitForExit(), 128 + SIGTERM);
    EXPECT_TRUE(run.modesAsFound());
}

// Stopped where it could not give the modes back first (SIGSTOP), the shell then in front: the
// shell's kill %1 ends it at once, and its end gives back the modes found at start from the
// background, without being stopped for it.
TEST(Races, AStoppedTrainerEndedFromTheBackgroundGivesTheModesBack) {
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

// During a multiplication wait the alarm is set once for each time it is to go off, not again
// for every key typed meanwhile.
TEST(Races, TheWaitSetsItsAlarmOncePerDeadline) {
    ZK_SKIP_UNDER_EMULATION("strace traces the emulator, not the program");
    const std::string trace = ::testing::TempDir() + "zk-alarm-" + std::to_string(getpid());
    TmuxPane pane(
        {.program = "strace -o '" + trace + "' -e trace=timerfd_settime '" + trainerPath() + "'"});
    ASSERT_TRUE(pane.waitForRow(14, "Deine Wahl:")) << pane.dump();
    pane.type("4");
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitForRow(4, "Wie hoch willst du rechnen:")) << pane.dump();
    pane.type("327675");
    pane.press({"Enter"});
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 20; ++i) {
        pane.type("7");
        std::this_thread::sleep_for(20ms);
    }
    pane.press({"C-c"});
    ASSERT_EQ(pane.waitForExit(), 255) << pane.dump();
    const std::string calls = readFile(trace);
    std::remove(trace.c_str());
    // One alarm for the first problem's wait; a second where the search moved on meanwhile.
    EXPECT_LE(count(calls, "timerfd_settime("), 2u) << calls;
    EXPECT_GE(count(calls, "timerfd_settime("), 1u) << calls;
}

}  // namespace
}  // namespace zk::testing
