// SPDX-License-Identifier: GPL-3.0-or-later
// Input no child should send but some will: huge lines, NUL and broken UTF-8, pasted control
// strings, thousands of keys at once. The trainer goes on or ends as documented, shows no
// control byte, and its memory does not grow with what it is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "support/kinds.hpp"
#include "support/process.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMegabyte = 1 << 20;
constexpr long kRssSlackKb = 256;  // far below the megabyte a kept line would cost

// AddressSanitizer's allocator keeps freed blocks in quarantine and grows its shadow with the
// bytes that pass through, so its peak memory says nothing about lines kept; the memory checks
// hold in the plain build only.
#ifdef ZIFFERKAUZ_SANITIZED
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Under an emulator the peak memory is the emulator's, and its own share varies from run to
// run by about as much as the slack.
bool memoryIsMeasurable() {
    return kMemoryIsMeasurable &&
           !leftOutUnderEmulation("the peak memory check",
                                  "the emulator's own memory varies by as much as the slack");
}

// True when the output holds no control byte but line ends and the screen clear.
::testing::AssertionResult onlyTextAndClears(std::string output) {
    for (auto at = output.find("\x1b[H\x1b[2J"); at != std::string::npos;
         at = output.find("\x1b[H\x1b[2J"))
        output.erase(at, 7);
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto ch = static_cast<unsigned char>(output[i]);
        if ((ch < 0x20 && ch != '\n') || ch == 0x7F)
            return ::testing::AssertionFailure()
                   << "besides text and clears: " << visible(output.substr(i, 16));
    }
    return ::testing::AssertionSuccess();
}

// The console's own bytes, or the first that are not.
::testing::AssertionResult writesOnlyConsoleBytes(std::string_view out) {
    const std::size_t at = strayConsoleByte(out);
    if (at == std::string_view::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "not what the console writes: " << visible(out.substr(at, 16));
}

// A whole addition drill at limit 0 whose menu choice, limit and first answer come in the
// given lines; everything else is plain.
std::string additionSession(const std::string& menuNoise, const std::string& choice,
                            const std::string& limit) {
    return menuNoise + "\n" + choice + "\n" + limit + "\n0\n0\n0\n0\n0\n0\n\n" + endChoice() + "\n";
}

// The hostile session: a long line at the menu, NUL and invalid UTF-8 around the choice, a long
// run of zeros as the limit (cut to 126 characters, so the limit reads as 0).
std::string hostileSession(std::size_t length) {
    return additionSession(std::string(length, 'x'),
                           std::string("\0\xff\xc0\xaf", 4) + "1\xed\xa0\x80",
                           std::string(length, '0') + "7");
}

TEST(HostilePipe, MegabyteLinesAndBrokenBytesLeaveTheSessionWhole) {
    // Both runs are past the first full read buffer, so only a line that is kept would differ.
    const std::string shortLines = inputFile("short", hostileSession(kMegabyte / 16));
    const std::string hugeLines = inputFile("huge", hostileSession(kMegabyte));
    const MeasuredRun small = runMeasured({trainerPath()}, shortLines);
    const MeasuredRun run = runMeasured({trainerPath()}, hugeLines);

    ASSERT_EQ(small.exitCode, 0) << small.output;
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
    EXPECT_EQ(count(run.output, "Was gibt 0+0\n"), 6u);
    EXPECT_EQ(count(run.output, "Deine Wahl:"), 3u);
    EXPECT_NE(run.output.find("Du hast die Noten: 1 in Deutschland"), std::string::npos);
    EXPECT_TRUE(onlyTextAndClears(run.output));
    if (memoryIsMeasurable()) {
        EXPECT_LT(run.peakRssKb - small.peakRssKb, kRssSlackKb)
            << "peak RSS " << small.peakRssKb << " kB with 64 kB lines, " << run.peakRssKb
            << " kB with megabyte lines";
    }
}

TEST(HostilePipe, TenThousandLinesAtTheMenu) {
    std::string input;
    for (int i = 0; i < 10000; ++i)
        input += (i % 2) ? choiceOfNothing() + "\n" : "\x1b[A\x03\x1a\n";
    const MeasuredRun run =
        runMeasured({trainerPath()}, inputFile("lines", input + endChoice() + "\n"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(count(run.output, "Deine Wahl:"), 10001u);
    EXPECT_TRUE(onlyTextAndClears(run.output));
}

class HostileTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pane.waitFor([](const Screen& s) { return startsWith(s, menuRows()); }))
            << pane.dump();
    }

    void expectLimitScreen() {
        ASSERT_TRUE(pane.waitFor([](const Screen& s) {
            return rowIs(s, 4, "Wie hoch willst du rechnen:") && blankFrom(s, 5);
        })) << pane.dump();
    }

    // The rows a line typed at the menu fills: from the row below its prompt, 80 characters a row.
    static Screen menuLineRows(const std::string& line) {
        Screen rows;
        for (std::size_t at = 0; at < line.size(); at += 80) rows.push_back(line.substr(at, 80));
        return rows;
    }

    bool showsMenuLine(const std::string& line) const {
        return pane.waitFor(
            [&](const Screen& s) {
                const Screen rows = menuLineRows(line);
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    if (!rowIs(s, menuPromptRow() + 1 + static_cast<int>(i), rows[i])) return false;
                }
                return menuShown(s) &&
                       blankFrom(s, menuPromptRow() + 1 + static_cast<int>(rows.size()));
            },
            15s);
    }

    TmuxPane pane;
};

