// SPDX-License-Identifier: GPL-3.0-or-later
// The wait after a lone Esc, in the console's own clock: 100 ms for the rest of a cursor or
// function key, kept at a read, across a glance, in the multiplication wait and while an echo is
// held.
#include <gtest/gtest.h>

#include <utility>

#include "console/console.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::endCodeOf;
using testing::Script;
using testing::scriptedConsole;
using testing::scriptedKeys;

TEST(EscTiming, EscapeWaitDecidesALoneEsc) {
    // Esc, then the keyboard goes quiet (the wait runs out): the line is erased.
    auto script = scriptedKeys({"12\x1b", "", "3\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(readLine(c, {}), "3");
    // The same Esc arriving with the rest of a cursor key is swallowed with it.
    auto seq = scriptedKeys({"12\x1b", "[D", "3\r"});
    Console c2 = scriptedConsole(seq, InputMode::Editing);
    EXPECT_EQ(readLine(c2, {}), "123");
}

TEST(EscTiming, AnEscTakenAtAGlanceKeepsItsTiming) {
    // "12" and Esc taken while a problem is drawn, the keyboard quiet for longer than the Esc
    // wait, then "[5": the Esc erased the line and "[" is a key of its own, not the start of a
    // cursor key.
    auto script = std::make_shared<Script>();
    script->timedKeys = {{0, "12\x1b"}, {300, "[5\r"}};
    Console c = scriptedConsole(script, InputMode::Editing);
    glanceAtKeys(c);
    EXPECT_EQ(readLine(c, {}), "[5");
}

TEST(EscTiming, AGlanceNeitherCutsTheEscWaitShortNorStretchesIt) {
    // "1" and Esc at 0 ms, a cursor key's rest at 60 ms: the glance takes no time, and the Esc
    // waits on for the rest of its sequence, which is swallowed with it.
    auto script = std::make_shared<Script>();
    script->timedKeys = {{0, "1\x1b"}, {60, "[D\r"}};
    Console c = scriptedConsole(script, InputMode::Editing);
    glanceAtKeys(c);
    EXPECT_EQ(script->clockMs, 0);
    EXPECT_EQ(readLine(c, {}), "1");

    // Overdue: the Esc came, and the program was busy beyond its wait; the next wait decides at
    // once that it stood alone, and "[6" is typed after it.
    auto late = std::make_shared<Script>();
    late->timedKeys = {{0, "1\x1b"}, {450, "[6\r"}};
    Console c2 = scriptedConsole(late, InputMode::Editing);
    glanceAtKeys(c2);
    late->clockMs = 400;
    EXPECT_EQ(readLine(c2, {}), "[6");
}

TEST(EscTiming, AnEscThatWaitedInVainIsAKeyBeforeWhatCameAfter) {
    // "12", Esc, a second of nothing, then "[5": the Esc erased the line, and "[" is a key.
    auto script = scriptedKeys({"12", "\x1b", "", "[5", "", "\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseUntil(c, 2, 1);
    pauseUntil(c, 2, 1);
    EXPECT_EQ(readLine(c, {}), "[5");
}

// An Esc alone whose wait runs out while the terminal holds the echo is a key of its own: the keys
// after it do not make it a cursor key.
TEST(EscTiming, AnEscWhoseWaitRanOutDuringAHeldEchoIsAKeyOfItsOwn) {
    auto script = scriptedKeys({"1\x1b", "[5\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    auto write = c.io.write;
    int writes = 0;
    c.io.write = [&, write](std::string_view bytes, bool mayWait) -> std::size_t {
        if (++writes != 1) return write(bytes, mayWait);
        script->clockMs += 300;  // the echo of "1" waits; the keys that follow come much later
        return 0;
    };
    std::string line;
    EXPECT_EQ(endCodeOf([&] { line = readLine(c, {}); }), -1) << script->output;
    EXPECT_EQ(line, "[5");
}

}  // namespace
}  // namespace zk
