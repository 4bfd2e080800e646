// SPDX-License-Identifier: GPL-3.0-or-later
// Edges that users and their shells reach: standard descriptors closed at start, a job stopped
// and ended from an interactive shell, the screen piped on to a narrower terminal, a resize while
// stopped, a hang-up with a line half typed, and Ctrl-C while the terminal holds the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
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

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

bool menuShown(const Screen& s) {
    return rowIs(s, 14, "Deine Wahl:");
}

std::vector<std::string> backspaces(std::size_t n) {
    return std::vector<std::string>(n, "BSpace");
}

// The line being typed stands on `row` alone, nothing of it on the row below.
bool typedOn(const Screen& s, int row, const std::string& text) {
    return rowIs(s, row, text) &&
           (s.size() <= static_cast<std::size_t>(row) || s[static_cast<std::size_t>(row)].empty());
}

// An interactive shell with job control in a tmux pane (bash unless told): the trainer runs as
// its job.
class JobShell {
  public:
    explicit JobShell(int width = 80, const std::string& shell = "bash --norc --noprofile -i")
        : dir_(std::filesystem::path(::testing::TempDir()) /
               ("zk-jobs-" + std::to_string(getpid()) + "-" + std::to_string(counter_++))),
          pane_({.width = width,
                 .program = "env -i TERM=screen PATH=/usr/bin:/bin PS1='$ ' " + shell}) {
        std::filesystem::create_directories(dir_);
        waitForPrompt();
    }
    ~JobShell() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    JobShell(const JobShell&) = delete;
    JobShell& operator=(const JobShell&) = delete;

    TmuxPane& pane() { return pane_; }

    void run(const std::string& command) {
        pane_.type(command);
        pane_.press({"Enter"});
    }

    // Starts the trainer in the foreground, with the shell's modes saved beside it.
    int startTrainer() {
        run("stty -g > " + file("before"));
        waitForFile("before");
        run(quoted(trainerPath()));
        EXPECT_TRUE(pane_.waitFor(menuShown)) << pane_.dump();
        return trainer();
    }

