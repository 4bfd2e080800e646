// SPDX-License-Identifier: GPL-3.0-or-later
// The real trainer through the server, as children use it: a whole drill typed and answered
// from what the screen shows, alone and with 500 children at once, none of whom ever sees
// another's trainer.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "klasse/running_server.hpp"
#include "klasse/ws_client.hpp"

namespace zk::testing {
namespace {

constexpr int kWait = 30000;  // a busy machine with 500 trainers starting at once

// What the terminal shows as text: escape sequences left out.
std::string withoutSequences(const std::string& output) {
    static const std::regex sequence("\x1b(\\[[0-9;?]*[ -/]*[@-~]|[@-Z\\\\-_])");
    return std::regex_replace(output, sequence, "");
}

// The answer to a problem by the trainer's own rules: division rounds halves away from zero.
long answerTo(long a, char glyph, long b) {
    switch (glyph) {
        case '+':
            return a + b;
        case '-':
            return a - b;
        case 'X':
            return a * b;
        default: {
            const long sign = (a < 0) != (b < 0) ? -1 : 1;
            return sign * ((2 * std::labs(a) + std::labs(b)) / (2 * std::labs(b)));
        }
    }
}

// A child opens the page and waits for the menu. Gives what went wrong, or nothing.
std::string reachMenu(WsClient& child, int port) {
    if (openSession(child, port) != 101) return "no session";
    sendText(child, "size 80 25");
    return waitForOutput(child, "Deine Wahl:", kWait) ? "" : "no menu";
}

// From the menu: picks `choice`, types `limit`, answers six problems right, checks the grades,
// goes back to the menu and ends.
std::string typeDrill(WsClient& child, const std::string& choice, int limit) {
    sendKeys(child, choice + "\r");
    if (!waitForOutput(child, "Wie hoch willst du rechnen:", kWait)) return "no limit prompt";
    std::size_t from = child.output.size();
    sendKeys(child, std::to_string(limit) + "\r");
    static const std::regex problem(R"(Was gibt (-?[0-9]+)([-+:X])(-?[0-9]+)[^\r\n]*\r\n)");
    for (int i = 0; i < 6; ++i) {
        std::smatch found;
        std::string text;
        while (true) {
            text = withoutSequences(child.output.substr(from));
            if (std::regex_search(text, found, problem)) break;
            if (child.closedWith || !readFrame(child, kWait))
                return "no problem " + std::to_string(i);
        }
        if (i == 0) {
            // The limit's echo, and nothing of anyone else's, stands before the first problem.
            const std::string before = text.substr(0, static_cast<std::size_t>(found.position(0)));
            if (before.find(std::to_string(limit)) == std::string::npos ||
                before.find_first_of("0123456789") != before.find(std::to_string(limit))) {
                return "another echo before the first problem: " + before;
            }
        }
        const long answer = answerTo(std::stol(found[1]), found[2].str()[0], std::stol(found[3]));
        from = child.output.size();
        sendKeys(child, std::to_string(answer) + "\r");
    }
    if (!waitForOutput(child, "((ENTER))", kWait)) return "no grades";
    const std::string grades = withoutSequences(child.output.substr(from));
    if (grades.find("1 in Deutschland") == std::string::npos ||
        grades.find("6 in der Schweiz") == std::string::npos) {
        return "not all right: " + grades;
    }
    from = child.output.size();
    sendKeys(child, "\r");
    while (withoutSequences(child.output.substr(from)).find("Deine Wahl:") == std::string::npos) {
        if (child.closedWith || !readFrame(child, kWait)) return "no menu after the drill";
    }
    from = child.output.size();
    sendKeys(child, "6\r");
    const int code = waitForClose(child, kWait);
    if (code != 4000) return "closed with " + std::to_string(code);
    // The closing screen came before the close.
    return child.output.find("sein k\xc3\xb6nnten.", from) == std::string::npos
               ? "no closing screen"
               : "";
}

TEST(KlasseDrills, AChildTypesAWholeDrillOfEveryKind) {
    KlasseServer server({"--trainer", realTrainerPath()});
    ASSERT_GT(server.port, 0) << server.log();
    for (const char* choice : {"1", "2", "3", "4", "5"}) {
        WsClient child;
        ASSERT_EQ(reachMenu(child, server.port), "");
        EXPECT_EQ(typeDrill(child, choice, 40), "") << "choice " << choice;
    }
}

// The installed server, given no --trainer, runs the trainer it was built for: the installed one.
TEST(KlasseDrills, WithoutATrainerGivenTheInstalledServerRunsTheInstalledTrainer) {
    if (!givenServer()) {
        GTEST_SKIP() << "for an installed server (ZK_KLASSE): this build's names the "
                        "trainer of an install that has not been made";
    }
    KlasseServer server({}, Trainer::BuiltIn);
    ASSERT_GT(server.port, 0) << server.log();
    WsClient child;
    ASSERT_EQ(reachMenu(child, server.port), "");
    const std::vector<pid_t> trainers = childrenOf(server.pid);
    ASSERT_EQ(trainers.size(), 1u);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(trainers[0]) + "/exe"),
              std::filesystem::canonical(realTrainerPath()));
    EXPECT_EQ(typeDrill(child, "1", 40), "");
}

