// SPDX-License-Identifier: GPL-3.0-or-later
// A WebSocket client of the tests' own, on a plain socket: it can also do what no browser does
// (send a frame too big, stop answering pings, stop reading, leave a handshake half done).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zk::testing {

enum class Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct Frame {
    Opcode opcode = Opcode::Binary;
    std::string payload;
    bool fin = true;
    int closeCode() const;  // of a Close frame: its code, 1005 where it gives none
};

struct Handshake {
    std::string path = "/session";
    std::string host;    // empty: 127.0.0.1:PORT
    std::string origin;  // empty: http:// and the host; "-" for none
    std::string extra;   // more header lines, each ending in \r\n
    std::string from;    // the local address to connect from ("127.0.0.2"), empty for any
};

struct WsClient {
    int fd = -1;
    std::string pending;  // bytes read and not yet taken as frames
    bool answerPings = true;
    std::string output;  // the terminal's output received so far (binary messages)
    int closedWith = 0;  // the server's close code once it closed, -1 for a socket just gone

    WsClient() = default;
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;
    WsClient(WsClient&& other) noexcept;
    ~WsClient();
};

// A plain TCP connection to the server, from `from` where given; -1 where it fails.
int connectTo(int port, const std::string& from = "");

// Connects and shakes hands; gives the HTTP status the server answered (101 for a WebSocket).
int openSession(WsClient& client, int port, const Handshake& handshake = {});

void sendFrame(WsClient& client, Opcode opcode, std::string_view payload, bool fin = true);
inline void sendKeys(WsClient& c, std::string_view keys) {
    sendFrame(c, Opcode::Binary, keys);
}
inline void sendText(WsClient& c, std::string_view text) {
    sendFrame(c, Opcode::Text, text);
}

// The next frame within `timeoutMs`, or nothing. Pings are answered where `answerPings`; binary
// messages are added to `output`; a Close sets `closedWith`.
std::optional<Frame> readFrame(WsClient& client, int timeoutMs);

// Reads until `output` holds `text` (true), or the socket closes or `timeoutMs` passes (false).
bool waitForOutput(WsClient& client, std::string_view text, int timeoutMs);

// Reads until the server closes; gives its close code, -1 for a socket closed without a Close,
// 0 when `timeoutMs` passed first.
int waitForClose(WsClient& client, int timeoutMs);

// One HTTP request on a new connection; gives the whole answer as it came (headers and body).
std::string httpRequest(int port, const std::string& request, int timeoutMs = 3000);

}  // namespace zk::testing