    // Whether the pane's terminal is in raw modes (no echo, no line editing) now.
    bool rawModes() const {
        const int tty = open(pane_.paneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        termios modes{};
        const bool read = tty >= 0 && tcgetattr(tty, &modes) == 0;
        if (tty >= 0) close(tty);
        return read && (modes.c_lflag & (ICANON | ECHO)) == 0;
    }

    // The shell's one child, the trainer: 0 once it has gone.
    int trainer() const {
        const std::string out = runCommand({"pgrep", "-P", std::to_string(shellPid())});
        return out.empty() ? 0 : std::stoi(out);
    }

    // Whether the terminal's modes, as the shell gives them to its jobs, are as before the start.
    bool modesAsBefore() {
        run("stty -g > " + file("after"));
        waitForFile("after");
        const bool same = readFile(dir_ / "before") == readFile(dir_ / "after");
        std::filesystem::remove(dir_ / "after");  // the next look waits for its own
        return same;
    }

    bool shows(const std::string& text) const {
        return pane_.waitFor([&](const Screen& s) {
            for (const auto& row : s) {
                if (row.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }

  private:
    std::string file(const std::string& name) const { return quoted((dir_ / name).string()); }
    void waitForFile(const std::string& name) const {
        eventually([&] { return !readFile(dir_ / name).empty(); }, 5s);
    }
    void waitForPrompt() const {
        pane_.waitFor([](const Screen& s) { return !s.empty() && s.front().rfind("$", 0) == 0; });
    }
    int shellPid() const {
        // The pane's own shell runs the interactive bash as its one child.
        const std::string shell = runCommand({"pgrep", "-P", std::to_string(pane_.panePid())});
        return shell.empty() ? 0 : std::stoi(shell);
    }

    static inline int counter_ = 0;
    std::filesystem::path dir_;
    TmuxPane pane_;
};

TEST(Edges, ClosedStandardInputIsTheEndOfInput) {
    // On a terminal, into a pipe, into a file: the menu, then the end of its read.
    const std::string message = "Laufzeitfehler 100 bei 0001:0000";
    TmuxPane pane({.program = quoted(trainerPath()) + " <&-"});
    EXPECT_EQ(pane.waitForExit(5s), 100) << pane.dump();
    EXPECT_TRUE(rowIs(pane.screen(), 15, message)) << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());

    const std::string out = ::testing::TempDir() + "zk-closed-in-" + std::to_string(getpid());
    for (const std::string& to : {std::string("| cat"), "> " + out + "; cat " + out}) {
        SCOPED_TRACE(to);
        int status = 0;
        const std::string shown = runCommand(
            {"sh", "-c", "timeout 10 " + quoted(trainerPath()) + " <&- " + to + "; exit $?"},
            &status);
        EXPECT_NE(shown.find(message + "\n"), std::string::npos) << shown;
        EXPECT_EQ(count(shown, "Deine Wahl:"), 1u);
    }
    // The status through the file, where the shell reports the trainer's own.
    int status = 0;
    runCommand({"sh", "-c", "timeout 10 " + quoted(trainerPath()) + " <&- > " + out}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100);
    std::remove(out.c_str());

    // Output and errors closed: the session runs to its end all the same.
    runCommand({"sh", "-c",
                "printf '1\\n0\\n0\\n0\\n0\\n0\\n0\\n0\\n\\n6\\n' | timeout 10 " +
                    quoted(trainerPath()) + " >&- 2>&-"},
               &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Edges, AStoppedJobEndsAtOnceWhenTheShellEndsIt) {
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

TEST(Edges, AResizeWhileStoppedLaysTheRedrawOutAtTheNewWidth) {
    JobShell shell;
    const int pid = shell.startTrainer();
    ASSERT_GT(pid, 0);
    TmuxPane& pane = shell.pane();
    shell.run("1");
    ASSERT_TRUE(pane.waitForRow(4, "Wie hoch willst du rechnen:")) << pane.dump();
    shell.run("0");
    ASSERT_TRUE(pane.waitForRow(5, "Was gibt 0+0")) << pane.dump();
    pane.type(std::string(85, '1'));
    ASSERT_TRUE(pane.waitForRow(7, "11111")) << pane.dump();
    kill(pid, SIGTSTP);
    ASSERT_TRUE(shell.shows("Stopped")) << pane.dump();
    pane.resize(60, 25);
    shell.run("fg");
    // The rule's rest on row 3, the problem on row 5, the ones over rows 6 and 7.
    const Screen expected = {"Zifferkauz 1.0", rule().substr(0, 60), rule().substr(60),   "",
                             "Was gibt 0+0",   std::string(60, '1'), std::string(25, '1')};
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) { return startsWith(s, expected); }))
        << pane.dump();
    EXPECT_EQ(pane.cursor().row, 7);
    EXPECT_EQ(pane.cursor().column, 26);
    // The editor goes on at 60 columns: back across the row break.
    pane.press(backspaces(30));
    EXPECT_TRUE(pane.waitFor([](const Screen& s) { return typedOn(s, 6, std::string(55, '1')); }))
        << pane.dump();
    EXPECT_EQ(pane.cursor().row, 6);
    EXPECT_EQ(pane.cursor().column, 56);
    pane.press({"C-c"});
    EXPECT_TRUE(eventually([&] { return processEnded(pid); }, 3s));
    EXPECT_TRUE(shell.modesAsBefore());
}

TEST(Edges, TheWidthIsReadAgainAfterAStop) {
    JobShell shell;
    const int pid = shell.startTrainer();
    ASSERT_GT(pid, 0);
    TmuxPane& pane = shell.pane();
    kill(pid, SIGTSTP);
    ASSERT_TRUE(shell.shows("Stopped")) << pane.dump();
    pane.resize(40, 25);
    shell.run("fg");
    // The rule fills rows 2 and 3 exactly: the header takes a row more at this width.
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return rowIs(s, 15, "Deine Wahl:"); }))
        << pane.dump();
    shell.run("1");
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return rowIs(s, 5, "Wie hoch willst du rechnen:");
    })) << pane.dump();
    pane.type(std::string(45, '1'));
    pane.press(backspaces(7));
    EXPECT_TRUE(pane.waitFor([](const Screen& s) { return typedOn(s, 6, std::string(38, '1')); }))
        << pane.dump();
    EXPECT_EQ(pane.cursor().row, 6);
    EXPECT_EQ(pane.cursor().column, 39);
    pane.press({"C-c"});
    EXPECT_TRUE(eventually([&] { return processEnded(pid); }, 3s));
}