TEST(KlasseDrills, AResizeRedrawsTheScreenAtOnceAtTheNewWidth) {
    KlasseServer server({"--trainer", realTrainerPath()});
    ASSERT_GT(server.port, 0) << server.log();
    WsClient child;
    ASSERT_EQ(reachMenu(child, server.port), "");
    sendKeys(child, "1\r");
    ASSERT_TRUE(waitForOutput(child, "Wie hoch willst du rechnen:", kWait));
    sendKeys(child, "12");  // half typed
    ASSERT_TRUE(waitForOutput(child, "12", kWait));
    const std::size_t from = child.output.size();
    sendText(child, "size 60 25");
    // The screen drawn anew: the header, the prompt and the digits typed so far.
    std::string redrawn;
    while (redrawn.find("Wie hoch willst du rechnen:\r\n12") == std::string::npos) {
        ASSERT_TRUE(readFrame(child, kWait)) << redrawn;
        redrawn = withoutSequences(child.output.substr(from));
    }
    EXPECT_NE(redrawn.find("Zifferkauz 1.0"), std::string::npos) << redrawn;
}

TEST(KlasseDrills, FiveHundredChildrenTypeWholeDrillsAtOnceAndNoneSeesAnothersTrainer) {
#ifdef ZIFFERKAUZ_SANITIZED
    int children = 100;  // each trainer under the sanitizers takes many times the memory
#else
    int children = 500;
#endif
    if (const char* count = std::getenv("ZK_KLASSE_CHILDREN")) children = std::atoi(count);
    KlasseServer server(
        {"--trainer", realTrainerPath(), "--max-sessions", "1000", "--max-per-address", "1000"});
    ASSERT_GT(server.port, 0) << server.log();
    std::vector<std::string> results(static_cast<std::size_t>(children));
    std::vector<std::thread> threads;
    std::latch together(children);  // every trainer is up before anyone types
    for (int i = 0; i < children; ++i) {
        // Addition, subtraction and division: the multiplication's wait for the clock would make
        // this a test of patience. Each child's limit is its own.
        threads.emplace_back([&results, &server, &together, i] {
            WsClient child;
            std::string result = reachMenu(child, server.port);
            together.arrive_and_wait();
            if (result.empty()) result = typeDrill(child, std::to_string(1 + i % 3), 100 + 7 * i);
            results[static_cast<std::size_t>(i)] = result;
        });
    }
    for (std::thread& thread : threads) thread.join();
    int failed = 0;
    for (int i = 0; i < children; ++i) {
        if (!results[static_cast<std::size_t>(i)].empty() && ++failed <= 5) {
            ADD_FAILURE() << "child " << i << ": " << results[static_cast<std::size_t>(i)];
        }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(childrenOf(server.pid).empty()) << "trainers left after their ends";
    ASSERT_NE(server.stop(SIGTERM), -1);
    const std::string count = std::to_string(children);
    EXPECT_NE(server.log().find(count + " seit dem Start, " + count + " vom Programm beendet"),
              std::string::npos)
        << server.log();
}

}  // namespace
}  // namespace zk::testing
