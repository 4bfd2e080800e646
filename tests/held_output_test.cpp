// SPDX-License-Identifier: GPL-3.0-or-later
// A terminal that reads nothing, or holds its output as Scroll Lock or Ctrl-S would: the
// program's write waits, and an interrupt or a stop still acts at once; once the terminal reads
// again, every screen stands whole after its clear.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "support/kinds.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// The program asleep in its own modes at the menu: what it reads from now on are the keys.
bool atTheMenu(const PtyRun& run) {
    return run.rawModes() && run.state() == 'S';
}

// Whether the program's write is stuck after `lines` lines that select nothing, each of which
// brings the whole menu again: it sleeps with the lines read and their menus not all written.
// The terminal's room says nothing here: a pseudo-terminal that nobody reads may take more than
// it tells a writer that waits for room.
bool writeStuck(const PtyRun& run, long readBefore, int lines) {
    std::size_t menu = 0;
    for (const std::string& row : menuRows()) menu += row.size() + 2;
    return run.bytesRead() >= readBefore + 2 * lines && run.state() == 'S' &&
           run.bytesWritten() < lines * static_cast<long>(menu);
}

// Types, at the menu, lines that select nothing until the program's write is stuck: each brings
// the whole menu again, far more than the terminal holds.
void stickTheWrite(PtyRun& run) {
    constexpr int kLines = 400;
    std::string lines;
    for (int i = 0; i < kLines; ++i) lines += "x\r";
    ASSERT_TRUE(eventually([&] { return atTheMenu(run); }, 5s));
    const long read = run.bytesRead();
    run.send(lines);
    ASSERT_TRUE(eventually([&] { return writeStuck(run, read, kLines); }, 5s))
        << "the write never stuck";
}

// A write stuck on a terminal that reads nothing gives way to an interrupt: on the program's
// own terminal, on another one that standard output points to, and in a pipe nobody reads.
TEST(HeldOutput, AnInterruptEndsAtOnceWhileTheTerminalReadsNothing) {
    OtherTerminal screen;
    ASSERT_GE(screen.slave, 0);
    int unread[2];
    ASSERT_EQ(pipe(unread), 0);
    PtyOptions itsOwn;
    itsOwn.stalled = true;
    PtyOptions another;
    another.outputFd = screen.slave;
    PtyOptions intoAPipe;
    intoAPipe.outputFd = unread[1];  // the reading end stays open, and nothing reads it
    const std::pair<const char*, PtyOptions> cases[] = {
        {"its own terminal", itsOwn}, {"another terminal", another}, {"a pipe", intoAPipe}};
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        PtyRun run(options);
        ASSERT_NO_FATAL_FAILURE(stickTheWrite(run));
        run.signal(SIGINT);
        const auto status = run.waitForExit(2s);
        run.startReading();
        EXPECT_EQ(status.value_or(run.waitForExit().value_or(-1)), 255);
        EXPECT_TRUE(status.has_value()) << "the interrupt waited for the output to drain";
        EXPECT_TRUE(run.modesAsFound());
    }
    close(unread[0]);
    close(unread[1]);
}

TEST(HeldOutput, CtrlCActsAtOnceWhileTheTerminalHoldsTheOutput) {
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
    ASSERT_TRUE(run.holdOutput(true));
    const long read = run.bytesRead();
    run.send("1\r");
    // Nothing of them shows while the output is held: the keys are taken once they are read.
    ASSERT_TRUE(eventually([&] { return run.bytesRead() >= read + 2; }, 5s));
    EXPECT_EQ(run.waitForExit(0ms), std::nullopt) << "the program ended without a reason";
    run.send("\x03");
    const auto status = run.waitForExit(2s);
    run.holdOutput(false);
    EXPECT_EQ(status, 255) << "Ctrl-C waited for the output to be let go";
    EXPECT_TRUE(run.modesAsFound());
}