TEST_F(HostileTerminal, AMegabyteLineAtTheMenuIsCutTo126AndMemoryStaysSmall) {
    pane.paste(std::string(kMegabyte / 16, 'x'));
    ASSERT_TRUE(showsMenuLine(std::string(126, 'x'))) << pane.dump();
    const long before = pane.peakRssKb();
    pane.paste(std::string(kMegabyte, 'y'));  // the line is full: none of it is taken
    pane.press({"BSpace"});                   // shows once the whole paste has been read
    ASSERT_TRUE(showsMenuLine(std::string(125, 'x'))) << pane.dump();
    const long after = pane.peakRssKb();
    if (memoryIsMeasurable()) {
        EXPECT_LT(after - before, kRssSlackKb) << before << " kB before, " << after << " kB after";
    }
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return startsWith(s, menuRows()) && blankFrom(s, menuPromptRow() + 1);
    })) << pane.dump();
    pane.type("1");
    pane.press({"Enter"});
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
}

TEST_F(HostileTerminal, AMegabyteLineAtTheLimitPromptReadsItsFirst14Characters) {
    pane.type("1");
    pane.press({"Enter"});
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    pane.paste(std::string(kMegabyte, '0') + "7");
    ASSERT_TRUE(
        pane.waitFor([](const Screen& s) { return rowIs(s, 6, std::string(46, '0')); }, 15s))
        << pane.dump();
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitForRow(5, "Was gibt 0+0")) << pane.dump();
    pane.type("0");
    pane.press({"Enter"});
    ASSERT_TRUE(pane.waitFor([](const Screen& s) {
        return rowIs(s, 5, "Was gibt 0+0") && blankFrom(s, 6);
    })) << pane.dump();
}

TEST_F(HostileTerminal, NulBrokenUtf8AndATitleSequenceShowNothing) {
    const std::string title = pane.title();
    pane.startRecording();
    pane.paste(std::string("\0\xff\xfe\xc0\xaf\xed\xa0\x80", 8) + "\x1b]0;BOESE\x07" +
               "\x1b]2;BOESE\x1b\\" + "\x1bP1$r\x1b\\" + "1");
    ASSERT_TRUE(showsMenuLine("1")) << pane.dump();
    EXPECT_EQ(pane.title(), title);
    pane.press({"Enter"});
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    // The echo of the line and the next screen, and nothing of what was pasted.
    ASSERT_TRUE(pane.waitFor([&](const Screen&) {
        return pane.recorded().find("rechnen:") != std::string::npos;
    })) << pane.recorded();
    const std::string out = pane.recorded();
    EXPECT_EQ(out.rfind("1\r\n\x1b[H\x1b[2J", 0), 0u) << out;
    EXPECT_TRUE(writesOnlyConsoleBytes(out)) << out;
    EXPECT_EQ(out.find("BOESE"), std::string::npos) << out;
}

