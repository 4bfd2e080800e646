// SPDX-License-Identifier: GPL-3.0-or-later
// zifferkauz-klasse run by a test: started with options, its port read from the address it
// prints, its log kept, ended with a signal and its exit code taken.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zk::testing {

// The server: ZK_KLASSE (the installed one, say), or this build's.
std::string klasseServerPath();
// Whether the server is one the environment names rather than this build's.
bool givenServer();
// The stand-in trainer of this build.
std::string standInPath();
// The real trainer: ZK_TRAINER, or this build's.
std::string realTrainerPath();

// Which trainer a server is started with where the arguments name none.
enum class Trainer { StandIn, BuiltIn };

struct KlasseServer {
    pid_t pid = -1;
    int port = 0;
    std::string stdoutPath;
    std::string stderrPath;

    // Starts the server with `arguments` (--listen 127.0.0.1:0 unless given, and --trainer the
    // stand-in unless given or the server's own is asked for) and waits for its address; pid stays
    // -1 where it ended first.
    explicit KlasseServer(std::vector<std::string> arguments = {},
                          Trainer trainer = Trainer::StandIn);
    ~KlasseServer();
    KlasseServer(const KlasseServer&) = delete;
    KlasseServer& operator=(const KlasseServer&) = delete;

    // Sends `signal` and waits up to `timeoutMs` for the end; gives the wait status, -1 if it
    // did not end in time.
    int stop(int signal, int timeoutMs = 10000);
    std::string printed() const;  // its standard output
    std::string log() const;      // its standard error
};

// The trainers (the server's children) still there, zombies included.
std::vector<pid_t> childrenOf(pid_t parent);

// Waits up to `timeoutMs` until `pid` is gone, not even a zombie; false if it is still there.
bool waitGone(pid_t pid, int timeoutMs);

}  // namespace zk::testing
