// SPDX-License-Identifier: GPL-3.0-or-later
// Whole sessions: keys typed into a real terminal (a tmux pane) and every row read back from its
// screen, lines fed through a pipe, and answers timed as a child would give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/kinds.hpp"
#include "support/piped.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

const Screen& kMenuRows = menuRows();

// A session in a terminal: the pane with the menu on it.
class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pane.waitFor([](const Screen& s) { return startsWith(s, kMenuRows); }))
            << pane.dump();
    }

    void choose(const std::string& line) {
        pane.type(line);
        pane.press({"Enter"});
    }

    // Types a line, waits for its echo on `row`, then presses Enter.
    void answerOn(int row, const std::string& text) {
        pane.type(text);
        ASSERT_TRUE(pane.waitForRow(row, text)) << pane.dump();
        pane.press({"Enter"});
    }

    void expectLimitScreen() {
        ASSERT_TRUE(pane.waitFor([](const Screen& s) {
            return startsWith(s, {"Zifferkauz 1.0", rule(), "", "Wie hoch willst du rechnen:"}) &&
                   blankFrom(s, 5);
        })) << pane.dump();
        EXPECT_EQ(pane.cursor().row, 5);
        EXPECT_EQ(pane.cursor().column, 1);
    }

    // Waits for a problem screen, reads the problem on row 5 and gives its right answer.
    long expectProblemScreen(const std::string& glyphs) {
        // A "-" first in the class, where it stands for itself.
        std::string signs = glyphs;
        std::stable_partition(signs.begin(), signs.end(), [](char g) { return g == '-'; });
        const std::regex line("Was gibt (-?\\d+)([" + signs +
                              "])(-?\\d+)( \\(Ergebniss bitte runden\\))?");
        std::smatch m;
        const bool shown = pane.waitFor([&](const Screen& s) {
            return startsWith(s, {"Zifferkauz 1.0", rule(), "", ""}) && s.size() > 5 &&
                   std::regex_match(s[4], m, line) && blankFrom(s, 6);
        });
        if (!shown) throw std::runtime_error("no problem screen:\n" + pane.dump());
        const std::string problem = pane.row(5);
        std::regex_match(problem, m, line);
        EXPECT_EQ(pane.cursor().row, 6);
        const long a = std::stol(m[1]);
        const long b = std::stol(m[3]);
        const char glyph = m[2].str()[0];
        const KindRow* row = kindShowing(glyph);
        EXPECT_EQ(m[4].matched, row != nullptr && row->suffix[0] != '\0') << problem;
        return static_cast<long>(answerOf(a, glyph, b).value_or(0));
    }

    // A whole drill from the menu: the limit, six answers (the first `right` of them right), the
    // result screen with its grades, and the menu again.
    void runDrill(const std::string& choice, const std::string& limit, int right,
                  const std::string& glyphs, const std::string& german, const std::string& swiss) {
        this->choose(choice);
        ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
        ASSERT_NO_FATAL_FAILURE(answerOn(5, limit));
        for (int n = 0; n < 6; ++n) {
            const long answer = expectProblemScreen(glyphs);
            ASSERT_NO_FATAL_FAILURE(answerOn(6, std::to_string(n < right ? answer : answer + 1)));
        }
        ASSERT_TRUE(pane.waitFor([&](const Screen& s) {
            return startsWith(s, {"Zifferkauz 1.0", rule(), "", "",
                                  "Du hast die Noten: " + german + " in Deutschland oder die Note",
                                  swiss + " in der Schweiz!", "", "((ENTER))"}) &&
                   blankFrom(s, 9);
        })) << pane.dump();
        EXPECT_EQ(pane.cursor().row, 9);
        pane.press({"Enter"});
        ASSERT_TRUE(pane.waitFor([](const Screen& s) {
            return startsWith(s, kMenuRows) && blankFrom(s, menuPromptRow() + 1);
        })) << pane.dump();
    }

    TmuxPane pane;
};

TEST_F(Sessions, MenuStandsOnItsRows) {
    EXPECT_TRUE(blankFrom(pane.screen(), menuPromptRow() + 1)) << pane.dump();
    EXPECT_EQ(pane.cursor().row, menuPromptRow() + 1);
    EXPECT_EQ(pane.cursor().column, 1);
}

TEST_F(Sessions, AdditionDrillsGradeZeroThreeFiveAndSixRightAnswers) {
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Addition), "200", 0, "+", "6", "1"));
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Addition), "200", 3, "+", "3", "4"));
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Addition), "200", 5, "+", "1", "6"));
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Addition), "200", 6, "+", "1", "6"));
}