TEST_F(HostileTerminal, TenThousandKeysAtOnce) {
    // Letters with a Backspace now and then and ignored keys between them; the line fills up and
    // stays at 126 characters.
    const std::vector<std::string> ignored = {
        std::string(1, '\0'), "\x07", "\t", "\x1b[A", "\x1bOP", "\x1b[15~", "\x1a"};
    std::string keys;
    std::string line;
    for (int i = 0; i < 10000; ++i) {
        if (i % 11 == 5) keys += ignored[static_cast<std::size_t>(i) % ignored.size()];
        if (i % 7 == 6) {
            keys += '\x7f';
            if (!line.empty()) line.pop_back();
        } else {
            const char ch = static_cast<char>('a' + i % 26);
            keys += ch;
            if (line.size() < 126) line += ch;
        }
    }
    pane.startRecording();
    pane.paste(keys);
    ASSERT_TRUE(showsMenuLine(line)) << pane.dump();
    pane.press({"C-a"});  // erases the whole line across its row breaks
    ASSERT_TRUE(showsMenuLine("")) << pane.dump();
    pane.type("1");
    pane.press({"Enter"});
    ASSERT_NO_FATAL_FAILURE(expectLimitScreen());
    ASSERT_TRUE(pane.waitFor(
        [&](const Screen&) { return pane.recorded().find("rechnen:") != std::string::npos; }));
    EXPECT_TRUE(writesOnlyConsoleBytes(pane.recorded()));
}

// Memory errors in a whole session, once in a terminal and once through a pipe with hostile
// lines. Valgrind cannot run a sanitizer build; that build has its own checks.
#ifndef ZIFFERKAUZ_SANITIZED
std::string valgrindCommand(const std::string& log) {
    return "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite "
           "--log-file=" +
           log + " " + trainerPath();
}

// Under an emulator valgrind would check the emulator, not the program.
constexpr const char* kValgrindUnderEmulation =
    "valgrind would check the shell and the emulator, not the program";

TEST(MemoryErrors, AWholeSessionInATerminalHasNoMemoryErrors) {
    ZK_SKIP_UNDER_EMULATION(kValgrindUnderEmulation);
    const std::string log = ::testing::TempDir() + "zk-valgrind-tty-" + std::to_string(getpid());
    TmuxPane pane({.program = valgrindCommand(log)});
    auto answer = [&](int row, const std::string& prompt, const std::string& text) {
        ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return rowStarts(s, row, prompt); }, 20s))
            << pane.dump();
        pane.type(text);
        pane.press({"Enter"});
    };
    ASSERT_NO_FATAL_FAILURE(answer(menuPromptRow(), "Deine Wahl:", choiceOf(DrillKind::Addition)));
    ASSERT_NO_FATAL_FAILURE(answer(4, "Wie hoch willst du rechnen:", "0"));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pane.waitFor([](const Screen& s) { return blankFrom(s, 6); }, 20s));
        ASSERT_NO_FATAL_FAILURE(answer(5, "Was gibt 0+0", "0"));
    }
    ASSERT_NO_FATAL_FAILURE(answer(8, "((ENTER))", ""));
    ASSERT_NO_FATAL_FAILURE(answer(menuPromptRow(), "Deine Wahl:", endChoice()));
    EXPECT_EQ(pane.waitForExit(20s), 0) << readFile(log) << pane.dump();
    EXPECT_EQ(readFile(log), "");  // -q: valgrind writes nothing unless it found something
    std::remove(log.c_str());
}

TEST(MemoryErrors, AHostileSessionThroughAPipeHasNoMemoryErrors) {
    ZK_SKIP_UNDER_EMULATION(kValgrindUnderEmulation);
    const std::string log = ::testing::TempDir() + "zk-valgrind-pipe-" + std::to_string(getpid());
    const MeasuredRun run = runMeasured(
        {"sh", "-c", valgrindCommand(log)},
        inputFile("valgrind",
                  additionSession(std::string(kMegabyte, 'x'), std::string("\0\xff", 2) + "1",
                                  "\x1b]0;x\x07" + std::string(1000, '0'))));
    EXPECT_EQ(run.exitCode, 0) << readFile(log);
    EXPECT_EQ(readFile(log), "");
    std::remove(log.c_str());
}
#endif

}  // namespace
}  // namespace zk::testing
