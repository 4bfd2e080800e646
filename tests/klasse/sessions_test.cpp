// SPDX-License-Identifier: GPL-3.0-or-later
// A session's life through the real server with the stand-in trainer: started at the page's size,
// resized, keys in as sent, the trainer's end as the close code, and every way a session ends
// leaving no process behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "klasse/running_server.hpp"
#include "klasse/ws_client.hpp"

namespace zk::testing {
namespace {

constexpr int kWait = 5000;

// The stand-in's pid from its first line.
pid_t trainerPid(WsClient& client) {
    EXPECT_TRUE(waitForOutput(client, "stand-in pid ", kWait));
    // The line end is awaited too, or a pid that arrived in two pieces could be read short, 1234
    // as 12.
    EXPECT_TRUE(waitForOutput(client, "\r\n", kWait));
    std::smatch found;
    const std::regex pid("stand-in pid ([0-9]+)");
    return std::regex_search(client.output, found, pid) ? std::stoi(found[1]) : -1;
}

struct KlasseSessions : ::testing::Test {
    // As a member the server starts before SetUp and is ended by its destructor after the test,
    // whichever way that ends.
    KlasseServer server;
    void SetUp() override { ASSERT_GT(server.port, 0) << server.log(); }
};

TEST_F(KlasseSessions, TheTrainerStartsAtThePagesSizeAndEveryResizeReachesIt) {
    WsClient client;
    ASSERT_EQ(openSession(client, server.port), 101);
    sendText(client, "size 42 30");
    EXPECT_TRUE(waitForOutput(client, "size 42x30\r\n", kWait)) << client.output;
    sendText(client, "size 100 40");
    EXPECT_TRUE(waitForOutput(client, "size 100x40\r\n", kWait)) << client.output;
    // 5000 columns come down to 300, and 1 row rises to 5.
    sendText(client, "size 5000 1");  // clamped
    EXPECT_TRUE(waitForOutput(client, "size 300x5\r\n", kWait)) << client.output;
}

TEST_F(KlasseSessions, WithoutASizeMessageTheTrainerStartsAt80By25) {
    WsClient client;
    ASSERT_EQ(openSession(client, server.port), 101);
    EXPECT_TRUE(waitForOutput(client, "size 80x25\r\n", kWait)) << client.output;
}

TEST_F(KlasseSessions, KeysReachTheTrainerByteForByte) {
    WsClient client;
    ASSERT_EQ(openSession(client, server.port), 101);
    sendText(client, "size 80 25");
    trainerPid(client);
    // The keypad's keys, a UTF-8 umlaut, a cursor key, split over two messages.
    sendKeys(client, "0123456789\x7f\x1b");
    // The \r ends the line and is not reported. The escape that closes the first message must
    // arrive as it is, not held back for the sequence that follows.
    sendKeys(client, "\xc3\xb6\x1b[A\r");
    EXPECT_TRUE(
        waitForOutput(client, "line 30 31 32 33 34 35 36 37 38 39 7f 1b c3 b6 1b 5b 41\r\n", kWait))
        << client.output;
}

TEST_F(KlasseSessions, TheTrainerGetsNoArgumentAFixedEnvironmentAndNoDescriptorOfTheServers) {
    WsClient other;  // another child's socket is open in the server meanwhile
    ASSERT_EQ(openSession(other, server.port), 101);
    WsClient client;
    Handshake hostile;
    // Were request headers handed on to the trainer, this one would show up in the environment it
    // reports.
    hostile.extra = "X-Evil: $(reboot)\r\n";
    ASSERT_EQ(openSession(client, server.port, hostile), 101);
    sendText(client, "size 80 25");
    trainerPid(client);
    sendKeys(client, "env\r");
    // Started as root, the server runs its trainers as nobody.
    const uid_t user = geteuid() == 0 ? getpwnam("nobody")->pw_uid : geteuid();
    // "argc 1" is the program's name alone, and the three descriptors are 0, 1 and 2. A listening
    // socket or the other session's socket left open in the child would raise the count.
    EXPECT_TRUE(waitForOutput(client,
                              "argc 1 env TERM=xterm-256color LANG=C.UTF-8 fds 3 cwd / uid " +
                                  std::to_string(user) + "\r\n",
                              kWait))
        << client.output;
}

TEST_F(KlasseSessions, TheTrainersEndClosesTheSocketWithItsStatusAfterItsLastOutput) {
    for (const int status : {0, 7, 106, 255}) {
        WsClient client;
        ASSERT_EQ(openSession(client, server.port), 101);
        sendText(client, "size 80 25");
        const pid_t pid = trainerPid(client);
        // The trainer exits right after this output, so its tail may still be in the terminal when
        // the process ends. The server has to read it out before it closes the socket.
        sendKeys(client, "big 100000\r");
        sendKeys(client, "exit " + std::to_string(status) + "\r");
        EXPECT_EQ(waitForClose(client, kWait), 4000 + status);
        EXPECT_NE(client.output.find("big done"), std::string::npos) << "the last output lost";
        // A zombie counts as still there, so this also checks that the server collected the exit
        // status.
        EXPECT_TRUE(waitGone(pid, kWait)) << "not reaped";
    }
}

TEST_F(KlasseSessions, ATrainerKilledFromOutsideShowsItsEnd) {
    for (const int signal : {SIGKILL, SIGTERM, SIGUSR1}) {
        WsClient client;
        ASSERT_EQ(openSession(client, server.port), 101);
        sendText(client, "size 80 25");
        const pid_t pid = trainerPid(client);
        // trainerPid gives -1 when it found no pid, and kill would take that as every process in
        // reach.
        ASSERT_GT(pid, 0);
        kill(pid, signal);
        EXPECT_EQ(waitForClose(client, kWait), 4000 + 128 + signal);
        EXPECT_TRUE(waitGone(pid, kWait));
    }
}

TEST_F(KlasseSessions, ASocketClosedEndsItsTrainerAsAtAHangUpAndTheOthersGoOn) {
    WsClient stays;
    ASSERT_EQ(openSession(stays, server.port), 101);
    sendText(stays, "size 80 25");
    trainerPid(stays);
    for (const bool politely : {true, false}) {
        WsClient client;
        ASSERT_EQ(openSession(client, server.port), 101);
        sendText(client, "size 80 25");
        const pid_t pid = trainerPid(client);
        // The two bytes are the close code in network order: 0x03e9 is 1001, "going away".
        if (politely) sendFrame(client, Opcode::Close, std::string("\x03\xe9", 2));
        close(client.fd);  // a tab closed; then a socket just dropped
        // The kernel may give the same number to the next socket, so the client must not keep it.
        client.fd = -1;
        EXPECT_TRUE(waitGone(pid, 1500)) << "the trainer outlived its socket";
    }
    sendKeys(stays, "still\r");
    EXPECT_TRUE(waitForOutput(stays, "line 73 74 69 6c 6c\r\n", kWait));
    // Only the trainer of the session that stayed is left, and no zombie of the two that ended.
    EXPECT_EQ(childrenOf(server.pid).size(), 1u);
}

TEST_F(KlasseSessions, ATrainerThatOutlivesItsHangUpIsKilledAndReaped) {
    WsClient client;
    ASSERT_EQ(openSession(client, server.port), 101);
    sendText(client, "size 80 25");
    const pid_t pid = trainerPid(client);
    sendKeys(client, "ignorehup\r");
    ASSERT_TRUE(waitForOutput(client, "line 69 67", kWait));
    close(client.fd);
    client.fd = -1;
    EXPECT_TRUE(waitGone(pid, 4000)) << "still there after the hang-up and the kill";
}

}  // namespace
}  // namespace zk::testing
