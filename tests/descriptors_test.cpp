// SPDX-License-Identifier: GPL-3.0-or-later
// The standard descriptors and where the screen goes: closed at start, the screen on another
// terminal than the keys' or into a pseudo-terminal's master; it goes where standard output
// points, and no descriptor of the trainer's own takes a closed one's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/kinds.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

TEST(Descriptors, ClosedStandardInputIsTheEndOfInput) {
    // On a terminal, into a pipe, into a file: the menu, then the end of its read.
    const std::string message = "Laufzeitfehler 100 bei 0001:0000";
    TmuxPane pane({.program = shellQuote(trainerPath()) + " <&-"});
    EXPECT_EQ(pane.waitForExit(5s), 100) << pane.dump();
    EXPECT_TRUE(rowIs(pane.screen(), menuPromptRow() + 1, message)) << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());

    const std::string out = ::testing::TempDir() + "zk-closed-in-" + std::to_string(getpid());
    for (const std::string& to : {std::string("| cat"), "> " + out + "; cat " + out}) {
        SCOPED_TRACE(to);
        int status = 0;
        const std::string shown = runCommand(
            {"sh", "-c", "timeout 10 " + shellQuote(trainerPath()) + " <&- " + to + "; exit $?"},
            &status);
        EXPECT_NE(shown.find(message + "\n"), std::string::npos) << shown;
        EXPECT_EQ(count(shown, "Deine Wahl:"), 1u);
    }
    // The status through the file, where the shell reports the trainer's own.
    int status = 0;
    runCommand({"sh", "-c", "timeout 10 " + shellQuote(trainerPath()) + " <&- > " + out}, &status);
    EXPECT_EQ(exitCodeOf(status), 100);
    std::remove(out.c_str());

    // Output and errors closed: the session runs to its end all the same.
    runCommand({"sh", "-c",
                "printf '1\\n0\\n0\\n0\\n0\\n0\\n0\\n0\\n\\n" + endChoice() + "\\n' | timeout 10 " +
                    shellQuote(trainerPath()) + " >&- 2>&-"},
               &status);
    EXPECT_EQ(exitCodeOf(status), 0) << status;
}

// Standard error closed at start (2>&-): it is opened on /dev/null before anything else, so no
// descriptor of the trainer's own takes its number.
TEST(Descriptors, ClosedStandardErrorIsNeverADescriptorOfTheTrainersOwn) {
    TmuxPane pane({.program = shellQuote(trainerPath()) + " 2>&-"});
    ASSERT_TRUE(pane.waitFor(menuShown)) << pane.dump();
    const int pid = pane.programPid();
    ASSERT_GT(pid, 0);
    const std::string fd2 = "/proc/" + std::to_string(pid) + "/fd/2";
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(fd2, error), "/dev/null") << error.message();
    pane.type(endChoice());
    pane.press({"Enter"});
    EXPECT_EQ(pane.waitForExit(), 0) << pane.dump();
}

// The screen on another terminal than the one the program was started on: it goes where
// standard output points, not to the controlling terminal.
TEST(Descriptors, TheScreenGoesToTheTerminalOfStandardOutput) {
    OtherTerminal screen;
    ASSERT_GE(screen.slave, 0);
    PtyOptions options;
    options.outputFd = screen.slave;
    PtyRun run(options);
    ASSERT_TRUE(screen.waitForOutput(kMenuPrompt, 5s)) << screen.shown;
    run.send(endChoice() + "\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(screen.waitForOutput("Programm entstanden sind", 2s)) << screen.shown;
    EXPECT_EQ(run.output().find("Zifferkauz"), std::string::npos) << run.output();
    EXPECT_TRUE(run.modesAsFound());
}

// The screen written into a pseudo-terminal's master (a harness holds the other side): the
// output goes to that very terminal, not to one that opening the master anew would make.
TEST(Descriptors, OutputIntoATerminalsMasterReachesItsOtherSide) {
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
    const std::string input = inputFile("master", endChoice() + "\n");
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
    EXPECT_EQ(exitCodeOf(status), 0);
    std::string out;
    eventually(
        [&] {
            char buffer[4096];
            for (ssize_t got; (got = read(slave, buffer, sizeof buffer)) > 0;)
                out.append(buffer, static_cast<std::size_t>(got));
            return out.find("entstanden") != std::string::npos;
        },
        5s);
    EXPECT_NE(out.find("Programm entstanden sind"), std::string::npos) << out;
    close(slave);
    close(master);
    std::remove(input.c_str());
}

}  // namespace
}  // namespace zk::testing
