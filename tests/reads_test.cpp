// SPDX-License-Identifier: GPL-3.0-or-later
// The program's reads: lines from a pipe as they stand, numbers past empty lines, a last line.
#include <gtest/gtest.h>

#include <utility>

#include "console/console.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::endCodeOf;
using testing::linesScript;
using testing::scriptedConsole;
using testing::scriptedKeys;

TEST(Reads, LinesFromAPipeAreTakenAsTheyStand) {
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

TEST(Reads, ReadNumberWaitsPastEmptyLines) {
    auto script = linesScript({"", "   ", "  20 bitte", "$1f"});
    Console c = scriptedConsole(script, InputMode::Lines);
    EXPECT_EQ(readNumber(c, {}), 20);
    EXPECT_EQ(readNumber(c, {}), 31);
}

TEST(Reads, ALastLineOfControlBytesCountsAsAnEmptyLine) {
    for (const std::string& last :
         {std::string("\x01"), std::string(1, '\0'), std::string("\x1b[A")}) {
        auto script = scriptedKeys({"7\n" + last});
        Console c = scriptedConsole(script, InputMode::Lines);
        EXPECT_EQ(readLine(c, {}), "7");
        EXPECT_EQ(readLine(c, {}), "");
        EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 100);
    }
    // A line end as CR LF ends one line, also split across two reads.
    auto crLf = scriptedKeys({"5\r", "\n6\r\n"});
    Console c = scriptedConsole(crLf, InputMode::Lines);
    EXPECT_EQ(readLine(c, {}), "5");
    EXPECT_EQ(readLine(c, {}), "6");
    EXPECT_EQ(endCodeOf([&] { readLine(c, {}); }), 100);
}

}  // namespace
}  // namespace zk
