// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include "support/kinds.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::allChoice;
using testing::choiceOfNothing;
using testing::count;
using testing::endChoice;

// Cursor home, then erase the whole screen. Both the menu and the closing screen begin with this
// pair.
constexpr std::string_view kClear = "\x1b[H\x1b[2J";
// 40 pairs make 80 characters, exactly a full row. The console therefore moves to the next row by
// itself after the last "_", and the line end that follows leaves a blank row: hence the two
// "\r\n" after the rule in kHeader.
std::string rule() {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "-_";
    return text;
}

const std::string kHeader = std::string(kClear) + "Zifferkauz 1.0\r\n" + rule() + "\r\n\r\n";
// The menu as it stands, pinned: a new kind's row changes it here, and only here.
const std::string kMenu = kHeader +
                          "\r\nWas m\xc3\xb6"
                          "chtest Du trainieren?\r\n\r\n1. +\r\n2. -\r\n3. :"
                          "\r\n4. X\r\n5. alles\r\n6. Ende\r\n\r\nDeine Wahl:\r\n";

struct ProgramRun {
    std::string output;
    int exitCode = -1;
    GradeTally tally;
};

// Plays the whole program on scripted lines. The end of the program unwinds only to runUntilEnd,
// which gives its exit code; a trainer that simply returned would give -1, which no test expects.
// The output is taken from the script after the run, so text still pending in the console's writer
// does not count as shown.
ProgramRun runProgram(const std::vector<std::string>& lines) {
    auto script = testing::linesScript(lines);
    Console console = testing::scriptedConsole(script, InputMode::Lines);
    auto pinned = std::make_shared<testing::PinnedClock>();
    RandomSource random = makeRandomSource(testing::pinnedClock(pinned));
    ProgramRun run;
    MenuChoice choice;
    DrillContext context{console, run.tally, random, [] { return 7u; }};
    run.exitCode = testing::runUntilEnd([&] { runTrainer(context, choice); }).value_or(-1);
    run.output = script->output;
    return run;
}

TEST(Menu, ShowsTheMenuFirstAndEndsWithTheClosingScreen) {
    const ProgramRun run = runProgram({endChoice()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.substr(0, kMenu.size()), kMenu);  // nothing before the header's clear
    const std::string farewell = run.output.substr(kMenu.size());
    // 16 is the title's 14 characters and its "\r\n".
    EXPECT_EQ(farewell.substr(0, kClear.size() + 16), std::string(kClear) + "Zifferkauz 1.0\r\n");
    // The first "\r\n" is the full rule's own row break; the other three leave rows 3 to 5 blank,
    // so the text starts on row 6. The literals are split where a letter such as "b" or "d" would
    // otherwise be read as part of the hex escape.
    EXPECT_NE(farewell.find("_\r\n\r\n\r\n\r\n"
                            "Der Autor \xc3\xbc"
                            "bernimmt keine haftung f\xc3\xbcr entstandene "
                            "Sch\xc3\xa4"
                            "den die durch dieses\r\n"
                            "Programm entstanden sind oder sein k\xc3\xb6nnten.\r\n"),
              std::string::npos);
    EXPECT_EQ(farewell.substr(farewell.size() - 3), ".\r\n");  // nothing clears it afterwards
}

// Only a line that matches a choice exactly selects it: blanks, signs, leading zeros and repeats
// all count as something else.
TEST(Menu, LinesThatSelectNothingBringTheMenuBack) {
    const std::vector<std::string> nothing = {"",
                                              " 1",
                                              "1 ",
                                              endChoice() + " ",
                                              "01",
                                              "+1",
                                              "1.",
                                              "0",
                                              choiceOfNothing(),
                                              "X",
                                              "x",
                                              std::string(300, '1'),
                                              "12",
                                              endChoice() + endChoice(),
                                              allChoice() + " "};
    std::vector<std::string> lines = nothing;
    lines.push_back(endChoice());
    const ProgramRun run = runProgram(lines);
    EXPECT_EQ(run.exitCode, 0);
    // One menu for each of the 15 lines and one for the end's choice. A line that ended the
    // program early would lower the count.
    EXPECT_EQ(count(run.output, "Deine Wahl:\r\n"), nothing.size() + 1);
    EXPECT_EQ(count(run.output, "Wie hoch"), 0u);
}

// Each drill takes eight lines after its choice: the limit, six answers and the closing line. With
// limit 0 each problem is 0+0, so "0" is right and "1" is wrong.
TEST(Menu, OneStartsTheAdditionDrillAndTheMenuFollowsItWithGradesReset) {
    // The closing line "2" is discarded, so no subtraction follows; the end's choice there does
    // not end either.
    const ProgramRun run = runProgram({"1", "0", "0", "0", "0", "0", "0", "0", "2", "1", "0", "1",
                                       "1", "1", "1", "1", "1", endChoice(), endChoice()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(count(run.output, "Wie hoch willst du rechnen:"), 2u);
    EXPECT_EQ(count(run.output, "Was gibt 0+0"), 12u);
    // All right, then all wrong: the second drill starts again from 6 and 1.
    EXPECT_NE(run.output.find("Noten: 1 in Deutschland oder die Note\r\n6 in der Schweiz!"),
              std::string::npos);
    EXPECT_NE(run.output.find("Noten: 6 in Deutschland oder die Note\r\n1 in der Schweiz!"),
              std::string::npos);
    // At the start and after each of the two drills.
    EXPECT_EQ(count(run.output, "Deine Wahl:\r\n"), 3u);
}

TEST(Menu, TheEndOfInputAtTheMenuIsError100) {
    // The one line selects nothing, so the menu shows again and its read finds the script used up.
    const ProgramRun run = runProgram({choiceOfNothing()});
    EXPECT_EQ(run.exitCode, 100);
    // 34 is the message's 32 characters and its "\r\n": nothing is written after it.
    EXPECT_EQ(run.output.substr(run.output.size() - 34), "Laufzeitfehler 100 bei 0001:0000\r\n");
}

}  // namespace
}  // namespace zk
