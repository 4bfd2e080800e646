// SPDX-License-Identifier: GPL-3.0-or-later
// Every cap the server holds to, each shown holding while another child goes on: sessions in all
// and per address, message and header sizes, the output queued for a slow client, idle sessions,
// vanished peers, malformed requests, half-open connections and floods. And nothing personal in
// the log.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "klasse/running_server.hpp"
#include "klasse/ws_client.hpp"
#include "support/process.hpp"

namespace zk::testing {
namespace {

constexpr int kWait = 5000;

// A child whose trainer is up and answering.
void startChild(WsClient& client, int port, const std::string& from = "") {
    Handshake handshake;
    handshake.from = from;
    ASSERT_EQ(openSession(client, port, handshake), 101);
    sendText(client, "size 80 25");
    ASSERT_TRUE(waitForOutput(client, "size 80x25\r\n", kWait)) << client.output;
}

// The child types a line and sees the trainer take it.
void stillServed(WsClient& client) {
    client.output.clear();
    sendKeys(client, "ok\r");
    EXPECT_TRUE(waitForOutput(client, "line 6f 6b\r\n", kWait)) << "the other child was stopped";
}

pid_t pidIn(const std::string& output) {
    std::smatch found;
    return std::regex_search(output, found, std::regex("stand-in pid ([0-9]+)"))
               ? std::stoi(found[1])
               : -1;
}

// The server's open sockets (its listener and its connections).
int socketsOf(pid_t pid) {
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code error;
        count += std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:");
    }
    return count;
}

TEST(KlasseCaps, SessionsInAllAndPerAddressAreCappedAndTheClassIsToldItIsFull) {
    KlasseServer server({"--max-sessions", "3", "--max-per-address", "2"});
    ASSERT_GT(server.port, 0);
    WsClient a, b, c, d, e;
    startChild(a, server.port, "127.0.0.2");
    startChild(b, server.port, "127.0.0.2");
    ASSERT_EQ(openSession(c, server.port, {"/session", "", "", "", "127.0.0.2"}), 101);
    EXPECT_EQ(waitForClose(c, kWait), 4900) << "a third from one address";
    startChild(d, server.port, "127.0.0.3");
    ASSERT_EQ(openSession(e, server.port, {"/session", "", "", "", "127.0.0.4"}), 101);
    EXPECT_EQ(waitForClose(e, kWait), 4900) << "a fourth in all";
    EXPECT_EQ(childrenOf(server.pid).size(), 3u) << "a trainer started for a refused child";
    stillServed(a);
    // A place freed is a place again.
    close(a.fd);
    a.fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int code = 4900;
    while (code == 4900 && std::chrono::steady_clock::now() < deadline) {
        WsClient again;
        ASSERT_EQ(openSession(again, server.port, {"/session", "", "", "", "127.0.0.4"}), 101);
        sendText(again, "size 80 25");
        code = waitForOutput(again, "size 80x25", 1000) ? 0 : again.closedWith;
    }
    EXPECT_EQ(code, 0);
}

TEST(KlasseCaps, MessagesTooBigOrMalformedCloseThatSocketAndEndItsTrainer) {
    KlasseServer server;
    ASSERT_GT(server.port, 0);
    WsClient other;
    startChild(other, server.port);
    struct Case {
        Opcode opcode;
        std::string payload;
        int code;
    };
    const Case cases[] = {
        {Opcode::Binary, std::string(4097, '1'), 1009},
        {Opcode::Text, "size " + std::string(60, '9') + " 25", 1009},
        {Opcode::Text, "resize 80 25", 1008},
        {Opcode::Text, "size 80 25 ", 1008},
        {Opcode::Text, "", 1008},
    };
    for (const Case& c : cases) {
        WsClient client;
        startChild(client, server.port);
        const pid_t pid = pidIn(client.output);
        sendFrame(client, c.opcode, c.payload);
        EXPECT_EQ(waitForClose(client, kWait), c.code) << c.payload.substr(0, 20);
        EXPECT_TRUE(waitGone(pid, kWait));
    }
    // A message of 4096 bytes in fragments is within the cap; one more byte is not.
    WsClient client;
    startChild(client, server.port);
    sendFrame(client, Opcode::Binary, std::string(2048, '1'), false);
    sendFrame(client, Opcode::Continuation, std::string(2048, '2'), true);
    sendKeys(client, "\r");
    EXPECT_TRUE(waitForOutput(client, " 32 32\r\n", kWait)) << "a message within the cap refused";
    sendFrame(client, Opcode::Binary, std::string(4000, '1'), false);
    sendFrame(client, Opcode::Continuation, std::string(97, '2'), true);
    EXPECT_EQ(waitForClose(client, kWait), 1009);
    stillServed(other);
}

TEST(KlasseCaps, HeadersOverTheLimitAreRefused) {
    KlasseServer server;
    ASSERT_GT(server.port, 0);
    WsClient other;
    startChild(other, server.port);
    const std::string big = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                            "\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n";
    const std::string answer = httpRequest(server.port, big);
    EXPECT_FALSE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    WsClient client;
    Handshake handshake;
    handshake.extra = "X-Big: " + std::string(8000, 'a') + "\r\n";
    EXPECT_NE(openSession(client, server.port, handshake), 101);
    stillServed(other);
}

TEST(KlasseCaps, ASlowClientHoldsItsTrainerAndIsClosedWhenItStaysStuck) {
    KlasseServer server({"--stuck", "2"});
    ASSERT_GT(server.port, 0);
    WsClient other;
    startChild(other, server.port);
    WsClient slow;
    startChild(slow, server.port);
    const pid_t pid = pidIn(slow.output);
    const int sockets = socketsOf(server.pid);
    // Small buffers, so the socket fills soon; then the client reads nothing.
    const int small = 4096;
    setsockopt(slow.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendKeys(slow, "flood\r");
    // The trainer is held: its writes stop while the client reads nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::string before = processStatFields(pid);
    EXPECT_EQ(before.front(), 'S') << "the trainer runs on: it is not held";
    stillServed(other);
    // Stuck for longer than the time: closed, the trainer ended, the other child served.
    EXPECT_TRUE(waitGone(pid, 6000)) << "a stuck client's trainer goes on";
    // The server has let the connection go: what it had sent still sits in the kernel's
    // buffers, which this client, as stuck as ever, would take minutes to read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (socketsOf(server.pid) > sockets - 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(socketsOf(server.pid), sockets - 1) << "the stuck client's connection is kept";
    stillServed(other);
    ASSERT_NE(server.stop(SIGTERM), -1);
    EXPECT_NE(server.log().find("1 hängend"), std::string::npos) << server.log();
}

TEST(KlasseCaps, ASlowClientThatCatchesUpGoesOn) {
    KlasseServer server({"--stuck", "3"});
    ASSERT_GT(server.port, 0);
    WsClient slow;
    startChild(slow, server.port);
    sendKeys(slow, "big 1000000\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // held meanwhile
    EXPECT_TRUE(waitForOutput(slow, "big done\r\n", kWait)) << "output lost or the client closed";
    EXPECT_EQ(std::count(slow.output.begin(), slow.output.end(), '.'), 1000000);
}

TEST(KlasseCaps, AnIdleSessionEndsWithAGermanLine) {
    KlasseServer server({"--idle", "2s"});
    ASSERT_GT(server.port, 0);
    WsClient idle, busy;
    startChild(idle, server.port);
    startChild(busy, server.port);
    const pid_t pid = pidIn(idle.output);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {  // the busy child types every half second
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stillServed(busy);
    }
    EXPECT_EQ(waitForClose(idle, kWait), 4901);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_NE(idle.output.find("Zu lange keine Eingabe: dieses Zifferkauz ist beendet.\r\n"),
              std::string::npos);
    EXPECT_TRUE(waitGone(pid, kWait));
    EXPECT_EQ(busy.closedWith, 0) << "a child who typed was ended";
}

TEST(KlasseCaps, AVanishedPeerIsFoundByPingsAndItsTrainerEnds) {
    KlasseServer server({"--ping", "1"});
    ASSERT_GT(server.port, 0);
    WsClient gone, there;
    startChild(gone, server.port);
    startChild(there, server.port);
    const pid_t pid = pidIn(gone.output);
    gone.answerPings = false;  // as a device asleep: nothing comes back
    const auto started = std::chrono::steady_clock::now();
    // The other child answers pings and stays, though it types nothing.
    while (processState(pid) != 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(6)) {
        readFrame(there, 50);
        readFrame(gone, 50);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(processState(pid), 0) << "the vanished peer's trainer goes on";
    EXPECT_GE(took, std::chrono::milliseconds(1500));  // a ping after a second, a second for it
    // Found after two seconds; its trainer ends within a second of that (with a margin).
    EXPECT_LT(took, std::chrono::milliseconds(3900));
    EXPECT_EQ(there.closedWith, 0);
    stillServed(there);
    ASSERT_NE(server.stop(SIGTERM), -1);
    EXPECT_NE(server.log().find("1 verschwunden"), std::string::npos) << server.log();
}

TEST(KlasseCaps, HalfOpenConnectionsAndFloodsAreClosedWhileAChildGoesOn) {
    KlasseServer server;
    ASSERT_GT(server.port, 0);
    WsClient child;
    startChild(child, server.port);
    // A TLS greeting and garbage, to a server without TLS.
    constexpr std::string_view kNotHttp = "\x16\x03\x01 garbage\r\n\r\n";
    std::vector<int> idle;  // connections that never send a whole request
    for (int i = 0; i < 300; ++i) {
        const int fd = connectTo(server.port);
        ASSERT_GE(fd, 0);
        if (i % 3 == 1) send(fd, "GET / HTTP/1.1\r\nHost: 1", 24, MSG_NOSIGNAL);
        if (i % 3 == 2) send(fd, kNotHttp.data(), kNotHttp.size(), MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    stillServed(child);
    const auto answer = httpRequest(server.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                     std::to_string(server.port) + "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "a new page refused during the flood";
    // Each is closed by the server within its time.
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (const int fd : idle) {
        bool gone = false;
        while (!gone && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            char answer[4096];  // an answer (400) may come before the close
            if (poll(&p, 1, 100) > 0) gone = recv(fd, answer, sizeof answer, 0) <= 0;
        }
        closed += gone;
        close(fd);
    }
    EXPECT_EQ(closed, 300);
    stillServed(child);
}

TEST(KlasseCaps, AFloodOfKeysReachesItsOwnTrainerAloneWhileAnotherChildGoesOn) {
    KlasseServer server;
    ASSERT_GT(server.port, 0);
    WsClient flooding, other;
    startChild(flooding, server.port);
    startChild(other, server.port);
    const std::string line = std::string(99, 'k') + "\r";
    for (int i = 0; i < 10000; ++i) sendKeys(flooding, line);  // a megabyte of keys at once
    stillServed(other);
    // Every line reaches the trainer, none is lost, none goes to the other child.
    std::string reported;
    for (int i = 0; i < 99; ++i) reported += " 6b";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t lines = 0;
    while (lines < 10000 && std::chrono::steady_clock::now() < deadline) {
        readFrame(flooding, 100);
        lines = 0;
        for (std::size_t at = 0;
             (at = flooding.output.find("line" + reported, at)) != std::string::npos; ++at) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 10000u);
    EXPECT_EQ(other.output.find("6b 6b"), std::string::npos);
    stillServed(other);
}

TEST(KlasseCaps, TheLogHoldsNoAddressNoKeysAndNoScreen) {
    KlasseServer server({"--max-per-address", "1"});
    ASSERT_GT(server.port, 0);
    {
        WsClient child, second;
        startChild(child, server.port, "127.0.0.9");
        sendKeys(child, "geheim\r");
        ASSERT_TRUE(waitForOutput(child, "line 67", kWait));
        ASSERT_EQ(openSession(second, server.port, {"/session", "", "", "", "127.0.0.9"}), 101);
        EXPECT_EQ(waitForClose(second, kWait), 4900);
        sendText(child, "bad");
        EXPECT_EQ(waitForClose(child, kWait), 1008);
    }
    ASSERT_NE(server.stop(SIGTERM), -1);
    const std::string log = server.log() + server.printed();
    EXPECT_NE(log.find("1 abgewiesen (voll)"), std::string::npos) << log;
    for (const char* secret : {"127.0.0.9", "geheim", "67 65", "stand-in", "line"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

}  // namespace
}  // namespace zk::testing
