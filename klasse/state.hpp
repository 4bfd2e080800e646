// SPDX-License-Identifier: GPL-3.0-or-later
// The server's state, with its limits, and what its parts do with it: the HTTP side (http.cpp),
// the WebSocket side (websocket.cpp), the sessions with their trainers and timers (session.cpp),
// the trainer's pseudo-terminal (pty.cpp), and the loop's log and names (server.cpp). The loop
// itself is server.hpp's.
#pragma once

#include <libwebsockets.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "klasse/assets.hpp"
#include "klasse/checks.hpp"
#include "klasse/options.hpp"
#include "klasse/protocol.hpp"
#include "klasse/trainer.hpp"

namespace zk {

// Sizes the server holds to, whatever a client sends or a trainer writes.
constexpr std::size_t kMaxKeysMessage = 4096;    // bytes in one binary message
constexpr std::size_t kMaxTextMessage = 64;      // bytes in one text message
constexpr std::size_t kMaxQueuedOutput = 65536;  // output a slow client has not taken yet
constexpr std::size_t kMaxQueuedKeys = 65536;    // keys the trainer has not taken yet
constexpr std::size_t kWriteChunk = 16384;       // bytes of output in one message
constexpr int kMaxHeaderBytes = 4096;            // all of a request's headers
constexpr lws_usec_t kStartWait = 1'000'000;     // for the first size message, then 80x25
constexpr lws_usec_t kKillAfter = 2'000'000;     // for a trainer that outlives its hang-up

enum class SessionState { Waiting, Running, Ending };

struct Server;
struct Session;

// A session's one timer; the timer's callback finds its session through it (the list element is
// first, so the callback's pointer is the wrapper's).
struct SessionTimer {
    lws_sorted_usec_list_t sul;
    Session* session;
};

// One child's connection and trainer. It lives until both are gone and the trainer is reaped.
struct Session {
    Server* server = nullptr;
    lws* socket = nullptr;  // null once the WebSocket is gone
    lws* pty = nullptr;     // null once the pseudo-terminal is closed
    bool ptyClosing = false;
    Trainer trainer;
    bool reaped = false;
    int status = 0;
    SessionState state = SessionState::Waiting;
    std::string address;  // for the per-address cap only: never logged
    std::string output;   // for the client, not yet sent
    std::string keys;     // for the trainer, not yet taken
    std::string text;     // the text message being received
    std::size_t messageBytes = 0;
    std::uint16_t closeCode = 0;  // to close with, once the output is sent where `flush`
    bool flush = false;
    bool held = false;  // the pty is not read: the client has not taken the output
    bool pingDue = false;
    lws_usec_t opened = 0, lastHeard = 0, lastKey = 0, heldSince = 0, pingSent = 0;
    lws_usec_t ptyClosed = 0;
    SessionTimer timer{};
};

// The counts the log shows: nothing about who.
struct Counts {
    long opened = 0, full = 0, ended = 0, idle = 0, stuck = 0, vanished = 0, refused = 0;
    long malformed = 0;
};

// A timer of the server's own (the log's, the end's), found from its list element likewise.
struct ServerTimer {
    lws_sorted_usec_list_t sul;
    Server* server;
};

struct Server {
    Options options;
    OwnNames names;
    lws_usec_t namesRead = 0;
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    std::list<Session> sessions;
    std::map<std::string, int> perAddress;
    Counts counts;
    bool countsChanged = false;
    bool stopping = false;
    bool done = false;
    bool tearingDown = false;  // the loop is over: callbacks change nothing
    ServerTimer logTimer{};
    ServerTimer stopTimer{};
};

// What lws keeps per connection of the page's protocol: a file being sent, or a session.
// lws allocates it zeroed, without a constructor: plain fields only.
struct PerSocket {
    const char* sending;  // the rest of a file being sent
    std::size_t sendingLength;
    Session* session;
    std::uint16_t refuseWith;  // a WebSocket closed at once (the class is full)
};

// server.cpp: the names the server answers to, read again where stale; the log.
void refreshNames(Server& server, bool ifStale);
void logLine(const std::string& line);
void noteChange(Server& server);

// http.cpp: the page's files; the checks of a WebSocket's handshake.
int onHttp(Server& server, lws* wsi, PerSocket& per, lws_callback_reasons reason, void* in,
           std::size_t len);
bool handshakeAllowed(Server& server, lws* wsi);

// websocket.cpp
int onWebSocket(Server& server, lws* wsi, PerSocket& per, lws_callback_reasons reason, void* in,
                std::size_t len);
// The trainer's output just queued goes to the browser: at once where the socket has room, else
// in its writeable callback.
void sendOutput(Session& session);

// session.cpp: a session within the caps, its timers, its end.
Session* openSession(Server& server, lws* socket);
void applySize(Session& session, TerminalSize size);
void socketGone(Session& session);
void endSession(Session& session, CloseCode code, bool flush);
void trainerGone(Session& session);  // its terminal closed: told once reaped; may free it
void trainerReaped(Server& server, pid_t pid, int status);
void stopAll(Server& server);
void scheduleCheck(Session& session);

// pty.cpp: the trainer's side.
void beginTrainer(Session& session, TerminalSize size);
void hold(Session& session, bool held);
void takeKeys(Session& session, const char* bytes, std::size_t length);
void outputTaken(Session& session);
void closePty(Session& session);
int onPty(lws* wsi, lws_callback_reasons reason);

}  // namespace zk
