// SPDX-License-Identifier: GPL-3.0-or-later
// The output the terminal takes: one write a screen, every sequence one piece, a write cut short
// going on where it stopped, a stuck write giving way, keys typed while an echo is held.
#include <gtest/gtest.h>

#include <utility>

#include "console/console.hpp"
#include "console/sequences.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::cutOnce;
using testing::endCodeOf;
using testing::outputPieces;
using testing::scriptedConsole;
using testing::scriptedKeys;

// Every sequence the console writes is one piece to the writer: a write cut inside it is finished
// before anything else goes out. A sequence of a new kind fails here until the writer knows it.
TEST(Writer, EverySequenceTheConsoleWritesIsOnePiece) {
    for (const std::string& sequence :
         {std::string(kHome), std::string(kEraseScreen), std::string(kEraseToEnd),
          std::string(kRowUp), toColumn(7), toColumn(80)}) {
        const std::string around = "a" + sequence + "b";
        for (std::size_t at = 2; at <= sequence.size(); ++at)
            EXPECT_EQ(endOfCutPiece(around, at), 1 + sequence.size())
                << sequence.substr(1) << " at " << at;
        EXPECT_EQ(endOfCutPiece(around, 1), 1u);
    }
}

TEST(Writer, EachScreenIsOneWriteBeforeTheProgramWaits) {
    auto script = scriptedKeys({"1", "\r"});
    int writes = 0;
    Console c = scriptedConsole(script, InputMode::Editing);
    auto write = c.io.write;
    c.io.write = [&](std::string_view bytes, bool mayWait) {
        ++writes;
        return write(bytes, mayWait);
    };
    clearScreen(c);
    for (int i = 0; i < 12; ++i) {
        writeText(c, "Zeile");
        endLine(c);
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readLine(c, {}), "1");
    EXPECT_EQ(writes, 2);  // the screen before the first wait, the echo before the second
    EXPECT_EQ(testing::count(script->output, "Zeile\r\n"), 12u);
}

TEST(Writer, AStuckWriteGivesWayToAnInterrupt) {
    auto script = scriptedKeys({"1\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    int writes = 0;
    c.io.write = [&](std::string_view bytes, bool mayWait) -> std::size_t {
        ++writes;
        if (!mayWait) {
            script->output += "[no wait]";
            return 0;
        }
        script->interruptAfterReads = 0;  // the terminal takes nothing, then a SIGINT comes
        return bytes.size() / 2;
    };
    writeText(c, "Wie hoch willst du rechnen:");
    EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(script->output, "[no wait]");
}

TEST(Writer, AWriteCutShortGoesOnWhereItStopped) {
    std::string whole;
    for (const std::string& piece : outputPieces()) whole += piece;
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{12}}) {
        Console c = scriptedConsole(scriptedKeys({}), InputMode::Editing);
        auto script = cutOnce(c, cut);
        EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 100);  // then the input ends
        EXPECT_EQ(script->output, whole + "Laufzeitfehler 100 bei 0001:0000\r\n") << cut;
    }
    // Stopped while the write was cut short inside a piece: the piece is finished before the
    // stop, and the redraw starts afresh.
    Console c = scriptedConsole(scriptedKeys({}), InputMode::Editing);
    auto script = cutOnce(c, 4);  // inside the first ESC [ K
    script->resumeAfterReads = 0;
    clearScreen(c);
    writeText(c, "Wie hoch");
    endLine(c);
    c.writer.pending = whole;
    EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 100);
    EXPECT_EQ(script->output.substr(0, 6), whole.substr(0, 6));
    EXPECT_EQ(script->output.substr(6, 17), "\x1b[H\x1b[2JWie hoch\r\n") << script->output;
}

// Keys typed while the terminal held an echo make the line once the echo has gone out: the read
// does not wait for another key first.
TEST(Writer, KeysTypedWhileAnEchoIsHeldCountWithoutAnotherKey) {
    auto script = scriptedKeys({"1", "2\r"});  // then nothing more comes
    Console c = scriptedConsole(script, InputMode::Editing);
    auto write = c.io.write;
    int writes = 0;
    c.io.write = [&, write](std::string_view bytes, bool mayWait) -> std::size_t {
        if (++writes == 2) return 0;  // the echo of "1": the terminal took nothing while keys came
        return write(bytes, mayWait);
    };
    writeText(c, "Wie hoch willst du rechnen:");
    endLine(c);
    std::string line;
    EXPECT_EQ(endCodeOf([&] { line = readLine(c, {}); }), -1) << script->output;
    EXPECT_EQ(line, "12");
}

}  // namespace
}  // namespace zk
