// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer's side of a session: started and taken into the loop, its output read as far as the
// client's queue has room (held beyond it, as at Scroll Lock), the keys written as it takes them,
// its terminal closed, which hangs it up.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "klasse/state.hpp"

namespace zk {
namespace {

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
    sendOutput(session);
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
    session.pty = lws_adopt_descriptor_vhost(server.vhost, LWS_ADOPT_RAW_FILE_DESC, fd,
                                             "klasse-pty", nullptr);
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

void closePty(Session& session) {
    if (!session.ptyClosed && session.trainer.pid > 0) session.ptyClosed = lws_now_usecs();
    if (session.pty && !session.ptyClosing) {
        session.ptyClosing = true;
        // Closing the master side hangs the trainer's terminal up: it ends as at a hang-up.
        lws_set_timeout(session.pty, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    scheduleCheck(session);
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
                trainerGone(*session);  // may free it
            } else {
                scheduleCheck(*session);
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace zk
