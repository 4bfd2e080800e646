// SPDX-License-Identifier: GPL-3.0-or-later
// The WebSocket side of a session: the handshake's checks, the caps, keys and size messages in,
// output and pings out, the close codes.
#include <algorithm>

#include "klasse/state.hpp"

namespace zk {
namespace {

int closeWith(lws* wsi, std::uint16_t code) {
    lws_close_reason(wsi, static_cast<lws_close_status>(code), nullptr, 0);
    return -1;
}

// A message the page never sends: the socket is closed with its code and the trainer ended.
int refuse(Session& session, lws* wsi, CloseCode code) {
    ++session.server->counts.malformed;
    noteChange(*session.server);
    session.state = SessionState::Ending;
    closePty(session);
    return closeWith(wsi, static_cast<std::uint16_t>(code));
}

int receive(Session& session, lws* wsi, const char* in, std::size_t len) {
    session.lastHeard = lws_now_usecs();
    session.pingSent = 0;
    if (lws_is_first_fragment(wsi)) {
        session.messageBytes = 0;
        session.text.clear();
    }
    session.messageBytes += len;
    const bool binary = lws_frame_is_binary(wsi) != 0;
    if (session.messageBytes > (binary ? kMaxKeysMessage : kMaxTextMessage)) {
        return refuse(session, wsi, CloseCode::TooBig);
    }
    if (binary) {
        if (session.keys.size() + len > kMaxQueuedKeys)
            return refuse(session, wsi, CloseCode::TooBig);
        takeKeys(session, in, len);
        return 0;
    }
    session.text.append(in, len);
    if (!lws_is_final_fragment(wsi)) return 0;
    const std::optional<TerminalSize> size = parseSizeMessage(session.text);
    if (!size) return refuse(session, wsi, CloseCode::Malformed);
    applySize(session, *size);
    scheduleCheck(session);
    return 0;
}

// One message of the queued output; -1 where the socket failed.
int sendChunk(Session& session, lws* wsi) {
    static unsigned char buffer[LWS_PRE + kWriteChunk];
    const std::size_t length = std::min(kWriteChunk, session.output.size());
    std::copy_n(session.output.begin(), length, buffer + LWS_PRE);
    if (lws_write(wsi, buffer + LWS_PRE, length, LWS_WRITE_BINARY) < static_cast<int>(length)) {
        return -1;
    }
    session.output.erase(0, length);
    outputTaken(session);
    if (!session.output.empty() || session.closeCode) lws_callback_on_writable(wsi);
    return 0;
}

int writeable(Session& session, lws* wsi) {
    if (session.closeCode && !session.flush) return closeWith(wsi, session.closeCode);
    if (session.pingDue) {
        session.pingDue = false;
        // With a payload: lws tells of no pong that comes back empty.
        unsigned char ping[LWS_PRE + 2] = {};
        ping[LWS_PRE] = 'z';
        ping[LWS_PRE + 1] = 'k';
        if (lws_write(wsi, ping + LWS_PRE, 2, LWS_WRITE_PING) < 0) return -1;
        lws_callback_on_writable(wsi);
        return 0;
    }
    if (!session.output.empty()) return sendChunk(session, wsi);
    if (session.closeCode) return closeWith(wsi, session.closeCode);
    return 0;
}

}  // namespace

void sendOutput(Session& session) {
    lws* wsi = session.socket;
    // Sent at once where the socket has room, so that an echo goes out in the turn of the loop
    // that read it: each turn looks at every descriptor, two a child, and a turn more for the
    // socket's room made a key's echo wait for it, some 150 us with 500 children
    // (bench/README.md). The queue's head goes first, so the order holds. A ping or a close that
    // waits, or output that lws holds from a write cut short, waits for the socket's turn.
    if (session.closeCode || session.pingDue || lws_send_pipe_choked(wsi)) {
        lws_callback_on_writable(wsi);
    } else if (sendChunk(session, wsi) < 0) {
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
}

int onWebSocket(Server& server, lws* wsi, PerSocket& per, lws_callback_reasons reason, void* in,
                std::size_t len) {
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return handshakeAllowed(server, wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED:
            per.session = server.stopping ? nullptr : openSession(server, wsi);
            if (!per.session) {
                per.refuseWith = static_cast<std::uint16_t>(server.stopping ? CloseCode::GoingDown
                                                                            : CloseCode::Full);
                lws_callback_on_writable(wsi);
            }
            return 0;
        case LWS_CALLBACK_RECEIVE:
            return per.session ? receive(*per.session, wsi, static_cast<const char*>(in), len) : 0;
        case LWS_CALLBACK_RECEIVE_PONG:
            if (per.session) {
                per.session->lastHeard = lws_now_usecs();
                per.session->pingSent = 0;
                scheduleCheck(*per.session);
            }
            return 0;
        case LWS_CALLBACK_SERVER_WRITEABLE:
            if (per.refuseWith) return closeWith(wsi, per.refuseWith);
            return per.session ? writeable(*per.session, wsi) : 0;
        case LWS_CALLBACK_CLOSED:
            if (per.session) socketGone(*per.session);
            per.session = nullptr;
            return 0;
        default:
            return 0;
    }
}

}  // namespace zk
