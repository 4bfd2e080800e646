// SPDX-License-Identifier: GPL-3.0-or-later
#include "klasse/ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace zk::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as a wait without end; a deadline already
// past gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads what there is within the time; false once the socket is closed or the time is over.
bool readMore(WsClient& client, Clock::time_point deadline) {
    pollfd p{client.fd, POLLIN, 0};
    // A timeout (0) and an error (below 0) both end the reading. With 0 ms left, poll still
    // reports bytes that are already there.
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[65536];
    const ssize_t got = read(client.fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    client.pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// send may take only a part, so it goes on with the rest. A failure ends it without a word to the
// caller; MSG_NOSIGNAL keeps a closed peer from ending the test process with SIGPIPE.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// A whole frame from the front of `pending`, taken off it.
std::optional<Frame> takeFrame(std::string& pending) {
    // Until the whole frame is there, `pending` stays as it is, so the caller can read more and
    // try again.
    if (pending.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(pending[i]); };
    std::size_t length = byte(1) & 0x7f;
    std::size_t at = 2;
    // Lengths above 125 follow in 2 or 8 bytes, highest first: 126, 01, 2C gives 300 with the
    // payload at byte 4, so 304 bytes must be there.
    if (length == 126) {
        if (pending.size() < 4) return std::nullopt;
        length = (byte(2) << 8) | byte(3);
        at = 4;
    } else if (length == 127) {
        if (pending.size() < 10) return std::nullopt;
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
        at = 10;
    }
    if (pending.size() < at + length) return std::nullopt;
    Frame frame{static_cast<Opcode>(byte(0) & 0x0f), pending.substr(at, length),
                (byte(0) & 0x80) != 0};
    pending.erase(0, at + length);
    return frame;
}

}  // namespace

// The code is the first two payload bytes, highest first: 03 E8 gives 1000. The casts keep a byte
// above 7F from turning negative.
int Frame::closeCode() const {
    if (payload.size() < 2) return 1005;
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

WsClient::WsClient(WsClient&& other) noexcept
    : fd(other.fd),
      pending(std::move(other.pending)),
      answerPings(other.answerPings),
      output(std::move(other.output)),
      closedWith(other.closedWith) {
    // The descriptor has one owner; without this both destructors would close it.
    other.fd = -1;
}

WsClient::~WsClient() {
    if (fd >= 0) close(fd);
}

int connectTo(int port, const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The port stays 0, so the system picks one and only the address is fixed.
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Small frames leave at once instead of waiting to be joined with later ones.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Needs a fresh client: `fd` is overwritten and the answer is searched from the start of
// `pending`. Gives -1 without a connection and 0 where no full HTTP/1.1 head came within 5
// seconds.
int openSession(WsClient& client, int port, const Handshake& handshake) {
    client.fd = connectTo(port, handshake.from);
    if (client.fd < 0) return -1;
    const std::string host =
        handshake.host.empty() ? "127.0.0.1:" + std::to_string(port) : handshake.host;
    std::string request = "GET " + handshake.path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    if (handshake.origin != "-") {
        request +=
            "Origin: " + (handshake.origin.empty() ? "http://" + host : handshake.origin) + "\r\n";
    }
    // `extra` ends its own lines, so this CR LF makes the empty line that closes the head.
    request += handshake.extra + "\r\n";
    writeAll(client.fd, request);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::size_t end;
    while ((end = client.pending.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(client, deadline)) return 0;
    }
    const std::string head = client.pending.substr(0, end);
    // Frames may have arrived together with the head; what follows it stays in `pending` for
    // readFrame.
    client.pending.erase(0, end + 4);
    // 12 is the 9 characters of "HTTP/1.1 " and three digits: "HTTP/1.1 101" gives 101.
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(head.substr(9, 3));
}

// Frames from a client must be masked. The generator is shared by all calls without a lock, so
// frames are to be sent from one thread.
void sendFrame(WsClient& client, Opcode opcode, std::string_view payload, bool fin) {
    static std::mt19937 random{std::random_device{}()};
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | static_cast<int>(opcode));
    // The shortest length form that fits, as takeFrame reads it: 125 in the second byte itself,
    // 300 as 126 and two bytes, 65536 as 127 and eight.
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((payload.size() >> shift) & 0xff);
        }
    }
    const std::uint32_t mask = random();
    char key[4];
    for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((mask >> (8 * i)) & 0xff);
    frame.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    writeAll(client.fd, frame);
}

std::optional<Frame> readFrame(WsClient& client, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Frames already in `pending` come before the socket is asked, so they are given even with
        // a timeout of 0.
        if (std::optional<Frame> frame = takeFrame(client.pending)) {
            if (frame->opcode == Opcode::Ping && client.answerPings) {
                sendFrame(client, Opcode::Pong, frame->payload);
            } else if (frame->opcode == Opcode::Binary || frame->opcode == Opcode::Continuation) {
                // The later parts of a split message come as Continuation, so they are added too.
                client.output += frame->payload;
            } else if (frame->opcode == Opcode::Close) {
                client.closedWith = frame->closeCode();
            }
            return frame;
        }
        if (!readMore(client, deadline)) {
            // readMore gives false for both reasons; time left over means the socket is gone. A
            // code from an earlier Close is kept.
            if (remainingMs(deadline) > 0 && !client.closedWith) client.closedWith = -1;
            return std::nullopt;
        }
    }
}

bool waitForOutput(WsClient& client, std::string_view text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches all output since the client began, so text split over frames is found and text from
    // before the call counts.
    while (client.output.find(text) == std::string::npos) {
        if (client.closedWith || remainingMs(deadline) == 0) return false;
        readFrame(client, remainingMs(deadline));
    }
    return true;
}

int waitForClose(WsClient& client, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!client.closedWith && remainingMs(deadline) > 0)
        readFrame(client, remainingMs(deadline));
    return client.closedWith;
}

std::string httpRequest(int port, const std::string& request, int timeoutMs) {
    WsClient client;
    client.fd = connectTo(port);
    if (client.fd < 0) return {};
    writeAll(client.fd, request);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const std::size_t end = client.pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // These answers have no body even if they name a length; waiting for one would use up
            // the whole timeout.
            if (request.starts_with("HEAD ") || client.pending.starts_with("HTTP/1.1 304")) {
                return client.pending;
            }
            // The name must come in lower case and before the head's end, so a body holding the
            // same words does not count. Without it, reading goes on until the connection closes
            // or the time is over.
            const std::size_t at = client.pending.find("content-length: ");
            if (at != std::string::npos && at < end) {
                const std::size_t length = std::stoul(client.pending.substr(at + 16));
                if (client.pending.size() >= end + 4 + length) return client.pending;
            }
        }
        if (!readMore(client, deadline)) return client.pending;
    }
}

}  // namespace zk::testing
