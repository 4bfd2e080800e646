// SPDX-License-Identifier: GPL-3.0-or-later
// The loop: the lws context and its one listener, the protocols, the signals (a signal
// descriptor among the loop's descriptors), the log of counts, the end that ends every trainer.
#include "klasse/server.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "klasse/announce.hpp"
#include "klasse/names.hpp"
#include "klasse/state.hpp"

namespace zk {
namespace {

constexpr lws_usec_t kLogEvery = 60'000'000;
constexpr lws_usec_t kNamesFresh = 5'000'000;
constexpr rlim_t kMostDescriptors = 65536;
constexpr lws_usec_t kStopWait = 5'000'000;

Server* serverOfContext(lws_context* context) {
    return static_cast<Server*>(lws_context_user(context));
}

void logCounts(Server& server) {
    const Counts& c = server.counts;
    logLine("Sitzungen: " + std::to_string(server.sessions.size()) + " offen, " +
            std::to_string(c.opened) + " seit dem Start, " + std::to_string(c.ended) +
            " vom Programm beendet, " + std::to_string(c.full) + " abgewiesen (voll), " +
            std::to_string(c.idle) + " ohne Eingabe, " + std::to_string(c.stuck) + " hängend, " +
            std::to_string(c.vanished) + " verschwunden, " + std::to_string(c.refused) +
            " fremde Anfragen, " + std::to_string(c.malformed) + " fehlerhafte Nachrichten");
    server.countsChanged = false;
}

void onLogTimer(lws_sorted_usec_list_t* sul) {
    Server& server = *reinterpret_cast<ServerTimer*>(sul)->server;
    if (server.countsChanged) logCounts(server);
    lws_sul_schedule(server.context, 0, &server.logTimer.sul, onLogTimer, kLogEvery);
}

// Clients that never answer the close are not waited for longer than this.
void onStopTimer(lws_sorted_usec_list_t* sul) {
    Server& server = *reinterpret_cast<ServerTimer*>(sul)->server;
    server.done = true;
}

void takeSignals(Server& server, int fd) {
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
            for (Reaped r = reapOne(); r.pid > 0; r = reapOne())
                trainerReaped(server, r.pid, r.status);
        } else if (!server.stopping) {
            logLine("beendet: alle Übungsprogramme werden beendet");
            stopAll(server);
            lws_sul_schedule(server.context, 0, &server.stopTimer.sul, onStopTimer, kStopWait);
        }
    }
    if (server.done) lws_cancel_service(server.context);
}

