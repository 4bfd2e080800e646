// SPDX-License-Identifier: GPL-3.0-or-later
// Line ends reach the screen as CR LF however the output goes: through a pipe, to a terminal that
// does not turn a line feed into CR LF, or with its output processing off.
#include <gtest/gtest.h>

#include <string>

#include "support/screens.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// Line ends reach the screen as CR LF however the output goes: through a pipe (a session recorded
// with tee), or to a terminal that does not turn a line feed into CR LF itself.
TEST(LineEnds, KeepTheScreenOnItsRows) {
    const std::string trainer = "'" + trainerPath() + "'";
    for (const std::string& program : {trainer + " | cat", "stty -onlcr; " + trainer}) {
        SCOPED_TRACE(program);
        TmuxPane pane({.program = program});
        ASSERT_TRUE(pane.waitFor([](const Screen& s) {
            return startsWith(s, menuRows()) && blankFrom(s, menuPromptRow() + 1);
        })) << pane.dump();
        pane.type("1");
        pane.press({"Enter"});
        ASSERT_TRUE(pane.waitFor([](const Screen& s) {
            return rowIs(s, 4, "Wie hoch willst du rechnen:") && blankFrom(s, 5);
        })) << pane.dump();
        pane.type("0");
        pane.press({"Enter"});
        ASSERT_TRUE(pane.waitForRow(5, "Was gibt 0+0")) << pane.dump();
        EXPECT_EQ(pane.cursor().row, 6);
        EXPECT_EQ(pane.cursor().column, 1);
    }
}

// Started with the terminal's output processing off (stty -opost), the trainer ends its lines
// with CR LF itself: every screen stands on its rows.
TEST(LineEnds, WithoutOutputProcessingTheScreenStandsOnItsRows) {
    TmuxPane pane({.program = "stty -opost; " + shellQuote(trainerPath())});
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

}  // namespace
}  // namespace zk::testing
