// SPDX-License-Identifier: GPL-3.0-or-later
// Resizes and the width: a resize draws the screen anew at once at the new width, the line being
// typed with it, and the editor goes on there; the width is read again after a stop and at each
// screen where no signal tells of a resize (the screen piped on, or on a terminal of its own).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <string>

#include "support/job_shell.hpp"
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

// A resize draws the screen anew at once, the line being typed with it: the line goes on.
TEST(Resizes, AResizeKeepsTheLineBeingTyped) {
    TmuxPane pane;
    ASSERT_NO_FATAL_FAILURE(reach(pane, Prompt::Menu));
    pane.type("1");
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return rowIs(s, menuTypedRow(), "1"); }))
        << pane.dump();
    pane.startRecording();
    pane.resize(100, 30);
    pane.resize(80, 25);
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) {
        return count(pane.recorded(), "\x1b[H\x1b[2J") >= 1 && startsWith(s, menuRows()) &&
               rowIs(s, menuTypedRow(), "1");
    })) << pane.dump();
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return rowStarts(s, 4, "Wie hoch willst du rechnen:");
    })) << pane.dump();
    EXPECT_GT(pane.programPid(), 0);
}

// A resize redraws the screen at once at the new width, from the lines written since the last
// clear, and the editor goes on at that width: nothing erased stays visible.
TEST(Resizes, AResizeRedrawsAtOnceAndTheEditorGoesOnAtTheNewWidth) {
    TmuxPane pane;
    ASSERT_TRUE(pane.waitFor(menuShown)) << pane.dump();
    pane.type(std::string(70, '1'));
    ASSERT_TRUE(pane.waitForRow(menuTypedRow(), std::string(70, '1'))) << pane.dump();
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
        return startsWith(s, menu) && blankFrom(s, menuTypedRow() + 1) &&
               pane.cursor().row == menuTypedRow() + 1;
    })) << pane.dump();
    pane.press({"Escape"});
    menu[static_cast<std::size_t>(menuTypedRow() - 1)].clear();
    EXPECT_TRUE(pane.waitFor([&](const Screen& s) {
        return startsWith(s, menu) && blankFrom(s, menuTypedRow()) &&
               pane.cursor().row == menuTypedRow() && pane.cursor().column == 1;
    })) << pane.dump();
    pane.type(endChoice());
    pane.press({"Enter"});
    EXPECT_EQ(pane.waitForExit(), 0) << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

// The console wraps where the terminal does, at the width read again after every resize: two
// Backspaces after 39 "a" and "bc" on a 40-column terminal leave the 39 "a" and the cursor behind
// them, on their row.
TEST(Resizes, AResizeTakesEffectAtTheNextScreen) {
    TmuxPane pane;
    ASSERT_NO_FATAL_FAILURE(reach(pane, Prompt::Menu));
    pane.resize(40, 25);
    pane.type("x");
    pane.press({"Enter"});  // selects nothing: the menu comes again, on the narrower screen
    // The rule takes two rows now, and the header a row more: the choice is typed a row lower,
    // and wraps onto the row below.
    const int typed = menuTypedRow() + 1;
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) {
        return rowStarts(s, typed - 1, "Deine Wahl:") && rowIs(s, typed, "");
    })) << pane.dump();
    pane.type(std::string(39, 'a') + "bc");
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) {
        return rowIs(s, typed, std::string(39, 'a') + "b") && rowIs(s, typed + 1, "c");
    })) << pane.dump();
    pane.press({"BSpace", "BSpace"});
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) {
        return rowIs(s, typed, std::string(39, 'a')) && rowIs(s, typed + 1, "");
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, typed);
    EXPECT_EQ(pane.cursor().column, 40);
}

TEST(Resizes, AResizeWhileStoppedLaysTheRedrawOutAtTheNewWidth) {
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

TEST(Resizes, TheWidthIsReadAgainAfterAStop) {
    JobShell shell;
    const int pid = shell.startTrainer();
    ASSERT_GT(pid, 0);
    TmuxPane& pane = shell.pane();
    kill(pid, SIGTSTP);
    ASSERT_TRUE(shell.shows("Stopped")) << pane.dump();
    pane.resize(40, 25);
    shell.run("fg");
    // The rule fills rows 2 and 3 exactly: the header takes a row more at this width.
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return rowIs(s, menuPromptRow() + 1, "Deine Wahl:");
    })) << pane.dump();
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

TEST(Resizes, OutputPipedOnToANarrowerTerminalTakesItsWidth) {
    // The keys' terminal is 60 columns wide; the screen reaches it through cat.
    TmuxPane pane({.width = 60, .program = shellQuote(trainerPath()) + " | cat"});
    Screen menu = menuRows();
    menu[1] = rule().substr(0, 60);
    menu[2] = rule().substr(60);
    ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return startsWith(s, menu); })) << pane.dump();
    pane.type(std::string(85, '1'));
    pane.press(backspaces(6));
    EXPECT_TRUE(pane.waitFor([](const Screen& s) {
        return rowIs(s, menuTypedRow(), std::string(60, '1')) &&
               rowIs(s, menuTypedRow() + 1, std::string(19, '1'));
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, menuTypedRow() + 1);
    EXPECT_EQ(pane.cursor().column, 20);
    // A resize is noted for the next screen.
    pane.resize(50, 25);
    pane.press({"Enter"});
    EXPECT_TRUE(pane.waitFor([](const Screen& s) { return rowIs(s, 2, rule().substr(0, 50)); }))
        << pane.dump();
    pane.type(endChoice());
    pane.press({"Enter"});
    EXPECT_EQ(pane.waitForExit(), 0) << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

// The screen on a terminal of its own, whose resize sends the trainer no signal: the width is
// read again at every clear.
TEST(Resizes, AResizeOfTheScreensTerminalIsSeenAtTheNextScreen) {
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

TEST(Resizes, AWideTerminalsHeaderStillTakesThreeRows) {
    TmuxPane pane({100, 30, ""});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return startsWith(s, menuRows()) && blankFrom(s, menuPromptRow() + 1);
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, menuPromptRow() + 1);
}

}  // namespace
}  // namespace zk::testing