int callbackPage(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
    Server* server = serverOfContext(lws_get_context(wsi));
    if (!server || server->tearingDown || !user) {
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
    auto& per = *static_cast<PerSocket*>(user);
    switch (reason) {
        case LWS_CALLBACK_HTTP:
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return onHttp(*server, wsi, per, reason, in, len);
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        case LWS_CALLBACK_ESTABLISHED:
        case LWS_CALLBACK_RECEIVE:
        case LWS_CALLBACK_RECEIVE_PONG:
        case LWS_CALLBACK_SERVER_WRITEABLE:
        case LWS_CALLBACK_CLOSED:
            return onWebSocket(*server, wsi, per, reason, in, len);
        default:
            return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

int callbackPty(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
    Server* server = serverOfContext(lws_get_context(wsi));
    return !server || server->tearingDown ? 0 : onPty(wsi, reason);
}

int callbackSignals(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
    Server* server = serverOfContext(lws_get_context(wsi));
    if (server && !server->tearingDown && reason == LWS_CALLBACK_RAW_RX_FILE) {
        takeSignals(*server, lws_get_socket_fd(wsi));
    }
    return 0;
}

const lws_protocols kProtocols[] = {
    {"klasse", callbackPage, sizeof(PerSocket), kMaxKeysMessage, 0, nullptr, 0},
    {"klasse-pty", callbackPty, 0, 0, 0, nullptr, 0},
    {"klasse-signals", callbackSignals, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Signals come through a descriptor the loop watches, so they are acted on between callbacks.
int watchSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Two descriptors for each child, so the soft limit goes up as far as the hard one allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = std::min(limit.rlim_max, kMostDescriptors);
    setrlimit(RLIMIT_NOFILE, &limit);
}

void emitLwsLog(int, const char* line) {
    std::fprintf(stderr, "zifferkauz-klasse: %s", line);
}

lws_context* createContext(Server& server) {
    const Options& options = server.options;
    lws_context_creation_info info{};
    info.port = options.port;
    info.iface = options.address.empty() ? nullptr : options.address.c_str();
    // lws binds an IPv4 address given on an IPv6 socket to every address: an IPv4 address gets
    // an IPv4 socket, so that localhost is localhost alone.
    if (!options.address.empty() && options.address.find(':') == std::string::npos) {
        info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    }
    info.protocols = kProtocols;
    info.user = &server;
    info.server_string = "zifferkauz-klasse";
    info.alpn = "http/1.1";  // WebSockets over HTTP/1.1 only: flow control holds there
    info.max_http_header_data = kMaxHeaderBytes;
    info.timeout_secs = 5;  // a handshake or request that comes too slowly is closed
    info.timeout_secs_ah_idle = 5;
    info.keepalive_timeout = 5;
    info.pt_serv_buf_size = 16384;
    if (!options.cert.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = options.cert.c_str();
        info.ssl_private_key_filepath = options.key.c_str();
    }
    return lws_create_context(&info);
}

// Started as root (by hand, with sudo, for port 80), the server gives root up as soon as it
// listens and has read the certificate: no child's trainer runs as root.
// A parent-death signal it was started with (as a test's harness starts it) is kept: the change of
// user clears it.
bool giveUpRoot() {
    if (geteuid() != 0) return true;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return false;
    int onParentsDeath = 0;
    prctl(PR_GET_PDEATHSIG, &onParentsDeath);
    const bool given = setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
                       setuid(nobody->pw_uid) == 0 && setuid(0) != 0;
    if (onParentsDeath) prctl(PR_SET_PDEATHSIG, onParentsDeath);
    return given;
}

void finishTrainers(Server& server) {
    for (Session& session : server.sessions) {
        if (session.trainer.pid > 0 && !session.reaped) kill(session.trainer.pid, SIGKILL);
    }
    for (Session& session : server.sessions) {
        if (session.trainer.pid > 0 && !session.reaped) waitpid(session.trainer.pid, nullptr, 0);
    }
}

}  // namespace

void logLine(const std::string& line) {
    std::fprintf(stderr, "zifferkauz-klasse: %s\n", line.c_str());
}

void noteChange(Server& server) {
    server.countsChanged = true;
}

void refreshNames(Server& server, bool ifStale) {
    const lws_usec_t now = lws_now_usecs();
    if (ifStale && now - server.namesRead < kNamesFresh) return;
    const int port = server.names.port;
    server.names = ownNames(server.options, port);
    server.namesRead = now;
}

int runServer(const Options& options) {
    // A fixed program: named by its whole path, never looked up.
    if (options.trainer.empty() || options.trainer.front() != '/') {
        logLine("Fehler: das Übungsprogramm " + options.trainer +
                " ist kein ganzer Pfad (--trainer braucht einen)");
        return 1;
    }
    Server server;
    server.options = options;
    const int signals = watchSignals();
    raiseDescriptorLimit();
    lws_set_log_level(LLL_ERR, emitLwsLog);
    server.context = createContext(server);
    if (!server.context || signals < 0) {
        logLine("Fehler: der Server ließ sich nicht starten (ist die Adresse belegt?)");
        return 1;
    }
    if (!giveUpRoot()) {
        logLine("Fehler: als root gestartet, ließ sich nicht zu nobody wechseln");
        lws_context_destroy(server.context);
        return 1;
    }
    server.vhost = lws_get_vhost_by_name(server.context, "default");
    server.names.port = lws_get_vhost_listen_port(server.vhost);
    refreshNames(server, false);
    lws_sock_file_fd_type fd{};
    fd.filefd = signals;
    lws* watched = lws_adopt_descriptor_vhost(server.vhost, LWS_ADOPT_RAW_FILE_DESC, fd,
                                              "klasse-signals", nullptr);
    if (!watched) {
        logLine("Fehler: die Signale ließen sich nicht beobachten");
        lws_context_destroy(server.context);
        return 1;
    }
    if (access(options.trainer.c_str(), X_OK) != 0) {
        logLine("Fehler: das Übungsprogramm " + options.trainer +
                " fehlt oder ist nicht ausführbar");
        lws_context_destroy(server.context);
        return 1;
    }
    std::fputs(announcement(options, server.names.port, isatty(STDOUT_FILENO) != 0).c_str(),
               stdout);
    std::fflush(stdout);
    server.logTimer.server = server.stopTimer.server = &server;
    lws_sul_schedule(server.context, 0, &server.logTimer.sul, onLogTimer, kLogEvery);
    while (!server.done) {
        if (lws_service(server.context, 0) < 0) break;
    }
    logCounts(server);
    server.tearingDown = true;
    finishTrainers(server);
    lws_context_destroy(server.context);
    return 0;
}

}  // namespace zk
