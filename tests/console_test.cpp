// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "console/sequences.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::linesScript;
using testing::Script;
using testing::scriptedConsole;

std::shared_ptr<Script> keys(std::initializer_list<std::string> chunks) {
    auto script = std::make_shared<Script>();
    script->chunks.assign(chunks.begin(), chunks.end());
    return script;
}

int exitCode(const std::function<void()>& run) {
    return testing::runUntilEnd(run).value_or(-1);
}

TEST(ConsoleOutput, WrapsItselfAtColumn80) {
    auto script = keys({});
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

TEST(ConsoleOutput, WritesCodePage437AsUtf8) {
    auto script = keys({});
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

TEST(ConsoleOutput, NarrowTerminalWrapsAtItsWidth) {
    auto script = keys({});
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

TEST(ConsoleInput, EchoesEachKeyAndErasesAcrossTheRowBreak) {
    auto script = keys({std::string(81, '9'), "\x7f", "\x7f", "\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    const std::string line = readLine(c, {});
    EXPECT_EQ(line, std::string(79, '9'));
    // 80 nines fill the row, the console moves on, the 81st stands on the next row.
    const std::string typed = std::string(80, '9') + "\r\n9";
    // The line end shows before the program next waits.
    EXPECT_EQ(script->output + c.writer.pending,
              typed + "\b\x1b[K" + "\x1b[A\x1b[80G\x1b[K" + "\r\n");
}

TEST(ConsoleInput, EscapeWaitDecidesALoneEsc) {
    // Esc, then the keyboard goes quiet (the wait runs out): the line is erased.
    auto script = keys({"12\x1b", "", "3\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(readLine(c, {}), "3");
    // The same Esc arriving with the rest of a cursor key is swallowed with it.
    auto seq = keys({"12\x1b", "[D", "3\r"});
    Console c2 = scriptedConsole(seq, InputMode::Editing);
    EXPECT_EQ(readLine(c2, {}), "123");
}

TEST(ConsoleInput, LinesFromAPipeAreTakenAsTheyStand) {
    auto script =
        linesScript({"1\x7f"
                     "2\x1b[A3",
                     std::string(300, '4'), "5"});
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(readLine(c, {}), "123");  // control bytes dropped, no editing
    EXPECT_EQ(readLine(c, {}), std::string(126, '4'));
    EXPECT_EQ(readLine(c, {}), "5");  // the next read starts on a fresh line
    EXPECT_EQ(script->output, "");    // nothing echoed
}

TEST(ConsoleInput, ReadNumberWaitsPastEmptyLines) {
    auto script = linesScript({"", "   ", "  20 bitte", "$1f"});
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(readNumber(c, {}), 20);
    EXPECT_EQ(readNumber(c, {}), 31);
}

TEST(ConsoleStops, ALineWithoutANumberIsError106) {
    for (const char* line : {"abc", "2147483648", "-", "12x", "$"}) {
        auto script = linesScript({line});
        Console c = scriptedConsole(script, InputMode::Lines);
        writeText(c, "Was gibt 1+2");
        EXPECT_EQ(exitCode([&] { readNumber(c, {ReadSite::Answer, 3}); }), 106) << line;
        EXPECT_EQ(script->output, "Was gibt 1+2Laufzeitfehler 106 bei 0003:0003\r\n") << line;
    }
}

TEST(ConsoleStops, TheEndOfInputIsError100) {
    auto script = linesScript({});
    script->chunks = {"7\n", "8"};  // the last line has no line end and still counts
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(readNumber(c, {}), 7);
    EXPECT_EQ(readNumber(c, {}), 8);
    EXPECT_EQ(exitCode([&] { readLine(c, {ReadSite::MenuChoice, 0}); }), 100);
    EXPECT_EQ(script->output, "Laufzeitfehler 100 bei 0001:0000\r\n");

    // Empty lines and then the end, where a number is read.
    auto blanks = linesScript({"", ""});
    Console c2 = scriptedConsole(blanks, InputMode::Lines);
    EXPECT_EQ(exitCode([&] { readNumber(c2, {ReadSite::DrillLimit, 0}); }), 100);
    EXPECT_EQ(blanks->output, "Laufzeitfehler 100 bei 0002:0000\r\n");
}

TEST(ConsoleStops, CtrlCIsCtrlBreak) {
    // The keys in reads of their own, and in one read with the Ctrl-C: their echo comes first.
    for (const auto& chunks :
         {std::vector<std::string>{"12", "\x03", "3\r"}, std::vector<std::string>{"12\x03"
                                                                                  "3\r"}}) {
        auto script = std::make_shared<Script>();
        script->chunks.assign(chunks.begin(), chunks.end());
        Console c = scriptedConsole(script, InputMode::Editing);
        EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 255);
        EXPECT_EQ(script->output, "12^C\r\n") << chunks.size() << " reads";
    }
}

TEST(ConsoleStops, AnInterruptFromOutsideActsAtTheNextRead) {
    auto script = keys({"12", "3\r"});
    script->interruptAfterReads = 1;
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(script->output, "^C\r\n");
}

TEST(ConsoleInput, AResumeRedrawsTheScreenAsItStood) {
    auto script = keys({std::string(82, '5') + "\x7f", "", "6\r"});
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

TEST(ConsolePause, KeepsKeysForTheNextReadButCtrlCEndsAtOnce) {
    auto script = keys({"12", "", "3\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseForKeys(c, 10);
    EXPECT_EQ(script->output, "");  // nothing shown during the wait
    EXPECT_EQ(readLine(c, {}), "123");

    auto broken = keys({"7", "", "\x03"});
    Console c2 = scriptedConsole(broken, InputMode::Editing);
    pauseForKeys(c2, 10);
    EXPECT_EQ(exitCode([&] { pauseForKeys(c2, 10); }), 255);
    EXPECT_EQ(broken->output, "^C\r\n");

    auto interrupted = keys({"7"});
    interrupted->interruptAfterReads = 0;  // a SIGINT has come during the sleep
    Console c3 = scriptedConsole(interrupted, InputMode::Lines);
    EXPECT_EQ(exitCode([&] { pauseForKeys(c3, 10); }), 255);
}

TEST(ConsolePause, AnEscDuringTheWaitKeepsItsTiming) {
    // "12", Esc, the keyboard quiet for longer than the Esc wait, then "[5": the Esc erased the
    // line and "[" is a key of its own, not the start of a cursor key.
    auto script = keys({"12", "\x1b", "", "[5", "", "\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseForKeys(c, 5000);
    EXPECT_EQ(readLine(c, {}), "[5");
}

TEST(ConsolePause, ACtrlCTypedAheadWithTheLastLineEndsTheWaitAtOnce) {
    // The limit's line, and Ctrl-C behind it in the same read: the problem's wait ends at once.
    auto script = keys({"327675\r\x06\x03"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(readLine(c, {}), "327675");
    EXPECT_EQ(exitCode([&] { pauseForKeys(c, 10); }), 255);
    // And before a sleep until a time of the wall clock, in which no further key comes.
    auto ahead = std::make_shared<Script>();
    ahead->arrivals = {{0, "327675\r\x03"}, {1000000, "1"}};
    Console c2 = scriptedConsole(ahead, InputMode::Editing);
    EXPECT_EQ(readLine(c2, {}), "327675");
    EXPECT_EQ(exitCode([&] { pauseUntil(c2, 1000000000, 0); }), 255);
}

TEST(ConsolePause, AShorterWaitNeitherCutsTheEscWaitShortNorStretchesIt) {
    // "1" and Esc at 0 ms, a cursor key's rest at 60 ms: the 30 ms wait ends at 30 ms, and the
    // Esc waits on for the rest of its sequence, which is swallowed with it.
    auto script = std::make_shared<Script>();
    script->arrivals = {{0, "1\x1b"}, {60, "[D\r"}};
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseForKeys(c, 30);
    EXPECT_EQ(script->clockMs, 30);
    EXPECT_EQ(readLine(c, {}), "1");

    // Overdue: the Esc came, and the program was busy beyond its wait; the next wait decides at
    // once that it stood alone, and "[6" is typed after it.
    auto late = std::make_shared<Script>();
    late->arrivals = {{0, "1\x1b"}, {450, "[6\r"}};
    Console c2 = scriptedConsole(late, InputMode::Editing);
    pauseForKeys(c2, 10);
    late->clockMs = 400;
    EXPECT_EQ(readLine(c2, {}), "[6");
}

TEST(ConsolePause, CtrlCBehindAHugePasteEndsAtOnce) {
    auto script = keys({std::string(2 * kMaxQueuedKeys, '7'), "\x03"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(exitCode([&] { pauseForKeys(c, 20000); }), 255);
    EXPECT_LE(c.keyboard.keys.size(), kMaxQueuedKeys);
}

TEST(ConsolePause, ATerminalThatHungUpEndsTheWaitAsTheAnswersReadWould) {
    auto script = keys({"7"});  // then the input ends
    Console c = scriptedConsole(script, InputMode::Editing);
    announceRead(c, {ReadSite::Answer, 3});
    EXPECT_EQ(exitCode([&] { pauseForKeys(c, 20000); }), 100);
    EXPECT_EQ(script->output, "Laufzeitfehler 100 bei 0003:0003\r\n");
}

TEST(ConsolePauseUntil, KeepsKeysUntilTheTimeComesButCtrlCOrAHangUpEndsAtOnce) {
    auto script = keys({"12", "3", ""});  // two lots of keys, then the time comes
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseUntil(c, 2, 1);
    EXPECT_EQ(script->sleeps, 3);   // woken by each lot of keys, and then by the time
    EXPECT_EQ(script->output, "");  // nothing shown during the wait
    script->chunks.push_back("\r");
    EXPECT_EQ(readLine(c, {}), "123");

    auto broken = keys({"7", "\x03", ""});
    Console c2 = scriptedConsole(broken, InputMode::Editing);
    EXPECT_EQ(exitCode([&] { pauseUntil(c2, 2, 1); }), 255);
    EXPECT_EQ(broken->output, "^C\r\n");

    // Ctrl-C anywhere among the keys kept, with keys after it.
    auto early = keys({"7",
                       "\x03"
                       "5",
                       ""});
    Console c4 = scriptedConsole(early, InputMode::Editing);
    EXPECT_EQ(exitCode([&] { pauseUntil(c4, 2, 1); }), 255);

    auto hungUp = keys({"7"});  // then the input ends
    Console c3 = scriptedConsole(hungUp, InputMode::Editing);
    announceRead(c3, {ReadSite::Answer, 5});
    EXPECT_EQ(exitCode([&] { pauseUntil(c3, 2, 1); }), 100);
    EXPECT_EQ(hungUp->output, "Laufzeitfehler 100 bei 0003:0005\r\n");
}

TEST(ConsolePauseUntil, AnEscThatWaitedInVainIsAKeyBeforeWhatCameAfter) {
    // "12", Esc, a second of nothing, then "[5": the Esc erased the line, and "[" is a key.
    auto script = keys({"12", "\x1b", "", "[5", "", "\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseUntil(c, 2, 1);
    pauseUntil(c, 2, 1);
    EXPECT_EQ(readLine(c, {}), "[5");
}

TEST(ConsolePauseUntil, APipesLinesWaitButAnInterruptEndsAtOnce) {
    auto script = linesScript({"4"});
    script->chunks.push_front("");
    Console c = scriptedConsole(script, InputMode::Lines);
    pauseUntil(c, 2, 1);
    EXPECT_EQ(script->reads, 0);
    EXPECT_EQ(readLine(c, {}), "4");

    auto interrupted = linesScript({"4"});
    interrupted->interruptAfterReads = 0;  // a SIGINT comes during the sleep
    Console c2 = scriptedConsole(interrupted, InputMode::Lines);
    EXPECT_EQ(exitCode([&] { pauseUntil(c2, 2, 1); }), 255);
}

// Every sequence the console writes is one piece to the writer: a write cut inside it is finished
// before anything else goes out. A sequence of a new kind fails here until the writer knows it.
TEST(ConsoleOutput, EverySequenceTheConsoleWritesIsOnePiece) {
    for (const std::string& sequence :
         {std::string(kHome), std::string(kEraseScreen), std::string(kEraseToEnd),
          std::string(kRowUp), toColumn(7), toColumn(80)}) {
        const std::string around = "a" + sequence + "b";
        for (std::size_t at = 2; at <= sequence.size(); ++at)
            EXPECT_EQ(pieceEnd(around, at), 1 + sequence.size())
                << sequence.substr(1) << " at " << at;
        EXPECT_EQ(pieceEnd(around, 1), 1u);
    }
}

TEST(ConsoleOutput, EachScreenIsOneWriteBeforeTheProgramWaits) {
    auto script = keys({"1", "\r"});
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

// Keys typed while the terminal held an echo make the line once the echo has gone out: the read
// does not wait for another key first.
TEST(ConsoleInput, KeysTypedWhileAnEchoIsHeldCountWithoutAnotherKey) {
    auto script = keys({"1", "2\r"});  // then nothing more comes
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
    EXPECT_EQ(exitCode([&] { line = readLine(c, {}); }), -1) << script->output;
    EXPECT_EQ(line, "12");
}

// An Esc alone whose wait runs out while the terminal holds the echo is a key of its own: the keys
// after it do not make it a cursor key.
TEST(ConsoleInput, AnEscWhoseWaitRanOutDuringAHeldEchoIsAKeyOfItsOwn) {
    auto script = keys({"1\x1b", "[5\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    auto write = c.io.write;
    int writes = 0;
    c.io.write = [&, write](std::string_view bytes, bool mayWait) -> std::size_t {
        if (++writes != 1) return write(bytes, mayWait);
        script->clockMs += 300;  // the echo of "1" waits; the keys that follow come much later
        return 0;
    };
    std::string line;
    EXPECT_EQ(exitCode([&] { line = readLine(c, {}); }), -1) << script->output;
    EXPECT_EQ(line, "[5");
}

TEST(ConsoleOutput, AStuckWriteGivesWayToAnInterrupt) {
    auto script = keys({"1\r"});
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
    EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(script->output, "[no wait]");
}

TEST(ConsoleStops, CtrlCThatTheTerminalShowedItselfGetsOnlyTheLineEnd) {
    auto script = keys({"1"});
    Console c = scriptedConsole(script, InputMode::Lines);
    c.io.arrivals = [] { return Arrivals{.interrupt = true, .interruptEchoed = true}; };
    EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 255);
    EXPECT_EQ(script->output, "\r\n");
}

TEST(ConsoleInput, ALastLineOfControlBytesCountsAsAnEmptyLine) {
    for (const std::string& last :
         {std::string("\x01"), std::string(1, '\0'), std::string("\x1b[A")}) {
        auto script = keys({"7\n" + last});
        Console c = scriptedConsole(script, InputMode::Lines);
        EXPECT_EQ(readLine(c, {}), "7");
        EXPECT_EQ(readLine(c, {}), "");
        EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 100);
    }
    // A line end as CR LF ends one line, also split across two reads.
    auto crLf = keys({"5\r", "\n6\r\n"});
    Console c = scriptedConsole(crLf, InputMode::Lines);
    EXPECT_EQ(readLine(c, {}), "5");
    EXPECT_EQ(readLine(c, {}), "6");
    EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 100);
}

// Output as the console writes it, in the pieces that must reach the terminal whole.
const std::vector<std::string>& outputPieces() {
    static const std::vector<std::string> pieces = {
        "a", "b", "\b", "\x1b[K", "\r\n", "m", "\xc3\xb6", "\x1b[A", "\x1b[80G", "\x1b[K", "9"};
    return pieces;
}

// A terminal that takes `first` bytes of the first write and then everything.
std::shared_ptr<Script> cutOnce(Console& c, std::size_t first) {
    // The look at the keys during the cut finds none, the terminal still there; then the input
    // ends.
    auto script = keys({""});
    c = scriptedConsole(script, InputMode::Editing);
    auto write = c.io.write;
    auto writes = std::make_shared<int>(0);
    c.io.write = [=](std::string_view bytes, bool mayWait) {
        return write((*writes)++ == 0 ? bytes.substr(0, first) : bytes, mayWait);
    };
    for (const std::string& piece : outputPieces()) c.writer.pending += piece;
    return script;
}

TEST(ConsoleStops, ABreakDuringACutWriteWritesTheRestOnceAndThenCtrlC) {
    std::string whole;
    for (const std::string& piece : outputPieces()) whole += piece;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Console c = scriptedConsole(keys({}), InputMode::Editing);
        auto script = cutOnce(c, cut);
        script->interruptAfterReads = 0;  // the cut was a SIGINT
        EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 255);
        // Every byte once, what the cut had sent and what it had not, then "^C".
        EXPECT_EQ(script->output, whole + "^C\r\n");
    }
}

TEST(ConsoleOutput, AWriteCutShortGoesOnWhereItStopped) {
    std::string whole;
    for (const std::string& piece : outputPieces()) whole += piece;
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{12}}) {
        Console c = scriptedConsole(keys({}), InputMode::Editing);
        auto script = cutOnce(c, cut);
        EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 100);  // then the input ends
        EXPECT_EQ(script->output, whole + "Laufzeitfehler 100 bei 0001:0000\r\n") << cut;
    }
    // Stopped while the write was cut short inside a piece: the piece is finished before the
    // stop, and the redraw starts afresh.
    Console c = scriptedConsole(keys({}), InputMode::Editing);
    auto script = cutOnce(c, 4);  // inside the first ESC [ K
    script->resumeAfterReads = 0;
    clearScreen(c);
    writeText(c, "Wie hoch");
    endLine(c);
    c.writer.pending = whole;
    EXPECT_EQ(exitCode([&] { readLine(c, {}); }), 100);
    EXPECT_EQ(script->output.substr(0, 6), whole.substr(0, 6));
    EXPECT_EQ(script->output.substr(6, 17), "\x1b[H\x1b[2JWie hoch\r\n") << script->output;
}

}  // namespace
}  // namespace zk
