// SPDX-License-Identifier: GPL-3.0-or-later
// What stands on the screen: the console wraps itself at its width, writes code page 437 as UTF-8,
// echoes and erases across the row break, and draws the screen anew as it stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "console/console.hpp"
#include "console/sequences.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::scriptedConsole;
using testing::scriptedKeys;

TEST(Screen, WrapsItselfAtColumn80) {
    auto script = scriptedKeys({});
    Console c = scriptedConsole(script, InputMode::Editing);
    writeText(c, std::string(80, '-'));
    EXPECT_EQ(c.screen.column, 1);  // already on the next row
    endLine(c);
    EXPECT_EQ(c.writer.pending, std::string(80, '-') + "\r\n\r\n");

    c.writer.pending.clear();
    writeText(c, std::string(85, 'x'));
    writeNumber(c, -42);
    endLine(c);
    EXPECT_EQ(c.writer.pending, std::string(80, 'x') + "\r\n" + "xxxxx-42\r\n");
}

TEST(Screen, WritesCodePage437AsUtf8) {
    auto script = scriptedKeys({});
    Console c = scriptedConsole(script, InputMode::Lines);
    writeText(c,
              "m\x94"
              "chtest");
    writeChar(c, '\x81');
    endLine(c);
    EXPECT_EQ(c.writer.pending,
              "m\xc3\xb6"
              "chtest\xc3\xbc\r\n");
    EXPECT_EQ(c.screen.column, 1);
}

TEST(Screen, NarrowTerminalWrapsAtItsWidth) {
    auto script = scriptedKeys({});
    Console c = scriptedConsole(script, InputMode::Editing);
    c.io.width = [] { return 40; };
    clearScreen(c);
    writeText(c, std::string(41, 'a'));
    EXPECT_EQ(c.screen.column, 2);
    c.io.width = [] { return 132; };  // a wider one still wraps at 80
    clearScreen(c);
    writeText(c, std::string(80, 'a'));
    EXPECT_EQ(c.screen.column, 1);
    // The limit prompt's 27 characters fill a row of 27 and leave a row after them, not one of 28.
    for (const auto& [width, shown] : {std::pair{28, "\r\n"}, std::pair{27, "\r\n\r\n"}}) {
        c.io.width = [width = width] { return width; };
        clearScreen(c);
        c.writer.pending.clear();
        writeText(c, "Wie hoch willst du rechnen:");
        endLine(c);
        EXPECT_EQ(c.writer.pending, std::string("Wie hoch willst du rechnen:") + shown) << width;
    }
}

TEST(Screen, EchoesEachKeyAndErasesAcrossTheRowBreak) {
    auto script = scriptedKeys({std::string(81, '9'), "\x7f", "\x7f", "\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    const std::string line = readLine(c, {});
    EXPECT_EQ(line, std::string(79, '9'));
    // 80 nines fill the row, the console moves on, the 81st stands on the next row.
    const std::string typed = std::string(80, '9') + "\r\n9";
    // The line end shows before the program next waits.
    EXPECT_EQ(script->output + c.writer.pending,
              typed + "\b\x1b[K" + "\x1b[A\x1b[80G\x1b[K" + "\r\n");
}

// Erased back across the row break, the console's cursor stands where the terminal's does, in
// the last column of the row above: a Backspace then erases on that row, and a character fills
// the row and moves on to the next, at the width the line was typed at.
TEST(Screen, AnEraseAcrossTheRowBreakLeavesTheCursorInTheLastColumn) {
    struct Case {
        int width;
        std::string after;  // keys after the erase across the break
        std::string shown;  // what they show
    };
    for (const Case& k : {Case{80, "\x7f", "\b\x1b[K"}, Case{80, "7", "7\r\n"},
                          Case{40, "\x7f\x7f", "\b\x1b[K\b\x1b[K"}, Case{40, "78", "7\r\n8"}}) {
        SCOPED_TRACE(std::to_string(k.width) + " columns, then " + std::to_string(k.after.size()) +
                     " keys");
        const auto row = static_cast<std::size_t>(k.width);
        auto script = scriptedKeys({std::string(row + 1, '9') + "\x7f\x7f", k.after, "\r"});
        Console c = scriptedConsole(script, InputMode::Editing);
        c.io.width = [width = k.width] { return width; };
        clearScreen(c);
        readLine(c, {});
        const std::string crossed =
            std::string(row, '9') + "\r\n9" + "\b\x1b[K" + kRowUp + toColumn(k.width) + kEraseToEnd;
        EXPECT_EQ(script->output + c.writer.pending,
                  std::string(kHome) + kEraseScreen + crossed + k.shown + "\r\n");
    }
}

// A redraw brings back the last 100 lines written since the clear, as many as a tall terminal
// shows, and the line the cursor stands in; older ones are gone.
TEST(Screen, ARedrawBringsBackTheLast100Lines) {
    for (int written : {99, 100, 101, 250}) {
        SCOPED_TRACE(std::to_string(written) + " lines");
        Console c = scriptedConsole(scriptedKeys({}), InputMode::Editing);
        clearScreen(c);
        for (int i = 1; i <= written; ++i) {
            writeText(c, "Zeile " + std::to_string(i));
            endLine(c);
        }
        writeText(c, "Deine Wahl:");
        std::string expected = std::string(kHome) + kEraseScreen;
        for (int i = std::max(1, written - 99); i <= written; ++i)
            expected += "Zeile " + std::to_string(i) + "\r\n";
        expected += "Deine Wahl:";
        std::string redraw;
        layRedraw(c.screen, 80, redraw);
        EXPECT_EQ(redraw, expected);
    }
}

TEST(Screen, AResumeRedrawsTheScreenAsItStood) {
    auto script = scriptedKeys({std::string(82, '5') + "\x7f", "", "6\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    script->resumeAfterReads = 2;  // continued once, in the wait after the first keys
    clearScreen(c);
    writeText(c, "Wie hoch");
    endLine(c);
    EXPECT_EQ(readLine(c, {}), std::string(81, '5') + "6");
    // Typed 82, erased 1, then continued: the prompt, a full row, and the row being typed.
    const std::string redraw = "\x1b[H\x1b[2JWie hoch\r\n" + std::string(80, '5') + "\r\n5";
    EXPECT_NE((script->output + c.writer.pending).find(redraw + "6"), std::string::npos)
        << script->output;
}

}  // namespace
}  // namespace zk
