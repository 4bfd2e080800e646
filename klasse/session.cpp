// SPDX-License-Identifier: GPL-3.0-or-later
// A session's life: opened within the caps, its trainer started at the page's size (pty.cpp),
// its timers (the start, the pings, the idle time, the stuck client, the kill of a trainer that
// outlives its hang-up), and its end.
#include <signal.h>

#include <algorithm>

#include "klasse/state.hpp"

namespace zk {
namespace {

constexpr std::string_view kIdleLine =
    "\r\n\r\nZu lange keine Eingabe: dieses Zifferkauz ist beendet.\r\n";

// Widened before multiplying: the 3600 passed by scheduleCheck gives 3,600,000,000 microseconds,
// more than a 32-bit int holds.
lws_usec_t seconds(int count) {
    return static_cast<lws_usec_t>(count) * 1'000'000;
}

// The address as the caps count it: an IPv4 peer on a dual-stack socket is its IPv4 address.
std::string peerAddress(lws* socket) {
    char buffer[128] = {};
    lws_get_peer_simple(socket, buffer, sizeof buffer);
    std::string_view address = buffer;
    if (address.starts_with("::ffff:")) address.remove_prefix(7);
    return std::string(address);
}

// Destroys the session once the socket and the pty are gone and the trainer is reaped or was never
// started. Callers must not touch the session afterwards. The timer is cancelled first because its
// list element lives inside the session.
void freeIfDone(Session& session) {
    if (session.socket || session.pty || (session.trainer.pid > 0 && !session.reaped)) return;
    Server& server = *session.server;
    lws_sul_cancel(&session.timer.sul);
    // The entry goes at zero, so the map holds only addresses that still have a session.
    if (--server.perAddress[session.address] <= 0) server.perAddress.erase(session.address);
    server.sessions.remove_if([&session](const Session& s) { return &s == &session; });
    noteChange(server);
    // The last session out ends the loop; the cancel wakes lws_service so that runServer sees
    // `done`.
    if (server.stopping && server.sessions.empty()) {
        server.done = true;
        lws_cancel_service(server.context);
    }
}

}  // namespace

// Once the trainer has ended and its terminal is drained, the page is told how it ended.
void trainerGone(Session& session) {
    // The pty's close and the reaping come in either order, and each calls here; only the later
    // one gets past this test.
    if (session.pty || !session.reaped) return;
    if (session.state != SessionState::Ending) {
        ++session.server->counts.ended;
        // The cast value need not be a named enumerator: exit status 3 gives 4003, a death by
        // signal 9 gives 4137.
        endSession(session, static_cast<CloseCode>(trainerEndCode(session.status)), true);
    }
    freeIfDone(session);
}

namespace {

// Acts on whatever is due at `now`. Of the connection's cases at most one is handled per run, the
// ping's first.
void check(Session& session, lws_usec_t now) {
    const Options& options = session.server->options;
    if (session.state == SessionState::Waiting && now - session.opened >= kStartWait) {
        beginTrainer(session, TerminalSize{});
    }
    if (session.socket && session.state != SessionState::Ending) {
        // A nonzero `pingSent` means a ping is unanswered. At 10 seconds, a silent peer is pinged
        // after 10 and dropped 10 later.
        if (session.pingSent && now - session.pingSent >= seconds(options.pingSeconds)) {
            // Nothing came back: the peer has gone without a word (asleep, out of the network).
            ++session.server->counts.vanished;
            session.state = SessionState::Ending;
            lws_set_timeout(session.socket, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
            closePty(session);
        } else if (!session.pingSent && now - session.lastHeard >= seconds(options.pingSeconds)) {
            session.pingDue = true;
            session.pingSent = now;
            lws_callback_on_writable(session.socket);
        } else if (options.idleSeconds > 0 && session.state == SessionState::Running &&
                   now - session.lastKey >= seconds(options.idleSeconds)) {
            ++session.server->counts.idle;
            // Closed before the line is appended: onPty reads nothing more once `ptyClosing` is
            // set, so no trainer output can follow the message.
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
    // The `reaped` test matters: after reaping, the system may give the pid to another process.
    if (session.ptyClosed && session.trainer.pid > 0 && !session.reaped &&
        now - session.ptyClosed >= kKillAfter) {
        kill(session.trainer.pid, SIGKILL);
    }
    // The timer fires once per scheduling, so every check has to arm the next.
    scheduleCheck(session);
}

void onTimer(lws_sorted_usec_list_t* sul) {
    Session& session = *reinterpret_cast<SessionTimer*>(sul)->session;
    check(session, lws_now_usecs());
}

}  // namespace

// Sessions that are ending still count towards both caps until freeIfDone removes them. Returns
// null when a cap is reached.
Session* openSession(Server& server, lws* socket) {
    const std::string address = peerAddress(socket);
    const auto same = server.perAddress.find(address);
    if (static_cast<int>(server.sessions.size()) >= server.options.maxSessions ||
        (same != server.perAddress.end() && same->second >= server.options.maxPerAddress)) {
        ++server.counts.full;
        noteChange(server);
        return nullptr;
    }
    // A list keeps its elements in place, which the raw pointers held by the timer and the pty's
    // opaque data rely on.
    Session& session = server.sessions.emplace_back();
    session.server = &server;
    session.socket = socket;
    session.address = address;
    session.timer.session = &session;
    ++server.perAddress[address];
    // Starting from now rather than zero keeps the ping and idle deadlines from being overdue at
    // once.
    session.opened = session.lastHeard = session.lastKey = lws_now_usecs();
    ++server.counts.opened;
    noteChange(server);
    scheduleCheck(session);
    return &session;
}

// The first size starts the trainer; later ones resize its terminal, and are dropped if there is
// none.
void applySize(Session& session, TerminalSize size) {
    if (session.state == SessionState::Waiting) {
        beginTrainer(session, size);
    } else if (session.pty) {
        resizeTrainer(session.trainer.master, size);
    }
}

void socketGone(Session& session) {
    session.socket = nullptr;
    session.state = SessionState::Ending;
    // closePty rearms the timer and freeIfDone may destroy the session, so this order must stay.
    closePty(session);
    freeIfDone(session);
}

void endSession(Session& session, CloseCode code, bool flush) {
    // The first code wins: a session closing as Idle keeps 4901 even if stopAll follows.
    if (!session.socket || session.closeCode) return;
    session.closeCode = static_cast<std::uint16_t>(code);
    session.flush = flush;
    session.state = SessionState::Ending;
    lws_callback_on_writable(session.socket);
}

void trainerReaped(Server& server, pid_t pid, int status) {
    for (Session& session : server.sessions) {
        // Reaped sessions are skipped because one may linger with its socket open while a newer
        // trainer has the same pid.
        if (session.trainer.pid != pid || session.reaped) continue;
        session.reaped = true;
        session.status = status;
        trainerGone(session);
        // trainerGone may have erased this list element, so the loop must not advance from it.
        return;
    }
}

void stopAll(Server& server) {
    server.stopping = true;
    // Neither call frees a session, so the iteration stays valid; removal comes later through
    // freeIfDone.
    for (Session& session : server.sessions) {
        closePty(session);
        endSession(session, CloseCode::GoingDown, false);
    }
    // With no session left, freeIfDone would never run to set this.
    if (server.sessions.empty()) server.done = true;
}

// Arms the timer for the earliest deadline that check acts on; the two must be kept in step. With
// a ping due in 6 seconds and the stuck limit in 5, it fires in 5. A deadline that has since moved
// later, as after a key, only causes an early check that rearms.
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
    // An overdue deadline would give a negative delay; zero runs the check on the loop's next
    // pass.
    lws_sul_schedule(session.server->context, 0, &session.timer.sul, onTimer,
                     std::max<lws_usec_t>(next - now, 0));
}

}  // namespace zk
