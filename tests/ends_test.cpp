// SPDX-License-Identifier: GPL-3.0-or-later
// The ends from the console: error 106 and 100 with their places, Ctrl-C and an interrupt from
// outside, "^C" the terminal has shown itself, a break during a cut write.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <utility>

#include "console/console.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::cutOnce;
using testing::endCodeOf;
using testing::endRun;
using testing::linesScript;
using testing::outputPieces;
using testing::Script;
using testing::scriptedConsole;
using testing::scriptedKeys;

TEST(Ends, ALineWithoutANumberIsError106) {
    for (const char* line : {"abc", "2147483648", "-", "12x", "$"}) {
        auto script = linesScript({line});
        Console c = scriptedConsole(script, InputMode::Lines);
        writeText(c, "Was gibt 1+2");
        EXPECT_EQ(endCodeOf([&] { readNumber(c, {ReadSite::Answer, 3}); }), 106) << line;
        EXPECT_EQ(script->output, "Was gibt 1+2Laufzeitfehler 106 bei 0003:0003\r\n") << line;
    }
}

TEST(Ends, TheEndOfInputIsError100) {
    auto script = linesScript({});
    script->chunks = {"7\n", "8"};  // the last line has no line end and still counts
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(readNumber(c, {}), 7);
    EXPECT_EQ(readNumber(c, {}), 8);
    EXPECT_EQ(endCodeOf([&] { readLine(c, {ReadSite::MenuChoice, 0}); }), 100);
    EXPECT_EQ(script->output, "Laufzeitfehler 100 bei 0001:0000\r\n");

    // Empty lines and then the end, where a number is read.
    auto blanks = linesScript({"", ""});
    Console c2 = scriptedConsole(blanks, InputMode::Lines);
    EXPECT_EQ(endCodeOf([&] { readNumber(c2, {ReadSite::DrillLimit, 0}); }), 100);
    EXPECT_EQ(blanks->output, "Laufzeitfehler 100 bei 0002:0000\r\n");
}

TEST(Ends, CtrlCIsCtrlBreak) {
    // The keys in reads of their own, and in one read with the Ctrl-C: their echo comes first.
    for (const auto& chunks :
         {std::vector<std::string>{"12", "\x03", "3\r"}, std::vector<std::string>{"12\x03"
                                                                                  "3\r"}}) {
        auto script = std::make_shared<Script>();
        script->chunks.assign(chunks.begin(), chunks.end());
        Console c = scriptedConsole(script, InputMode::Editing);
        EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 255);
        EXPECT_EQ(script->output, "12^C\r\n") << chunks.size() << " reads";
    }
}

// "^C" is text on the screen like any other: where it fills the row, the console's own wrap moves
// the cursor on before the line end, as after any text in the last column.
TEST(Ends, CtrlCInTheLastColumnsWrapsAsText) {
    auto script = scriptedKeys({std::string(78, '1') + "\x03"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(script->output, std::string(78, '1') + "^C\r\n\r\n");
}

TEST(Ends, AnInterruptFromOutsideActsAtTheNextRead) {
    auto script = scriptedKeys({"12", "3\r"});
    script->interruptAfterReads = 1;
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(script->output, "^C\r\n");
}

TEST(Ends, CtrlCThatTheTerminalShowedItselfGetsOnlyTheLineEnd) {
    auto script = scriptedKeys({"1"});
    Console c = scriptedConsole(script, InputMode::Lines);
    c.io.arrivals = [] { return Arrivals{.interrupt = true, .interruptEchoed = true}; };
    EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(script->output, "\r\n");
}

TEST(Ends, ABreakDuringACutWriteWritesTheRestOnceAndThenCtrlC) {
    std::string whole;
    for (const std::string& piece : outputPieces()) whole += piece;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Console c = scriptedConsole(scriptedKeys({}), InputMode::Editing);
        auto script = cutOnce(c, cut);
        script->interruptAfterReads = 0;  // the cut was a SIGINT
        EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 255);
        // Every byte once, what the cut had sent and what it had not, then "^C".
        EXPECT_EQ(script->output, whole + "^C\r\n");
    }
}

// Where the piece of outputPieces() that holds the byte at `at` ends, read from the pieces
// themselves; `at` itself where a piece begins there.
std::size_t endOfPieceAt(std::size_t at) {
    std::size_t end = 0;
    for (const std::string& piece : outputPieces()) {
        if (at <= end) return at;
        end += piece.size();
        if (at < end) return end;
    }
    return end;
}

// Every end by a signal and every stop, in front or as a job continued in the background,
// finishes the piece a cut write left before it ends or stops (the CR LF the console writes
// itself where the terminal does not, an escape sequence, a UTF-8 character), and has written
// nothing twice.
TEST(Ends, EveryEndBySignalAndEveryStopFinishesThePieceACutLeft) {
    std::string whole;
    for (const std::string& piece : outputPieces()) whole += piece;
    enum class How { Term, HangUp, Quit, Stop, ContinuedBehind };
    for (How how : {How::Term, How::HangUp, How::Quit, How::Stop, How::ContinuedBehind}) {
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            SCOPED_TRACE("case " + std::to_string(static_cast<int>(how)) + ", cut after " +
                         std::to_string(cut) + " bytes");
            Console c = scriptedConsole(scriptedKeys({}), InputMode::Editing);
            auto script = cutOnce(c, cut);
            auto shown =
                std::make_shared<std::optional<std::string>>();  // when it ended or stopped
            auto note = [script, shown] {
                if (!*shown) *shown = script->output;
            };
            c.io.endBySignal = [note](int sig) {
                note();
                endRun(128 + sig);
            };
            c.io.letStopThrough = note;
            if (how == How::Term || how == How::HangUp || how == How::Quit) {
                script->ending = how == How::Term ? SIGTERM : how == How::HangUp ? SIGHUP : SIGQUIT;
                script->endingAfterReads = 0;
            } else if (how == How::Stop) {
                script->resumeAfterReads = 0;
            } else {
                // Continued while the shell holds the terminal's front: it stops until in front.
                auto front = std::make_shared<bool>(false);
                c.io.arrivals = [front] { return Arrivals{.continued = !*front}; };
                c.io.inFront = [front] { return *front; };
                c.io.stopInBackground = [note, front] {
                    note();
                    *front = true;
                    return true;
                };
            }
            endCodeOf([&] { readLine(c, {}); });
            ASSERT_TRUE(shown->has_value());
            EXPECT_EQ(**shown, whole.substr(0, endOfPieceAt(cut)));
        }
    }
}

}  // namespace
}  // namespace zk
