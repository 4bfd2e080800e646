// SPDX-License-Identifier: GPL-3.0-or-later
// The waits while a problem is drawn: keys kept for the next read, a Ctrl-C among them or typed
// ahead ending at once, a huge paste, a terminal that hung up, the sleep on the wall clock.
#include <gtest/gtest.h>

#include <utility>

#include "console/console.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::endCodeOf;
using testing::linesScript;
using testing::Script;
using testing::scriptedConsole;
using testing::scriptedKeys;

TEST(Waits, AGlanceKeepsKeysForTheNextReadButCtrlCEndsAtOnce) {
    auto script = scriptedKeys({"12", "", "3\r"});
    Console c = scriptedConsole(script, InputMode::Editing);
    glanceAtKeys(c);
    glanceAtKeys(c);                // nothing more has come
    EXPECT_EQ(script->output, "");  // nothing shown during the glances
    EXPECT_EQ(readLine(c, {}), "123");

    auto broken = scriptedKeys({"7", "", "\x03"});
    Console c2 = scriptedConsole(broken, InputMode::Editing);
    glanceAtKeys(c2);
    glanceAtKeys(c2);
    EXPECT_EQ(endCodeOf([&] { glanceAtKeys(c2); }), 255);
    EXPECT_EQ(broken->output, "^C\r\n");

    auto interrupted = scriptedKeys({"7"});
    interrupted->interruptAfterReads = 0;  // a SIGINT has come while the problem was drawn
    Console c3 = scriptedConsole(interrupted, InputMode::Lines);
    EXPECT_EQ(endCodeOf([&] { glanceAtKeys(c3); }), 255);
    EXPECT_EQ(interrupted->reads, 0);  // a pipe's lines are left for the next read
}

TEST(Waits, ACtrlCTypedAheadWithTheLastLineEndsTheWaitAtOnce) {
    // The limit's line, and Ctrl-C behind it in the same read: the problem's wait ends at once.
    auto script = scriptedKeys({"327675\r\x06\x03"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(readLine(c, {}), "327675");
    EXPECT_EQ(endCodeOf([&] { glanceAtKeys(c); }), 255);
    // And before a sleep until a time of the wall clock, in which no further key comes.
    auto ahead = std::make_shared<Script>();
    ahead->timedKeys = {{0, "327675\r\x03"}, {1000000, "1"}};
    Console c2 = scriptedConsole(ahead, InputMode::Editing);
    EXPECT_EQ(readLine(c2, {}), "327675");
    EXPECT_EQ(endCodeOf([&] { pauseUntil(c2, 1000000000, 0); }), 255);
}

TEST(Waits, CtrlCBehindAHugePasteEndsAtOnce) {
    auto script = scriptedKeys({std::string(2 * kMaxQueuedKeys, '7'), "\x03"});
    Console c = scriptedConsole(script, InputMode::Editing);
    EXPECT_EQ(endCodeOf([&] {
                  for (;;) glanceAtKeys(c);  // a read's worth of keys at each
              }),
              255);
    EXPECT_LE(c.keyboard.keys.size(), kMaxQueuedKeys);
}

TEST(Waits, ATerminalThatHungUpEndsTheWaitAsTheAnswersReadWould) {
    auto script = scriptedKeys({"7"});  // then the input ends
    Console c = scriptedConsole(script, InputMode::Editing);
    announceRead(c, {ReadSite::Answer, 3});
    EXPECT_EQ(endCodeOf([&] {
                  for (;;) glanceAtKeys(c);
              }),
              100);
    EXPECT_EQ(script->output, "Laufzeitfehler 100 bei 0003:0003\r\n");
}

TEST(Waits, KeepsKeysUntilTheTimeComesButCtrlCOrAHangUpEndsAtOnce) {
    auto script = scriptedKeys({"12", "3", ""});  // two lots of keys, then the time comes
    Console c = scriptedConsole(script, InputMode::Editing);
    pauseUntil(c, 2, 1);
    EXPECT_EQ(script->sleeps, 3);   // woken by each lot of keys, and then by the time
    EXPECT_EQ(script->output, "");  // nothing shown during the wait
    script->chunks.push_back("\r");
    EXPECT_EQ(readLine(c, {}), "123");

    auto broken = scriptedKeys({"7", "\x03", ""});
    Console c2 = scriptedConsole(broken, InputMode::Editing);
    EXPECT_EQ(endCodeOf([&] { pauseUntil(c2, 2, 1); }), 255);
    EXPECT_EQ(broken->output, "^C\r\n");

    // Ctrl-C anywhere among the keys kept, with keys after it.
    auto early = scriptedKeys({"7",
                               "\x03"
                               "5",
                               ""});
    Console c4 = scriptedConsole(early, InputMode::Editing);
    EXPECT_EQ(endCodeOf([&] { pauseUntil(c4, 2, 1); }), 255);

    auto hungUp = scriptedKeys({"7"});  // then the input ends
    Console c3 = scriptedConsole(hungUp, InputMode::Editing);
    announceRead(c3, {ReadSite::Answer, 5});
    EXPECT_EQ(endCodeOf([&] { pauseUntil(c3, 2, 1); }), 100);
    EXPECT_EQ(hungUp->output, "Laufzeitfehler 100 bei 0003:0005\r\n");
}

TEST(Waits, APipesLinesWaitButAnInterruptEndsAtOnce) {
    auto script = linesScript({"4"});
    script->chunks.push_front("");
    Console c = scriptedConsole(script, InputMode::Lines);
    pauseUntil(c, 2, 1);
    EXPECT_EQ(script->reads, 0);
    EXPECT_EQ(readLine(c, {}), "4");

    auto interrupted = linesScript({"4"});
    interrupted->interruptAfterReads = 0;  // a SIGINT comes during the sleep
    Console c2 = scriptedConsole(interrupted, InputMode::Lines);
    EXPECT_EQ(endCodeOf([&] { pauseUntil(c2, 2, 1); }), 255);
}

}  // namespace
}  // namespace zk