TEST_F(Sessions, EveryOtherMenuEntryRunsAWholeDrill) {
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Subtraction), "100", 6, "-", "1", "6"));
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Division), "9", 6, ":", "1", "6"));
    ASSERT_NO_FATAL_FAILURE(runDrill(choiceOf(DrillKind::Multiplication), "100", 6, "X", "1", "6"));
    ASSERT_NO_FATAL_FAILURE(runDrill(allChoice(), "100", 6, everyGlyph(), "1", "6"));
    ASSERT_NO_FATAL_FAILURE(runDrill(allChoice(), "1000", 2, everyGlyph(), "4", "3"));
}

TEST_F(Sessions, DivisionAsksForARoundedAnswer) {
    choose("3");
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    ASSERT_NO_FATAL_FAILURE(answerOn(5, "2"));  // every problem is 2:3
    ASSERT_TRUE(pane.waitForRow(5, "Was gibt 2:3 (Ergebniss bitte runden)")) << pane.dump();
}

TEST_F(Sessions, MultiplicationBelowMinusFiveGivesZeroTimesZeroAtOnce) {
    choose("4");
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    ASSERT_NO_FATAL_FAILURE(answerOn(5, "-7"));
    for (int n = 0; n < 6; ++n) {
        ASSERT_TRUE(pane.waitFor(
            [](const Screen& s) { return rowIs(s, 5, "Was gibt 0X0") && blankFrom(s, 6); },
            std::chrono::seconds(2)))
            << pane.dump();
        ASSERT_NO_FATAL_FAILURE(answerOn(6, "0"));
    }
    ASSERT_TRUE(pane.waitForRow(5, "Du hast die Noten: 1 in Deutschland oder die Note"))
        << pane.dump();
}

TEST_F(Sessions, CtrlCEndsAMultiplicationWaitAtOnce) {
    choose("4");
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    ASSERT_NO_FATAL_FAILURE(
        answerOn(5, "327675"));  // about one pair in 5,500 passes: the first problem takes a while
    // Nothing is shown during the wait: the limit screen stays, the cursor below the limit. Now
    // and then (one second in fifty) the first pair passes at once and the problem stands there.
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return (rowIs(s, 5, "327675") || rowStarts(s, 5, "Was gibt ")) && blankFrom(s, 6);
    })) << pane.dump();
    ASSERT_TRUE(pane.waitFor([&](const Screen&) { return pane.cursor().row == 6; })) << pane.dump();
    const auto start = std::chrono::steady_clock::now();
    pane.press({"C-c"});
    ASSERT_EQ(pane.waitForExit(std::chrono::seconds(2)), 255) << pane.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

TEST_F(Sessions, ChoiceSixLeavesTheClosingScreenAndTheTerminalAsFound) {
    choose(endChoice());
    ASSERT_EQ(pane.waitForExit(), 0) << pane.dump();
    const Screen s = pane.screen();
    EXPECT_TRUE(
        startsWith(s, {"Zifferkauz 1.0", rule(), "", "", "",
                       "Der Autor übernimmt keine haftung für entstandene Schäden die durch dieses",
                       "Programm entstanden sind oder sein könnten."}) &&
        blankFrom(s, 8))
        << pane.dump();
    EXPECT_EQ(pane.cursor().row, 8);
    EXPECT_EQ(pane.cursor().column, 1);
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

TEST_F(Sessions, ANonNumberAtTheLimitIsError106) {
    choose("1");
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    ASSERT_NO_FATAL_FAILURE(answerOn(5, "zwanzig"));
    ASSERT_EQ(pane.waitForExit(), 106) << pane.dump();
    EXPECT_EQ(pane.row(6), "Laufzeitfehler 106 bei 0002:0000") << pane.dump();
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

TEST_F(Sessions, CtrlCIsCtrlBreakWithCode255) {
    choose("1");
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    pane.type("12");
    ASSERT_TRUE(pane.waitForRow(5, "12"));
    pane.press({"C-c"});
    ASSERT_EQ(pane.waitForExit(), 255) << pane.dump();
    EXPECT_EQ(pane.row(5), "12^C") << pane.dump();
    EXPECT_EQ(pane.row(4), "Wie hoch willst du rechnen:");  // no closing screen
    EXPECT_EQ(pane.modesAfter(), pane.modesBefore());
}

TEST_F(Sessions, EditingKeysWorkOnTheTerminal) {
    // Typed and erased across the row break of a line longer than 80 columns.
    pane.type(std::string(79, 'x') + "yz");
    ASSERT_TRUE(pane.waitForRow(menuTypedRow() + 1, "z")) << pane.dump();
    pane.press({"BSpace", "BSpace"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return rowIs(s, menuTypedRow(), std::string(79, 'x')) && blankFrom(s, menuTypedRow() + 1);
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, menuTypedRow());
    EXPECT_EQ(pane.cursor().column, 80);
    pane.press({"Escape"});  // a lone Esc erases the line
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return blankFrom(s, menuTypedRow()); }))
        << pane.dump();
    EXPECT_EQ(pane.cursor().row, menuTypedRow());
    EXPECT_EQ(pane.cursor().column, 1);

    // Cursor and function keys do nothing; Ctrl-S, Ctrl-A and Ctrl-Z reach the editor.
    pane.type("1");
    pane.press({"Up", "Left", "F1", "F12", "Home", "DC", "C-z"});
    pane.type("2");
    pane.press({"C-s"});
    ASSERT_TRUE(pane.waitForRow(menuTypedRow(), "1")) << pane.dump();
    pane.press({"C-a"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) { return blankFrom(s, menuTypedRow()); }))
        << pane.dump();

    // A typed umlaut is echoed; "1" then selects the drill only after the umlaut is erased.
    pane.type("1ä");
    ASSERT_TRUE(pane.waitForRow(menuTypedRow(), "1ä")) << pane.dump();
    pane.press({"BSpace", "Enter"});
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());

    // Ctrl-F brings back the previous line ("1"); Ctrl-D one character of it.
    pane.press({"C-f"});
    ASSERT_TRUE(pane.waitForRow(5, "1")) << pane.dump();
    pane.press({"C-d"});  // nothing further
    pane.type("0");
    ASSERT_TRUE(pane.waitForRow(5, "10")) << pane.dump();
    pane.press({"Enter"});
    expectProblemScreen("+");
}

