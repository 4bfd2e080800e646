// SPDX-License-Identifier: GPL-3.0-or-later
// A session's life: opened within the caps, its trainer started at the page's size, keys in and
// output out with the trainer held for a slow client, its timers (the start, the pings, the idle
// time, the stuck client, the kill of a trainer that outlives its hang-up), and its end.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "klasse/server.hpp"

namespace zk {
namespace {

constexpr std::string_view kIdleLine =
    "\r\n\r\nZu lange keine Eingabe: dieses Zifferkauz ist beendet.\r\n";

lws_usec_t seconds(int count) { return static_cast<lws_usec_t>(count) * 1'000'000; }

// The address as the caps count it: an IPv4 peer on a dual-stack socket is its IPv4 address.
std::string peerAddress(lws* socket) {
    char buffer[128] = {};
    lws_get_peer_simple(socket, buffer, sizeof buffer);
    std::string_view address = buffer;
    if (address.starts_with("::ffff:")) address.remove_prefix(7);
    return std::string(address);
}

void freeIfDone(Session& session) {
    if (session.socket || session.pty || (session.trainer.pid > 0 && !session.reaped)) return;
    Server& server = *session.server;
    lws_sul_cancel(&session.timer.sul);
    if (--server.perAddress[session.address] <= 0) server.perAddress.erase(session.address);
    server.sessions.remove_if([&session](const Session& s) { return &s == &session; });
    noteChange(server);
    if (server.stopping && server.sessions.empty()) {
        server.done = true;
        lws_cancel_service(server.context);
    }
}

// Once the trainer has ended and its terminal is drained, the page is told how it ended.
void endIfTrainerGone(Session& session) {
    if (session.pty || !session.reaped) return;
    if (session.state != SessionState::Ending) {
        ++session.server->counts.ended;
        endSession(session, static_cast<CloseCode>(trainerEndCode(session.status)), true);
    }
    freeIfDone(session);
}

void beginTrainer(Session& session, TerminalSize size) {
    Server& server = *session.server;
    session.state = SessionState::Running;
    session.trainer = startTrainer(server.options.trainer, size);
    if (session.trainer.pid < 0) {
        logLine("Fehler: kein Pseudo-Terminal oder Prozess für das Übungsprogramm");
        endSession(session, CloseCode::ServerError, false);
        return;
    }
    lws_sock_file_fd_type fd{};
    fd.filefd = session.trainer.master;
    session.pty =
        lws_adopt_descriptor_vhost(server.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, "klasse-pty", nullptr);
    if (!session.pty) {
        logLine("Fehler: das Pseudo-Terminal ließ sich nicht übernehmen");
        close(session.trainer.master);
        kill(session.trainer.pid, SIGKILL);
        session.ptyClosed = lws_now_usecs();
        endSession(session, CloseCode::ServerError, false);
        return;
    }
    lws_set_opaque_user_data(session.pty, &session);
    if (!session.keys.empty()) lws_callback_on_writable(session.pty);
}

void hold(Session& session, bool held) {
    if (session.held == held || !session.pty) return;
    session.held = held;
    session.heldSince = lws_now_usecs();
    lws_rx_flow_control(session.pty, held ? 0 : 1);
    scheduleCheck(session);
}

void check(Session& session, lws_usec_t now) {
    const Options& options = session.server->options;
    if (session.state == SessionState::Waiting && now - session.opened >= kStartWait) {
        beginTrainer(session, TerminalSize{});
    }
    if (session.socket && session.state != SessionState::Ending) {
        if (session.pingSent && now - session.pingSent >= seconds(options.pingSeconds)) {
            // Nothing came back: the peer has gone without a word (asleep, out of the network).
            ++session.server->counts.vanished;
            session.state = SessionState::Ending;
            lws_set_timeout(session.socket, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
            closePty(session);
        } else if (!session.pingSent &&
                   now - session.lastHeard >= seconds(options.pingSeconds)) {
            session.pingDue = true;
            session.pingSent = now;
            lws_callback_on_writable(session.socket);
        } else if (options.idleSeconds > 0 && session.state == SessionState::Running &&
                   now - session.lastKey >= seconds(options.idleSeconds)) {
            ++session.server->counts.idle;
            closePty(session);
            session.output += kIdleLine;
            endSession(session, CloseCode::Idle, true);
        } else if (session.held && now - session.heldSince >= seconds(options.stuckSeconds)) {
            // A client that takes nothing would never take a close either: the close frame goes
            // where it still can, and the connection is dropped all the same.
            ++session.server->counts.stuck;
            session.state = SessionState::Ending;
            closePty(session);
            lws_close_reason(session.socket, static_cast<lws_close_status>(CloseCode::Stuck),
                             nullptr, 0);
            lws_set_timeout(session.socket, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
        }
    }
    if (session.ptyClosed && session.trainer.pid > 0 && !session.reaped &&
        now - session.ptyClosed >= kKillAfter) {
        kill(session.trainer.pid, SIGKILL);
    }
    scheduleCheck(session);
}

void onTimer(lws_sorted_usec_list_t* sul) {
    Session& session = *reinterpret_cast<SessionTimer*>(sul)->session;
    check(session, lws_now_usecs());
}

// Reads what the trainer wrote, as much as the client's queue has room for.
int readPty(Session& session) {
    char buffer[kWriteChunk];
    const std::size_t room = kMaxQueuedOutput - std::min(kMaxQueuedOutput, session.output.size());
    if (room == 0 || !session.socket) {
        hold(session, true);
        return 0;
    }
    const ssize_t got = read(session.trainer.master, buffer, std::min(room, sizeof buffer));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (got <= 0) return -1;  // the trainer's side is closed: it has ended
    session.output.append(buffer, static_cast<std::size_t>(got));
    lws_callback_on_writable(session.socket);
    if (session.output.size() >= kMaxQueuedOutput) hold(session, true);
    return 0;
}

int writePty(Session& session) {
    while (!session.keys.empty()) {
        const ssize_t put = write(session.trainer.master, session.keys.data(), session.keys.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            // The trainer has not taken what came: no more from this client until it has.
            if (session.socket) lws_rx_flow_control(session.socket, 0);
            lws_callback_on_writable(session.pty);
            return 0;
        }
        if (put < 0) return -1;
        session.keys.erase(0, static_cast<std::size_t>(put));
    }
    if (session.socket) lws_rx_flow_control(session.socket, 1);
    return 0;
}

}  // namespace

Session* openSession(Server& server, lws* socket) {
    const std::string address = peerAddress(socket);
    const auto same = server.perAddress.find(address);
    if (static_cast<int>(server.sessions.size()) >= server.options.maxSessions ||
        (same != server.perAddress.end() && same->second >= server.options.maxPerAddress)) {
        ++server.counts.full;
        noteChange(server);
        return nullptr;
    }
    Session& session = server.sessions.emplace_back();
    session.server = &server;
    session.socket = socket;
    session.address = address;
    session.timer.session = &session;
    ++server.perAddress[address];
    session.opened = session.lastHeard = session.lastKey = lws_now_usecs();
    ++server.counts.opened;
    noteChange(server);
    scheduleCheck(session);
    return &session;
}

void applySize(Session& session, TerminalSize size) {
    if (session.state == SessionState::Waiting) {
        beginTrainer(session, size);
    } else if (session.pty) {
        resizeTrainer(session.trainer.master, size);
    }
}

void takeKeys(Session& session, const char* bytes, std::size_t length) {
    session.lastKey = lws_now_usecs();
    if (session.state == SessionState::Ending) return;
    session.keys.append(bytes, length);
    if (session.pty && !session.ptyClosing) {
        writePty(session);
    } else if (session.socket) {
        // Until the trainer has started and taken them, no more come from this client.
        lws_rx_flow_control(session.socket, 0);
    }
}

void outputTaken(Session& session) {
    if (session.held && session.output.size() <= kMaxQueuedOutput / 2) hold(session, false);
}

void socketGone(Session& session) {
    session.socket = nullptr;
    session.state = SessionState::Ending;
    closePty(session);
    freeIfDone(session);
}

void endSession(Session& session, CloseCode code, bool flush) {
    if (!session.socket || session.closeCode) return;
    session.closeCode = static_cast<std::uint16_t>(code);
    session.flush = flush;
    session.state = SessionState::Ending;
    lws_callback_on_writable(session.socket);
}

void closePty(Session& session) {
    if (!session.ptyClosed && session.trainer.pid > 0) session.ptyClosed = lws_now_usecs();
    if (session.pty && !session.ptyClosing) {
        session.ptyClosing = true;
        // Closing the master side hangs the trainer's terminal up: it ends as at a hang-up.
        lws_set_timeout(session.pty, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    scheduleCheck(session);
}

void trainerReaped(Server& server, pid_t pid, int status) {
    for (Session& session : server.sessions) {
        if (session.trainer.pid != pid || session.reaped) continue;
        session.reaped = true;
        session.status = status;
        endIfTrainerGone(session);
        return;
    }
}

void stopAll(Server& server) {
    server.stopping = true;
    for (Session& session : server.sessions) {
        closePty(session);
        endSession(session, CloseCode::GoingDown, false);
    }
    if (server.sessions.empty()) server.done = true;
}

void scheduleCheck(Session& session) {
    const Options& options = session.server->options;
    const lws_usec_t now = lws_now_usecs();
    lws_usec_t next = now + seconds(3600);
    const auto consider = [&next](lws_usec_t at) { next = std::min(next, at); };
    if (session.state == SessionState::Waiting) consider(session.opened + kStartWait);
    if (session.socket && session.state != SessionState::Ending) {
        consider(session.pingSent ? session.pingSent + seconds(options.pingSeconds)
                                  : session.lastHeard + seconds(options.pingSeconds));
        if (options.idleSeconds > 0) consider(session.lastKey + seconds(options.idleSeconds));
        if (session.held) consider(session.heldSince + seconds(options.stuckSeconds));
    }
    if (session.ptyClosed && !session.reaped) consider(session.ptyClosed + kKillAfter);
    lws_sul_schedule(session.server->context, 0, &session.timer.sul, onTimer,
                     std::max<lws_usec_t>(next - now, 0));
}

int onPty(lws* wsi, lws_callback_reasons reason) {
    auto* session = static_cast<Session*>(lws_get_opaque_user_data(wsi));
    if (!session) return 0;
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE:
            return session->ptyClosing ? 0 : readPty(*session);
        case LWS_CALLBACK_RAW_WRITEABLE_FILE:
            return session->ptyClosing ? 0 : writePty(*session);
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            lws_set_opaque_user_data(wsi, nullptr);
            session->pty = nullptr;
            if (!session->ptyClosed) session->ptyClosed = lws_now_usecs();
            if (session->reaped) {
                endIfTrainerGone(*session);  // may free it
            } else {
                scheduleCheck(*session);
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace zk