// A paste of twice as many keys as the keyboard keeps (4096), typed at once while the terminal
// holds the output: the keys are read while the write waits, and once the output goes, those
// kept count as typed: a whole drill with six right answers, then the menu with a line of the
// 126 characters a line holds. Nothing hangs on the keys the keyboard did not keep.
TEST(HeldOutput, APasteOfMoreKeysThanAreKeptCountsOnceTheOutputGoes) {
    constexpr std::size_t kKept = 4096;
    PtyRun run;
    ASSERT_TRUE(run.waitForOutput(kMenuPrompt)) << run.output();
    ASSERT_TRUE(eventually([&] { return atTheMenu(run); }, 5s));
    const std::string drill = "1\r0\r0\r0\r0\r0\r0\r0\r\r";  // choice, limit, six answers, closing
    const std::string paste = drill + std::string(2 * kKept, 'x');
    ASSERT_TRUE(run.holdOutput(true));
    const long read = run.bytesRead();
    run.send(paste);
    ASSERT_TRUE(
        eventually([&] { return run.bytesRead() >= read + static_cast<long>(paste.size()); }, 10s))
        << "the keys were not read while the output was held";
    EXPECT_EQ(run.waitForExit(0ms), std::nullopt) << "the program ended without a reason";
    EXPECT_EQ(run.output().find(kLimitPrompt), std::string::npos) << "the output was not held";
    ASSERT_TRUE(run.holdOutput(false));
    const std::string typed =
        "Deine Wahl:\r\n" + std::string(80, 'x') + "\r\n" + std::string(46, 'x');
    EXPECT_TRUE(eventually([&] { return endsWith(run.output(), typed); }, 5s)) << run.output();
    EXPECT_EQ(count(run.output(), "Du hast die Noten: 1 in Deutschland"), 1u);
    run.send("\r" + endChoice() + "\r");  // the line of x selects nothing; then the end
    EXPECT_EQ(run.waitForExit(), 0) << run.output();
    EXPECT_TRUE(run.modesAsFound());
}

// Stopped and continued while a write to a terminal that reads nothing is stuck: once the
// terminal reads again, the redrawn screen stands whole after its clear.
TEST(HeldOutput, AStopDuringAStuckWriteRedrawsTheWholeScreen) {
    PtyOptions options;
    options.stalled = true;
    PtyRun run(options);
    ASSERT_TRUE(takesItsModes(run));  // the lines are not echoed by the terminal
    ASSERT_NO_FATAL_FAILURE(stickTheWrite(run));
    run.signal(SIGTSTP);
    ASSERT_TRUE(eventually([&] { return run.state() == 'T'; }, 2s));
    run.signal(SIGCONT);
    ASSERT_TRUE(leavesTheStop(run));
    run.startReading();
    // Each line that selects nothing brings the menu again, after the echo of its "x". Every
    // screen is such a menu, or the start of one where the stop cut it short; none starts in
    // the middle.
    std::string menu;
    for (const std::string& row : menuRows()) menu += row + "\r\n";
    const std::string clear = "\x1b[H\x1b[2J";
    ASSERT_TRUE(eventually([&] { return count(run.output(), clear) >= 401; }, 10s))
        << count(run.output(), clear) << " screens";
    // All has come once the last screen stands whole: the first menu, one for each line and the
    // one drawn anew after the continue.
    eventually(
        [&] {
            const std::string shown = run.output();
            return count(shown, clear) >= 402 && endsWith(shown, clear + menu);
        },
        5s);
    const std::string out = run.output();
    ASSERT_EQ(out.find(clear), 0u);
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = out.find(clear, at + clear.size());
        const std::string screen = out.substr(at + clear.size(), next - at - clear.size());
        EXPECT_EQ((menu + "x\r\n").compare(0, screen.size(), screen), 0) << screen;
        if (next == std::string::npos) {
            EXPECT_EQ(screen, menu);
        }
        at = next;
    }
    run.send(endChoice() + "\r");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.modesAsFound());
}

}  // namespace
}  // namespace zk::testing