TEST_F(Sessions, ErasingAcrossTheRowBreakWorksOnTheBottomRowAfterScrolling) {
    choose("1");
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    // Empty lines are no number: the read waits on, each Enter one row further, down to row 25.
    for (int i = 0; i < 25; ++i) pane.press({"Enter"});
    ASSERT_TRUE(pane.waitFor([&](const Screen&) { return pane.cursor().row == 25; }))
        << pane.dump();
    pane.type(std::string(80, '7') + "89");  // the row break scrolls the screen once more
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return s.size() == 25 && s[23] == std::string(80, '7') && s[24] == "89";
    })) << pane.dump();
    pane.press({"BSpace", "BSpace", "BSpace"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return s[23] == std::string(79, '7') && s[24].empty();
    })) << pane.dump();
    EXPECT_EQ(pane.cursor().row, 24);
    EXPECT_EQ(pane.cursor().column, 80);
    pane.type("0");
    pane.press({"Enter"});
    // The 14 digits that count are far beyond 2147483647.
    ASSERT_EQ(pane.waitForExit(), 106) << pane.dump();
    EXPECT_EQ(pane.row(24), "Laufzeitfehler 106 bei 0002:0000") << pane.dump();  // then scrolled
}

TEST(PipedSessions, AWholeSessionEndsWithTheClosingScreen) {
    const PipeRun run =
        runPiped("\n" + choiceOfNothing() + "\n1\n20\n1\n2\n3\n4\n5\n6\n\n" + endChoice() + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(count(run.output, "Deine Wahl:\n"), 4u);
    EXPECT_EQ(count(run.output, "Was gibt "), 6u);
    EXPECT_EQ(count(run.output, "in der Schweiz!"), 1u);
    const std::string end = "Programm entstanden sind oder sein k\xc3\xb6nnten.\n";
    ASSERT_GE(run.output.size(), end.size());
    EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end);
    EXPECT_EQ(run.output.find("\x1b[H\x1b[2J"), 0u);
}

TEST(PipedSessions, CrLfLinesAndALastLineWithoutALineEnd) {
    const PipeRun run = runPiped("1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n" + endChoice());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(
        run.output.find("Du hast die Noten: 1 in Deutschland oder die Note\n6 in der Schweiz!"),
        std::string::npos);
}

// A last line without a line end counts as a line, whatever control bytes it holds.
TEST(PipedSessions, ALastLineOfControlBytesCountsLikeAnyLastLine) {
    const std::string session = "1\n0\n0\n0\n0\n0\n0\n0\n";
    const PipeRun withCtrlA = runPiped(session + "\x01");
    const PipeRun withNul = runPiped(session + std::string(1, '\0'));
    const PipeRun withEmpty = runPiped(session + "\x1b[A");
    EXPECT_EQ(withCtrlA.exitCode, 100);
    EXPECT_EQ(withNul.exitCode, 100);
    EXPECT_EQ(withNul.output, withCtrlA.output);
    EXPECT_EQ(withEmpty.output, withCtrlA.output);
    // The empty last line ends the closing prompt; the menu comes back and the input has ended.
    EXPECT_EQ(count(withNul.output, "Deine Wahl:"), 2u) << withNul.output;
    EXPECT_NE(withNul.output.find("Laufzeitfehler 100 bei 0001:0000"), std::string::npos);
}

TEST(PipedSessions, ANonNumberIsError106) {
    const PipeRun run = runPiped("1\n20\n1\nx\n");
    EXPECT_EQ(run.exitCode, 106);
    EXPECT_EQ(run.output.substr(run.output.size() - 33), "Laufzeitfehler 106 bei 0003:0002\n");
}

TEST(Draws, ProblemsAHundredthApartDiffer) {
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

}  // namespace
}  // namespace zk::testing
