// SPDX-License-Identifier: GPL-3.0-or-later
// The server's own end: SIGTERM (a service stopped) and SIGINT (Ctrl-C) end every trainer, none
// left behind, each page told the server is going down; a server started again serves again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "klasse/running_server.hpp"
#include "klasse/ws_client.hpp"

namespace zk::testing {
namespace {

constexpr int kWait = 5000;

TEST(KlasseServerEnd, ASignalEndsEveryTrainerAndARestartServesAgain) {
    for (const int signal : {SIGTERM, SIGINT}) {
        std::vector<std::string> arguments;
        int port = 0;
        {
            KlasseServer server;
            ASSERT_GT(server.port, 0);
            port = server.port;
            std::vector<WsClient> children(4);
            std::vector<pid_t> trainers;
            for (WsClient& child : children) {
                ASSERT_EQ(openSession(child, server.port), 101);
                sendText(child, "size 80 25");
                ASSERT_TRUE(waitForOutput(child, "size 80x25\r\n", kWait));
                std::smatch found;
                ASSERT_TRUE(
                    std::regex_search(child.output, found, std::regex("stand-in pid ([0-9]+)")));
                trainers.push_back(std::stoi(found[1]));
            }
            sendKeys(children[0], "ignorehup\r");  // one that a hang-up alone does not end
            ASSERT_TRUE(waitForOutput(children[0], "line 69", kWait));
            const int status = server.stop(signal);
            ASSERT_NE(status, -1) << "the server did not end";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            for (const pid_t trainer : trainers) {
                EXPECT_TRUE(waitGone(trainer, 1000)) << "trainer " << trainer << " left behind";
            }
            for (WsClient& child : children) EXPECT_EQ(waitForClose(child, kWait), 1001);
        }
        KlasseServer again({"--listen", "127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(again.port, port) << again.log();
        WsClient child;
        ASSERT_EQ(openSession(child, again.port), 101);
        sendText(child, "size 80 25");
        EXPECT_TRUE(waitForOutput(child, "size 80x25\r\n", kWait));
    }
}

}  // namespace
}  // namespace zk::testing