TEST(Edges, OutputPipedOnToANarrowerTerminalTakesItsWidth) {
    // The keys' terminal is 60 columns wide; the screen reaches it through cat.
    TmuxPane pane({.width = 60, .program = quoted(trainerPath()) + " | cat"});
    Screen menu = menuRows();
    menu[1] = rule().substr(0, 60);
    menu[2] = rule().substr(60);
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return startsWith(s, menu); })) << pane.dump();
    pane.type(std::string(85, '1'));
    pane.press(backspaces(6));
    EXPECT_TRUE(pane.waitFor([](const Screen& s) {
        return rowIs(s, 15, std::string(60, '1')) && rowIs(s, 16, std::string(19, '1'));
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, 16);
    EXPECT_EQ(pane.cursor().column, 20);
    // A resize is noted for the next screen.
    pane.resize(50, 25);
    pane.press({"Enter"});
    EXPECT_TRUE(pane.waitFor([](const Screen& s) { return rowIs(s, 2, rule().substr(0, 50)); }))
        << pane.dump();
    pane.type("6");
    pane.press({"Enter"});
    EXPECT_EQ(pane.waitForExit(), 0) << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

TEST(Edges, AHangUpWithALineHalfTypedIsTheEndOfInput) {
    struct Case {
        const char* where;
        std::string before;  // typed and entered first
        std::string half;    // typed without Enter
    };
    for (const Case& c : {Case{"menu", "", "6"}, Case{"answer", "1\r0\r", "12"}}) {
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
        std::this_thread::sleep_for(100ms);
        run.hangUp();
        EXPECT_EQ(run.waitForExit(3s), 100);
    }
}

TEST(Edges, CtrlCActsAtOnceWhileTheTerminalHoldsTheOutput) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
    ASSERT_TRUE(run.holdOutput(true));
    run.send("1\r");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run.waitForExit(0ms), std::nullopt) << "the program ended without a reason";
    run.send("\x03");
    const auto status = run.waitForExit(2s);
    run.holdOutput(false);
    EXPECT_EQ(status, 255) << "Ctrl-C waited for the output to be let go";
    EXPECT_TRUE(run.modesAsFound());
}

// A trainer continued in the background never takes its modes there, also where the shell's
// trap '' TTOU would let it: it stops itself until fg brings it to the front, and the shell's
// prompt keeps the shell's modes. bash and dash, which treat the terminal's modes differently.
TEST(Edges, ABackgroundTrainerStopsUntilItIsInFront) {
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
        jobs.pane().type("6");
        jobs.pane().press({"Enter"});
        EXPECT_TRUE(eventually([&] { return processEnded(pid); }, 3s)) << jobs.pane().dump();
        EXPECT_TRUE(jobs.modesAsBefore());
    }
}

// A resize redraws the screen at once at the new width, from the lines written since the last
// clear, and the editor goes on at that width: nothing erased stays visible.
TEST(Edges, AResizeRedrawsAtOnceAndTheEditorGoesOnAtTheNewWidth) {
    TmuxPane pane;
    ASSERT_TRUE(pane.waitFor(menuShown)) << pane.dump();
    pane.type(std::string(70, '1'));
    ASSERT_TRUE(pane.waitForRow(15, std::string(70, '1'))) << pane.dump();
    pane.resize(60, 25);
    Screen menu = menuRows();
    menu[1] = rule().substr(0, 60);
    menu[2] = rule().substr(60);  // the header takes the same rows here
    menu.push_back(std::string(60, '1'));
    menu.push_back(std::string(10, '1'));
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) { return startsWith(s, menu); })) << pane.dump();
    pane.type(std::string(20, '2'));
    pane.press(backspaces(30));
    menu.back().clear();
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) {
        return startsWith(s, menu) && blankFrom(s, 16) && pane.cursor().row == 16;
    })) << pane.dump();
    pane.press({"Escape"});
    menu[14].clear();
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) {
        return startsWith(s, menu) && blankFrom(s, 15) && pane.cursor().row == 15 &&
               pane.cursor().column == 1;
    })) << pane.dump();
    pane.type("6");
    pane.press({"Enter"});
    EXPECT_EQ(pane.waitForExit(), 0) << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

// Started with the terminal's output processing off (stty -opost), the trainer ends its lines
// with CR LF itself: every screen stands on its rows.
TEST(Edges, WithoutOutputProcessingTheScreenStandsOnItsRows) {
    TmuxPane pane({.program = "stty -opost; " + quoted(trainerPath())});
    EXPECT_TRUE(pane.waitFor([](const Screen& s) { return startsWith(s, menuRows()); }))
        << pane.dump();
    pane.type("1");
    pane.press({"Enter"});
    EXPECT_TRUE(pane.waitForRow(4, "Wie hoch willst du rechnen:")) << pane.dump();
    EXPECT_EQ(pane.cursor().row, 5);
    EXPECT_EQ(pane.cursor().column, 1);
    pane.press({"C-c"});
    EXPECT_EQ(pane.waitForExit(), 255) << pane.dump();
}

// Standard error closed at start (2>&-): it is opened on /dev/null before anything else, so no
// descriptor of the trainer's own takes its number.
TEST(Edges, ClosedStandardErrorIsNeverADescriptorOfTheTrainersOwn) {
    TmuxPane pane({.program = quoted(trainerPath()) + " 2>&-"});
    ASSERT_TRUE(pane.waitFor(menuShown)) << pane.dump();
    const int pid = pane.programPid();
    ASSERT_GT(pid, 0);
    const std::string fd2 = "/proc/" + std::to_string(pid) + "/fd/2";
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(fd2, error), "/dev/null") << error.message();
    pane.type("6");
    pane.press({"Enter"});
    EXPECT_EQ(pane.waitForExit(), 0) << pane.dump();
}

}  // namespace
}  // namespace zk::testing
